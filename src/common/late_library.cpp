#include "common/late_library.h"

#include <dlfcn.h>

#include <string>

#include "common/panic.h"

namespace quorvex::late {

void* symbol(const char* soname, const char* name) {
    // Global, as a linked library's symbols are: a library it opens itself may rely on that.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    if (!library) panic_exit(std::string("quorvex: cannot load ") + soname + ": " + ::dlerror());
    void* found = ::dlsym(library, name);
    if (!found) panic_exit(std::string("quorvex: ") + soname + " has no " + name);
    return found;
}

}  // namespace quorvex::late
