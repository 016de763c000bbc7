#include "common/huge_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/files.h"

namespace quorvex::memory {

namespace {
constexpr const char* kVariable = "GLIBC_TUNABLES";
constexpr const char* kSetting = "glibc.malloc.hugetlb";
}  // namespace

std::optional<std::string> huge_page_tunables(const std::string& thp_mode, const char* current) {
    // "always [madvise] never": only the on-request mode needs the allocator to ask.
    if (thp_mode.find("[madvise]") == std::string::npos) return std::nullopt;
    const std::string value = current ? current : "";
    if (value.find(kSetting) != std::string::npos) return std::nullopt;
    // Ours first: the allocator cuts the variable at its first value as it reads it, so the
    // restarted program (and its children) still see the setting and never restart again.
    return std::string(kSetting) + "=1" + (value.empty() ? "" : ":" + value);
}

void restart_with_huge_pages(char** argv) {
    // No such file: a kernel without huge pages, nothing to ask for.
    const auto mode = files::read_all("/sys/kernel/mm/transparent_hugepage/enabled");
    const char* current = std::getenv(kVariable);
    const std::string before = current ? current : "";
    const bool had = current != nullptr;
    const auto wanted = huge_page_tunables(mode ? *mode : std::string(), current);
    if (!wanted) return;
    // The program's own path, not /proc/self/exe: the process takes its name from the path
    // it was started from, and "exe" is not a name a user (or pgrep) would look for.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || setenv(kVariable, wanted->c_str(), 1) != 0) return;
    execv(self.c_str(), argv);
    // Could not restart: run on as we are, with the environment as it was.
    if (had) {
        setenv(kVariable, before.c_str(), 1);
    } else {
        unsetenv(kVariable);
    }
}

}  // namespace quorvex::memory
