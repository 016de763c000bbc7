// keybinder, and the GTK it brings, opened when global shortcuts start (common/late_library.h).
#include <keybinder.h>

#include "common/late_library.h"

QUORVEX_LATE(QUORVEX_SONAME_KEYBINDER, gboolean, keybinder_bind, (const char* a, KeybinderHandler b, void* c),
             (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_KEYBINDER, void, keybinder_init, (), ())
QUORVEX_LATE(QUORVEX_SONAME_KEYBINDER, void, keybinder_set_use_cooked_accelerators, (gboolean a), (a))
QUORVEX_LATE(QUORVEX_SONAME_KEYBINDER, void, keybinder_unbind_all, (const char* a), (a))
