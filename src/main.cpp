#include <exception>
#include <string>

#include "common/panic.h"
#include "lib/entry.h"

// The test executables are built with QUORVEX_AUTOMATION_BUILD; the product never is.
#ifdef QUORVEX_AUTOMATION_BUILD
constexpr bool kAutomationBuild = true;
#else
constexpr bool kAutomationBuild = false;
#endif

int main(int argc, char** argv) {
    try {
        return quorvex::shell::entry(argc, argv, {.automation = kAutomationBuild});
    } catch (const std::exception& e) {
        quorvex::panic_exit(std::string("quorvex panicked: ") + e.what());
    } catch (...) {
        quorvex::panic_exit("quorvex panicked");
    }
}
