/*
 * Publishes a tray icon and its menu on the session bus and turns the host's calls back into the
 * application's handlers. The menu must be built before the item, which exports the finished tree
 * and then announces itself. Hosts read properties on demand, so a theme change stores a new
 * pixmap and emits a signal that prompts them to read again. The Impl address is the user data of
 * the GLib callbacks, so it must outlive them.
 */
#include "platform/sni/sni_tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "common/panic.h"
#include "common/rt.h"
#include "platform/sni/tray_icon.h"

namespace quorvex::platform::sni {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus dispatches by this description. A property added here also needs a branch in get_property,
// or reading it returns the unknown-property error.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Takes ownership of the error and frees it, so the caller must not use the pointer afterwards. A
// null error yields the fallback.
std::string gerror_text(GError* e, std::string_view fallback) {
    std::string out = e != nullptr && e->message != nullptr ? e->message : std::string(fallback);
    if (e != nullptr) g_error_free(e);
    return out;
}

// Blocks until the main thread has run the function, which is why callers may capture `this` or a
// raw pointer without extending its lifetime.
template <typename F>
auto on_main(F&& fn) {
    return rt::run_on_main(std::forward<F>(fn)).get();
}

// An empty pixmap gives an empty array rather than an entry of size zero. The bytes are copied, so
// the variant does not depend on the pixmap, and the result is a floating reference for the caller
// to hand on.
GVariant* pixmap_variant(const Pixmap& p) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (p.width > 0) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&b);
}

// Holds its own reference to the menu item, so the handle stays usable after build_menu drops the
// references it created.
class SniMenuItem : public MenuItem {
public:
    SniMenuItem(std::string id, DbusmenuMenuitem* item) : id_(std::move(id)), item_(DBUSMENU_MENUITEM(g_object_ref(item))) {}
    ~SniMenuItem() override { g_object_unref(item_); }
    const std::string& id() const override { return id_; }
    Result<void> set_text(std::string_view text) override {
        std::string t(text);
        return on_main([this, t]() -> Result<void> {
            if (!dbusmenu_menuitem_property_set(item_, DBUSMENU_MENUITEM_PROP_LABEL, t.c_str()))
                return err("cannot relabel " + id_);
            return {};
        });
    }

private:
    std::string id_;
    DbusmenuMenuitem* item_;
};

}  // namespace

struct SniTray::Impl {
    TrayLayout layout;
    TrayHandlers handlers;
    DbusmenuMenuitem* root = nullptr;
    // Only entries of kind Item are recorded, because the activation signal brings the item
    // pointer and the handler needs the id.
    std::map<DbusmenuMenuitem*, std::string> ids;
    DbusmenuServer* server = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    guint watch_id = 0;
    std::string bus_name;
    // Set as the last step of build_item; until then apply_theme does nothing.
    bool built = false;
    Pixmap icon;

    static void item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto it = self->ids.find(item);
        if (it != self->ids.end() && self->handlers.menu) self->handlers.menu(it->second);
    }

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Replying first keeps the host from waiting while the handler runs. Every declared method
        // gets this empty reply, and those other than Activate have no further effect.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // A host opens the menu from `Menu` by itself; only a plain click acts.
        if (g_strcmp0(method, "Activate") == 0 && self->handlers.activate) self->handlers.activate();
    }

    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string n = name;
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string(self->layout.id.c_str());
        if (n == "Title") return g_variant_new_string("Quorvex");
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "IconName") return g_variant_new_string("");
        if (n == "IconPixmap") return pixmap_variant(self->icon);
        if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (n == "Menu") return g_variant_new_object_path(kMenuPath);
        if (n == "ToolTip") {
            GVariantBuilder empty;
            g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
            // The format consumes the builder, so it needs no separate release. The tooltip text
            // goes in the third field.
            return g_variant_new("(sa(iiay)ss)", "", &empty, self->layout.tooltip.c_str(), "");
        }
        // GDBus requires an error to be set whenever the getter returns null.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    // The name watch also reports a watcher that is already running, so this one path covers both
    // start orders. The call passes no callback, so its outcome is not reported.
    static void watcher_appeared(GDBusConnection* conn, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Panels often start after the applications launched at login: register each time.
        g_dbus_connection_call(conn, owner, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
    }

    void emit(const char* signal, GVariant* args = nullptr) {
        if (bus == nullptr) return;
        g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
    }
};

SniTray::SniTray(TrayLayout layout, TrayHandlers handlers) : impl_(std::make_unique<Impl>()) {
    impl_->layout = std::move(layout);
    impl_->handlers = std::move(handlers);
}

