// libcurl, opened on the first request (common/late_library.h).
#include <curl/curl.h>

#include <cstdarg>

#include "common/late_library.h"

QUORVEX_LATE(QUORVEX_SONAME_CURL, void, curl_easy_cleanup, (CURL* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CURL, CURL*, curl_easy_init, (), ())
QUORVEX_LATE(QUORVEX_SONAME_CURL, CURLcode, curl_easy_perform, (CURL* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CURL, const char*, curl_easy_strerror, (CURLcode a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CURL, CURLcode, curl_global_init, (long a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CURL, struct curl_slist*, curl_slist_append, (struct curl_slist* a, const char* b), (a, b))
QUORVEX_LATE(QUORVEX_SONAME_CURL, void, curl_slist_free_all, (struct curl_slist* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CURL, CURLU*, curl_url, (), ())
QUORVEX_LATE(QUORVEX_SONAME_CURL, void, curl_url_cleanup, (CURLU* a), (a))
QUORVEX_LATE(QUORVEX_SONAME_CURL, CURLUcode, curl_url_set, (CURLU* a, CURLUPart b, const char* c, unsigned int d),
             (a, b, c, d))
QUORVEX_LATE(QUORVEX_SONAME_CURL, const char*, curl_url_strerror, (CURLUcode a), (a))

// Every option's and every info's argument is a long, a pointer or a curl_off_t: one 8-byte
// integer argument, which reaches the real function as the same bits whatever it is read as.
#define QUORVEX_LATE_CURL_ONE_MORE(name, Key)                                               \
    extern "C" __attribute__((visibility("hidden"))) CURLcode name(CURL* a, Key b, ...) { \
        QUORVEX_LATE_REAL(QUORVEX_SONAME_CURL, CURLcode(*)(CURL*, Key, ...), name);       \
        va_list rest;                                                                     \
        va_start(rest, b);                                                                \
        void* argument = va_arg(rest, void*);                                             \
        va_end(rest);                                                                     \
        return real(a, b, argument);                                                      \
    }

QUORVEX_LATE_CURL_ONE_MORE(curl_easy_setopt, CURLoption)
QUORVEX_LATE_CURL_ONE_MORE(curl_easy_getinfo, CURLINFO)
