/*
 * Wraps GLib calls for showing a file, starting a program and making a file URI, turning each
 * GError into a Result error text.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

namespace quorvex::platform {

namespace {

// Takes ownership of the error: the message is copied before the free, and the caller must not use
// the pointer afterwards. The fallback serves when GLib set no error or no message.
std::string take_error(GError* e, std::string_view fallback) {
    std::string text = e != nullptr && e->message != nullptr ? e->message : std::string(fallback);
    if (e != nullptr) g_error_free(e);
    return text;
}

}  // namespace

Result<void> show_items(std::string_view uri) {
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (bus == nullptr) return err(take_error(e, "no session bus"));
    const std::string u(uri);
    // The "^as" format reads a null-terminated string array, so the closing nullptr is required.
    const gchar* items[] = {u.c_str(), nullptr};
    // Auto-start stays on: a file manager that is installed but not running is started by the bus.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &e);
    // Drops the reference from g_bus_get_sync before the reply is checked, so both outcomes
    // release it.
    g_object_unref(bus);
    if (reply == nullptr) return err(take_error(e, "the file manager did not answer"));
    g_variant_unref(reply);
    return {};
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<gchar*> argv;
    argv.push_back(const_cast<gchar*>(program.c_str()));
    // The pointers borrow from the caller's strings, which outlive the call; the casts only
    // satisfy GLib's signature.
    for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GError* e = nullptr;
    // Without DO_NOT_REAP_CHILD GLib's intermediate child reaps the program.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &e))
        return err(take_error(e, "the program could not be started"));
    return {};
}

Result<std::string> file_uri(const std::string& path) {
    GError* e = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &e);
    if (uri == nullptr) return err(take_error(e, "not an absolute path"));
    // Copied first, because GLib allocated the string and it must be released with g_free.
    std::string out(uri);
    g_free(uri);
    return out;
}

}  // namespace quorvex::platform
