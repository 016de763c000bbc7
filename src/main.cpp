#include <exception>
#include <string>

#include "common/panic.h"
#include "lib/entry.h"

int main(int argc, char** argv) {
    try {
        return quorvex::shell::entry(argc, argv);
    } catch (const std::exception& e) {
        quorvex::panic_exit(std::string("quorvex panicked: ") + e.what());
    } catch (...) {
        quorvex::panic_exit("quorvex panicked");
    }
}
