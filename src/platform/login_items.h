// The login-item facility: starts the running program, with fixed arguments, when the
// user logs in. On Linux an XDG autostart entry (autostart/<label>.desktop in the user's
// configuration folder) stands in for a launch agent.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

class LoginItems {
public:
    virtual ~LoginItems() = default;

    // Registers `program` with the configured arguments.
    virtual Result<void> enable(const std::filesystem::path& program) = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
    // Where the entry lives (it need not exist).
    virtual Result<std::filesystem::path> entry_path() = 0;
};

// The XDG autostart entry of `label`, started with `args`.
class AutostartLoginItems : public LoginItems {
public:
    AutostartLoginItems(std::string label, std::vector<std::string> args)
        : label_(std::move(label)), args_(std::move(args)) {}

    Result<void> enable(const std::filesystem::path& program) override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;
    Result<std::filesystem::path> entry_path() override;

    // The entry's text for `program`.
    std::string entry_text(const std::filesystem::path& program) const;

private:
    std::string label_;
    std::vector<std::string> args_;
};

}  // namespace quorvex::platform
