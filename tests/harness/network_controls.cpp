// Harness control lines for the network clients' time-outs, so a check of a time-out needs
// no 45 s wait.
#include <chrono>
#include <string>

#include "common/json.h"
#include "platform/fake/fake_control.h"
#include "upload/ftp.h"

namespace quorvex::platform::fake {
namespace {

// {"fake":"ftp_timeouts","controlMs":N,"dataMs":N}, either key alone.
Result<void> ftp_timeouts_control(HarnessContext&, const json::Value& line) {
    upload::FtpOptions options = upload::provider_ftp_options();
    for (auto [key, field] : {std::pair{"controlMs", &options.control_timeout},
                              std::pair{"dataMs", &options.data_timeout}}) {
        const json::Value* v = line.find(key);
        if (v == nullptr) continue;
        const auto ms = v->get_u64();
        if (!ms || *ms == 0) return err("`" + std::string(key) + "` must be a positive whole number");
        *field = std::chrono::milliseconds(*ms);
    }
    upload::set_provider_ftp_options(options);
    return {};
}

FakeControlRegistration ftp_timeouts_reg("ftp_timeouts", &ftp_timeouts_control);

}  // namespace
}  // namespace quorvex::platform::fake
