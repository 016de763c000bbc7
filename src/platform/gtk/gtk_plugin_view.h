// A window's plugin page (main thread only): a web view of its own over the window's page,
// in a web context of its own (its own web process, an ephemeral network session whose
// every request goes through the application's filtering proxy), placed where the page
// keeps the plugin's area. It has no bridge: its page can post messages, nothing more. Its
// guard ends only its process; the window's page is told, and says so in the plugin's place.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/gtk/gtk_web_guard.h"

namespace quorvex::platform::gtk {

struct ViewEntry;

struct PluginRect {
    int x = 0, y = 0, width = 0, height = 0;  // CSS pixels of the window's page
};

struct PluginPage {
    WebKitWebView* view = nullptr;
    std::uint64_t id = 0;  // tells a replaced page apart
    std::string document;
    std::string base;  // the address the page came from; "" for none
    bool own_load = true;  // the next commit is the document's own
    bool closing = false;  // closed by the window's page: its process's end says nothing
    ViewGuard guard;
};

// Shows `document` (as from `base`) over the window's page at `rect`, replacing a page shown before.
Result<void> show_plugin_page(ViewEntry& e, std::string document, std::string base, PluginRect rect);
// Moves it (a rect of no size hides it).
void place_plugin_page(ViewEntry& e, PluginRect rect);
// Closes it, if one is shown.
void close_plugin_page(ViewEntry& e);

}  // namespace quorvex::platform::gtk
