// Libraries opened on first use instead of at start. A linked library costs every process its
// pages and relocations from the first instant, though most runs never upload, read an SVG or a
// HEIC, or show a window: for a batch that only compresses, that was half its memory at rest.
//
// Each such library has one file that defines, for every function the core calls, a hidden
// function of the same name and type forwarding to the real one:
//
//   QUORVEX_LATE(QUORVEX_SONAME_CURL, CURLcode, curl_easy_perform, (CURL* a), (a))
//
// The build hands that file the library's soname and does not link the library.
#pragma once

namespace quorvex::late {

// The named function of the library with this soname, opening the library on the first call.
// A library that cannot be opened ends the process with the loader's reason: the installation
// is broken, as it would have been at start had the library been linked.
void* symbol(const char* soname, const char* name);

}  // namespace quorvex::late

#define QUORVEX_LATE_REAL(soname, type, name) \
    static const auto real = reinterpret_cast<type>(::quorvex::late::symbol(soname, #name))

#define QUORVEX_LATE(soname, ret, name, params, args)                  \
    extern "C" __attribute__((visibility("hidden"))) ret name params { \
        QUORVEX_LATE_REAL(soname, ret(*) params, name);                \
        return real args;                                              \
    }
