/*
 * Keeps the table from control kind to handler, filled by static registration objects and searched
 * by find, which gives null for an unknown kind.
 */
#include "platform/fake/fake_control.h"

#include <map>
#include <string>

#include "common/panic.h"

namespace quorvex::platform::fake {

namespace {
std::map<std::string, FakeControl, std::less<>>& controls() {
    // Built on first use, so registrations in other source files work whatever order they are
    // initialized in.
    static std::map<std::string, FakeControl, std::less<>> map;
    return map;
}
}  // namespace

FakeControlRegistration::FakeControlRegistration(std::string_view kind, FakeControl control) {
    if (!controls().emplace(std::string(kind), control).second)
        panic_exit("fake control " + std::string(kind) + " registered twice");
}

FakeControl FakeControlRegistration::find(std::string_view kind) {
    auto it = controls().find(kind);
    return it == controls().end() ? nullptr : it->second;
}

}  // namespace quorvex::platform::fake
