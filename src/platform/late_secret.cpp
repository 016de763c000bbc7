// libsecret, opened on the first use of the keyring (common/late_library.h).
#include <libsecret/secret.h>

#include "common/late_library.h"

// Lists the three libsecret calls used for the keyring. The lookup and store forms ending in
// v_sync take their attributes as one GHashTable, so their parameter lists are fixed, unlike the
// variadic forms.
QUORVEX_LATE(QUORVEX_SONAME_SECRET, void, secret_password_free, (gchar* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SECRET, gchar*, secret_password_lookupv_sync,
             (const SecretSchema* a, GHashTable* b, GCancellable* c, GError** d), (a, b, c, d))
QUORVEX_LATE(QUORVEX_SONAME_SECRET, gboolean, secret_password_storev_sync,
             (const SecretSchema* a, GHashTable* b, const gchar* c, const gchar* d, const gchar* e, GCancellable* f,
              GError** g),
             (a, b, c, d, e, f, g))
