#pragma once

#include <string>

#include "lib/app.h"
#include "platform/fake/fake_platform.h"

namespace quorvex::harness {

// {"state":{the 25 members in order..., "policy", "windows", "exitRequests", "log"}}
std::string dump_state(shell::App& app, platform::fake::FakePlatform& fake);

// Poisons the lock of the member named `member`; false for a name without a lock.
bool poison_member(shell::App& app, std::string_view member);

}  // namespace quorvex::harness
