// libdbusmenu-glib, opened when the menu-bar item starts (common/late_library.h).
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "common/late_library.h"

// Declares the seven libdbusmenu-glib functions that the tray code reaches through late loading,
// each with its return type, parameters and the argument names to pass on. The signatures must
// agree with the library headers included above. The get_type entry serves the DBUSMENU_MENUITEM
// cast, which calls it without naming it.
QUORVEX_LATE(QUORVEX_SONAME_DBUSMENU, gboolean, dbusmenu_menuitem_child_append,
             (DbusmenuMenuitem* a, DbusmenuMenuitem* b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_DBUSMENU, GType, dbusmenu_menuitem_get_type, (), ())
QUORVEX_LATE(QUORVEX_SONAME_DBUSMENU, DbusmenuMenuitem*, dbusmenu_menuitem_new, (), ())
QUORVEX_LATE(QUORVEX_SONAME_DBUSMENU, gboolean, dbusmenu_menuitem_property_set,
             (DbusmenuMenuitem* a, const gchar* b, const gchar* c), (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_DBUSMENU, gboolean, dbusmenu_menuitem_property_set_bool,
             (DbusmenuMenuitem* a, const gchar* b, const gboolean c), (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_DBUSMENU, DbusmenuServer*, dbusmenu_server_new, (const gchar* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_DBUSMENU, void, dbusmenu_server_set_root, (DbusmenuServer* a, DbusmenuMenuitem* b), (a, b))
