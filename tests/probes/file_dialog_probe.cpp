// file-dialog-probe: the product's GTK file dialogs outside the application.
//   file-dialog-probe match EXT,EXT... NAME...   prints whether the dialog's filter shows
//                                                each NAME, as a JSON list of booleans
//   file-dialog-probe folder                     shows the folder picker from a worker thread
//   file-dialog-probe images EXT,EXT...          shows the image picker from a worker thread
// A picker prints its answer as one JSON line: null when cancelled, else one entry per
// item, {"path":P} or {"error":TEXT}.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/gtk/file_dialogs_gtk.h"

namespace {

using namespace quorvex;

// Runs posted functions on GLib's default main loop. It must be constructed on the thread that
// will call gtk_main, because that thread's id is recorded as the main one.
class IdleLoop final : public platform::MainLoop {
public:
    void post(std::function<void()> fn) override {
        // GLib allows this call from any thread. The function is moved to the heap because it
        // outlives post, and the last argument deletes it when the source is removed.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
                (*static_cast<std::function<void()>*>(d))();
                // Removing the source makes the function run once and triggers the delete.
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    }
    bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

private:
    std::thread::id main_ = std::this_thread::get_id();
};

// Keeps empty pieces: "png,jpg" gives two entries, "png," gives "png" and "", and an empty
// argument gives one empty string.
std::vector<std::string> split(const char* list) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* c = list; *c != '\0'; ++c) {
        if (*c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *c;
        }
    }
    out.push_back(cur);
    return out;
}

int usage() {
    std::fputs("usage: file-dialog-probe match EXTS NAME... | folder | images EXTS\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    // Has to come before GTK is initialised, since that is when GDK chooses its backend.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("file-dialog-probe: no display\n", stderr);
        return 1;
    }

    if (mode == "match" && argc >= 3) {
        GtkFileFilter* filter = platform::gtk::new_file_filter({"图片", split(argv[2])});
        // A new filter has a floating reference. Sinking it makes this code the owner, so the
        // unref below releases it.
        g_object_ref_sink(filter);
        std::vector<bool> shown;
        for (int i = 3; i < argc; ++i) {
            GtkFileFilterInfo info{};
            // Tells GTK which fields are filled in; here matching sees the display name alone, so
            // the files need not exist.
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = argv[i];
            shown.push_back(gtk_file_filter_filter(filter, &info) != FALSE);
        }
        g_object_unref(filter);
        json::Writer w;
        w.begin_array();
        for (bool b : shown) w.value(b);
        w.end_array();
        std::printf("%s\n", std::move(w).take().c_str());
        return 0;
    }

    const bool folder = mode == "folder" && argc == 2;
    if (!folder && !(mode == "images" && argc == 3)) return usage();
    IdleLoop loop;
    platform::gtk::GtkFileDialogs dialogs(loop, [] { return static_cast<GtkWindow*>(nullptr); });
    const platform::FileFilter filter{"图片", folder ? std::vector<std::string>{} : split(argv[2])};
    // The pick calls return the finished answer, so they run here while the main thread stays in
    // gtk_main to serve the loop.
    std::thread worker([&] {
        platform::FileDialogAnswer answer = folder ? dialogs.pick_folder() : dialogs.pick_images(filter);
        json::Writer w;
        if (!answer) {
            w.null();
        } else {
            w.begin_array();
            for (const auto& item : *answer) {
                // Converted item by item, so one failure becomes an "error" entry and the other
                // paths are still printed.
                auto path = item.to_path();
                w.begin_object();
                if (path)
                    w.field("path", path->string());
                else
                    w.field("error", path.error());
                w.end_object();
            }
            w.end_array();
        }
        std::printf("%s\n", std::move(w).take().c_str());
        std::fflush(stdout);
        // Posted rather than called, so it runs on the main thread, and only once gtk_main is
        // running even if the worker finishes first.
        loop.post([] { gtk_main_quit(); });
    });
    gtk_main();
    // The worker uses loop, dialogs and filter by reference, so it must end before they are
    // destroyed.
    worker.join();
    return 0;
}
