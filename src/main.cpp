#include <exception>
#include <string>

#include "common/huge_pages.h"
#include "common/panic.h"
#include "lib/entry.h"

// The test executables are built with QUORVEX_AUTOMATION_BUILD; the product never is.
#ifdef QUORVEX_AUTOMATION_BUILD
constexpr bool kAutomationBuild = true;
#else
constexpr bool kAutomationBuild = false;
#endif

int main(int argc, char** argv) {
    quorvex::memory::restart_with_huge_pages(argv);
    try {
        return quorvex::shell::entry(argc, argv, {.automation = kAutomationBuild});
    } catch (const std::exception& e) {
        quorvex::panic_exit(std::string("quorvex panicked: ") + e.what());
    } catch (...) {
        quorvex::panic_exit("quorvex panicked");
    }
}
