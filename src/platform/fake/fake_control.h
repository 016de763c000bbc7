// Control lines {"fake":"<kind>", ...} of the dispatch harness. A later fake registers
// its kind from its own file:
//
//   static FakeControlRegistration reg("dialog", [](HarnessContext& h, const json::Value& line)
//                                                    -> Result<void> { ...; return {}; });
//
// An error text returned here is harness misuse (exit 2).
#pragma once

#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "lib/app.h"
#include "platform/fake/fake_platform.h"

namespace quorvex::platform::fake {

struct HarnessContext {
    FakePlatform& fake;
    shell::App& app;
};

using FakeControl = Result<void> (*)(HarnessContext& harness, const json::Value& line);

class FakeControlRegistration {
public:
    FakeControlRegistration(std::string_view kind, FakeControl control);
    static FakeControl find(std::string_view kind);
};

}  // namespace quorvex::platform::fake
