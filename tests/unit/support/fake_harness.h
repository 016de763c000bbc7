// The fake platform installed into an application, with the harness's control lines.
#pragma once

#include <string_view>

#include "lib/app.h"
#include "platform/fake/fake_control.h"
#include "platform/fake/fake_platform.h"

namespace quorvex::platform::fake {

struct FakeHarness {
    FakePlatform fake;
    shell::App app;
    FakeHarness() { fake.install(app.platform); }

    // One control line {"fake":KIND,...}, as the dispatch harness reads it.
    Result<void> control(std::string_view line) {
        auto v = json::parse(line);
        if (!v) return err(v.error());
        const json::Value* kind = v->find("fake");
        if (kind == nullptr || !kind->is_string()) return err("no `fake` kind");
        FakeControl found = FakeControlRegistration::find(kind->as_string());
        if (found == nullptr) return err("unknown kind");
        HarnessContext h{fake, app};
        return found(h, *v);
    }
};

}  // namespace quorvex::platform::fake