SniTray::~SniTray() = default;  // kept for the life of the process

Result<std::shared_ptr<MenuItem>> SniTray::build_menu() {
    Impl& m = *impl_;
    // Items are made in creation order but attached in display order, so this map links the two.
    // Its keys are addresses: the layout must point at the very entries held in `menu`.
    std::map<const TrayMenuEntry*, DbusmenuMenuitem*> made;
    for (const TrayMenuEntry* e : m.layout.creation_order) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (item == nullptr) return err("cannot create a menu item");
        switch (e->kind) {
        case TrayMenuEntry::Kind::Separator:
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
            break;
        case TrayMenuEntry::Kind::Submenu:
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e->label.c_str());
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                           DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
            // Children must come before their submenu in creation_order, since `at` throws for an
            // entry not yet made. A submenu S holding A and B needs an order such as A, B, S.
            for (const auto& child : e->children) dbusmenu_menuitem_child_append(item, made.at(&child));
            break;
        case TrayMenuEntry::Kind::Item:
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e->label.c_str());
            m.ids[item] = e->id;
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Impl::item_activated), &m);
            break;
        }
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        made[e] = item;
    }
    m.root = dbusmenu_menuitem_new();
    std::shared_ptr<MenuItem> pause;
    for (const auto& e : *m.layout.menu) {
        DbusmenuMenuitem* item = made.at(&e);
        dbusmenu_menuitem_child_append(m.root, item);
        // Only top-level entries are compared. If none has the pause id, the call still succeeds
        // and returns a null handle.
        if (e.id == m.layout.pause_item_id) pause = std::make_shared<SniMenuItem>(e.id, item);
    }
    // Appending took a reference of its own, so dropping the creation reference leaves the parents
    // as owners, and the pause handle keeps its own.
    for (auto& [entry, item] : made) g_object_unref(item);  // the root holds them now
    return pause;
}

Result<void> SniTray::build_item() {
    Impl& m = *impl_;
    if (m.root == nullptr) return err("the menu is not built");
    auto icon = icon_or_fallback(embedded_tray_icon(false), default_window_icon());
    // Having neither a tray icon nor a fallback stops the process, whereas the bus failures below
    // are returned to the caller.
    if (!icon) panic_exit(icon.error());
    m.icon = std::move(*icon);

    GError* e = nullptr;
    m.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (m.bus == nullptr) return err("no session bus: " + gerror_text(e, "unknown error"));

    m.node = g_dbus_node_info_new_for_xml(kIntrospection, &e);
    if (m.node == nullptr) return err(gerror_text(e, "bad interface description"));
    // The null third entry is the property setter, which is not needed because the description
    // declares every property read-only.
    static const GDBusInterfaceVTable vtable = {&Impl::method_call, &Impl::get_property, nullptr, {}};
    m.object_id = g_dbus_connection_register_object(m.bus, kItemPath, m.node->interfaces[0], &vtable, &m, nullptr, &e);
    if (m.object_id == 0) return err("cannot export " + std::string(kItemPath) + ": " + gerror_text(e, "unknown error"));

    // The item and its menu are exported before the bus name is requested and the watcher is told,
    // so a host that reacts at once finds both.
    m.server = dbusmenu_server_new(kMenuPath);
    if (m.server == nullptr) return err("cannot export the menu");
    dbusmenu_server_set_root(m.server, m.root);

    // The process id keeps names distinct between processes: pid 4321 gives
    // org.kde.StatusNotifierItem-4321-1.
    m.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    GVariant* reply = g_dbus_connection_call_sync(
        m.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", m.bus_name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
    if (reply == nullptr) return err("cannot own " + m.bus_name + ": " + gerror_text(e, "unknown error"));
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    // A reply can arrive and still be a refusal: 1 means this connection now owns the name, and
    // any other code is treated as failure.
    if (code != 1) return err("cannot own " + m.bus_name + ": the name is taken");

    m.watch_id = g_bus_watch_name_on_connection(m.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &Impl::watcher_appeared, nullptr, &m, nullptr);
    m.built = true;
    return {};
}

void SniTray::apply_theme(bool dark) {
    Impl* m = impl_.get();
    (void)on_main([m, dark] {
        if (!m->built) return;
        auto icon = icon_or_fallback(embedded_tray_icon(dark), default_window_icon());
        // Without a new icon the current one stays in place, unlike at start-up, where this ends
        // the process.
        if (!icon) return;
        m->icon = std::move(*icon);
        m->emit("NewIcon");
    });
}

}  // namespace quorvex::platform::sni
