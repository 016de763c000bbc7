// The web views' downloads: each lands under a free name in the user's download folder,
// and the view that started it hears where it went or why it did not.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quorvex::platform::gtk {

struct DownloadOutcome {
    bool saved = false;
    std::string name;   // the saved file's name
    std::string error;  // why nothing was saved
};

// Runs on the main thread once per download, with the view that started it (null for a
// download no view started).
using DownloadReport = std::function<void(WebKitWebView* view, const DownloadOutcome& outcome)>;

void watch_downloads(WebKitWebContext* context, DownloadReport report);

}  // namespace quorvex::platform::gtk
