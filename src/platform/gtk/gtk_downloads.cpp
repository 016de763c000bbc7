/*
 * Connects to a web context's "download-started" signal and gives each new download its own
 * Download record, which the later signals share. The destination step reserves a file or records
 * a refusal and cancels; the failure step removes the reserved file and reports the error; the
 * finish step reports success. The report goes out once per download, with the view WebKit names
 * for it.
 */
#include "platform/gtk/gtk_downloads.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/webview_rules.h"

namespace quorvex::platform::gtk {

namespace fs = std::filesystem;

namespace {

struct Watch {
    DownloadReport report;
};

// One download, from its start to its end.
struct Download {
    // Borrowed, not owned: the Watch belongs to the signal connection on the context.
    const Watch* watch = nullptr;
    fs::path path;        // the reserved file, once chosen
    std::string refusal;  // why no file could be reserved
    bool reported = false;
};

void report(WebKitDownload* download, Download* d, DownloadOutcome outcome) {
    // A failed download ends with both signals; the first report wins, so "finished" cannot turn a
    // failure into a success.
    if (d->reported) return;
    d->reported = true;
    d->watch->report(webkit_download_get_web_view(download), outcome);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* d = static_cast<Download*>(data);
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    fs::path folder = special != nullptr ? fs::path(special) : fs::path(g_get_home_dir()) / "Downloads";
    auto path = reserve_download_path(folder, suggested != nullptr ? suggested : "");
    if (!path) {
        std::fprintf(stderr, "Quorvex download refused: %s\n", path.error().c_str());
        // Set before the cancel, so that the failure handler finds this text and prefers it to
        // WebKit's own message about a cancelled download.
        d->refusal = path.error();
        webkit_download_cancel(download);
        return TRUE;
    }
    d->path = *path;
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, TRUE);  // over our own reserved, empty file
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void failed(WebKitDownload* download, GError* error, gpointer data) {
    auto* d = static_cast<Download*>(data);
    // Nothing half-written stays under the name reserved for it.
    if (!d->path.empty()) (void)g_unlink(d->path.c_str());
    std::string text = !d->refusal.empty() ? d->refusal : error != nullptr ? error->message : "download failed";
    report(download, d, {false, d->path.filename().string(), std::move(text)});
}

void finished(WebKitDownload* download, gpointer data) {
    auto* d = static_cast<Download*>(data);
    report(download, d, {true, d->path.filename().string(), {}});
}

void forget(gpointer data) { delete static_cast<Download*>(data); }

void started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* d = new Download;
    d->watch = static_cast<const Watch*>(data);
    // The download object owns the record and deletes it through forget, so handlers can use it
    // for as long as the download exists.
    g_object_set_data_full(G_OBJECT(download), "quorvex-download", d, &forget);
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), d);
    // "failed" comes before "finished" for a download that fails.
    g_signal_connect(download, "failed", G_CALLBACK(failed), d);
    g_signal_connect(download, "finished", G_CALLBACK(finished), d);
}

void free_watch(gpointer data, GClosure*) { delete static_cast<Watch*>(data); }

}  // namespace

void watch_downloads(WebKitWebContext* context, DownloadReport report) {
    // GLib calls free_watch when the connection goes away, which frees the Watch.
    g_signal_connect_data(context, "download-started", G_CALLBACK(started), new Watch{std::move(report)}, &free_watch,
                          GConnectFlags(0));
}

}  // namespace quorvex::platform::gtk
