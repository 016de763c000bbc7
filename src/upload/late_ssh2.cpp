// libssh2, opened on the first SFTP upload (common/late_library.h).
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "common/late_library.h"

// Each entry gives QUORVEX_LATE the library name, return type, function name, typed parameter list
// and the bare argument names. The last two must stay in step: (LIBSSH2_SESSION* a, int b) goes
// with (a, b), in the same order. Types have to agree with libssh2.h, including callback
// parameters, whose name sits inside the type as in void (*b)(void*, void**). The _ex names and
// libssh2_sftp_close_handle are real functions; shorter forms such as libssh2_session_init,
// libssh2_sftp_open and libssh2_sftp_close are header macros that expand to them, so an entry must
// name the expanded function.
QUORVEX_LATE(QUORVEX_SONAME_SSH2, void, libssh2_exit, (), ())
QUORVEX_LATE(QUORVEX_SONAME_SSH2, void, libssh2_free, (LIBSSH2_SESSION* a, void* b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_init, (int a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_knownhost_checkp,
             (LIBSSH2_KNOWNHOSTS* a, const char* b, int c, const char* d, size_t e, int f,
              struct libssh2_knownhost** g),
             (a, b, c, d, e, f, g))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, void, libssh2_knownhost_free, (LIBSSH2_KNOWNHOSTS* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, LIBSSH2_KNOWNHOSTS*, libssh2_knownhost_init, (LIBSSH2_SESSION* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_knownhost_readfile, (LIBSSH2_KNOWNHOSTS* a, const char* b, int c),
             (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, void*, libssh2_session_callback_set, (LIBSSH2_SESSION* a, int b, void* c), (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_session_disconnect_ex,
             (LIBSSH2_SESSION* a, int b, const char* c, const char* d), (a, b, c, d))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_session_free, (LIBSSH2_SESSION* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_session_handshake, (LIBSSH2_SESSION* a, libssh2_socket_t b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, const char*, libssh2_session_hostkey, (LIBSSH2_SESSION* a, size_t* b, int* c),
             (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, LIBSSH2_SESSION*, libssh2_session_init_ex,
             (void* (*a)(size_t, void**), void (*b)(void*, void**), void* (*c)(void*, size_t, void**), void* d),
             (a, b, c, d))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_session_last_error, (LIBSSH2_SESSION* a, char** b, int* c, int d),
             (a, b, c, d))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_session_method_pref, (LIBSSH2_SESSION* a, int b, const char* c),
             (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, void, libssh2_session_set_blocking, (LIBSSH2_SESSION* a, int b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, void, libssh2_session_set_timeout, (LIBSSH2_SESSION* a, long b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_session_supported_algs, (LIBSSH2_SESSION* a, int b, const char*** c),
             (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_sftp_close_handle, (LIBSSH2_SFTP_HANDLE* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, LIBSSH2_SFTP*, libssh2_sftp_init, (LIBSSH2_SESSION* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, unsigned long, libssh2_sftp_last_error, (LIBSSH2_SFTP* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_sftp_mkdir_ex, (LIBSSH2_SFTP* a, const char* b, unsigned int c, long d),
             (a, b, c, d))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, LIBSSH2_SFTP_HANDLE*, libssh2_sftp_open_ex,
             (LIBSSH2_SFTP* a, const char* b, unsigned int c, unsigned long d, long e, int f), (a, b, c, d, e, f))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_sftp_shutdown, (LIBSSH2_SFTP* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_sftp_stat_ex,
             (LIBSSH2_SFTP* a, const char* b, unsigned int c, int d, LIBSSH2_SFTP_ATTRIBUTES* e), (a, b, c, d, e))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, ssize_t, libssh2_sftp_write, (LIBSSH2_SFTP_HANDLE* a, const char* b, size_t c),
             (a, b, c))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_userauth_authenticated, (LIBSSH2_SESSION* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_userauth_password_ex,
             (LIBSSH2_SESSION* a, const char* b, unsigned int c, const char* d, unsigned int e,
              void (*f)(LIBSSH2_SESSION*, char**, int*, void**)),
             (a, b, c, d, e, f))
QUORVEX_LATE(QUORVEX_SONAME_SSH2, int, libssh2_userauth_publickey_fromfile_ex,
             (LIBSSH2_SESSION* a, const char* b, unsigned int c, const char* d, const char* e, const char* f),
             (a, b, c, d, e, f))
