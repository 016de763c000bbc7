// libnotify, opened on the first notification (common/late_library.h).
#include <libnotify/notify.h>

#include "common/late_library.h"

// Lists the three libnotify calls the program makes; in each entry the last list repeats the
// parameter names in their declared order.
QUORVEX_LATE(QUORVEX_SONAME_NOTIFY, gboolean, notify_init, (const char* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_NOTIFY, NotifyNotification*, notify_notification_new,
             (const char* a, const char* b, const char* c), (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_NOTIFY, gboolean, notify_notification_show, (NotifyNotification* a, GError** b), (a, b))
