/*
 * Ends the process when a required service is absent, naming the interface type in readable form
 * where demangling succeeds and in raw form otherwise.
 */
#include "platform/services.h"

#include <cxxabi.h>

#include <cstdlib>
#include <string>

#include "common/panic.h"

namespace quorvex::platform {

void Services::missing(const char* type_name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : type_name;
    std::free(readable);
    panic_exit("platform service not provided: " + name);
}

}  // namespace quorvex::platform
