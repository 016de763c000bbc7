/*
 * Makes the folder when it is missing, then puts whatever stands at the path through the same
 * checks, whether it was just made or was there before.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "common/text.h"

namespace quorvex::platform {

Result<void> prepare_private_folder(const std::filesystem::path& folder, uid_t uid) {
    const std::string name = display_path_string(folder);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return err(name + ": " + last_os_error_text());
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return err(name + ": " + last_os_error_text());
    if (S_ISLNK(st.st_mode)) return err(name + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return err(name + " is not a folder");
    if (st.st_uid != uid) return err(name + " belongs to another user");
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is refused as well as 0755.
    if ((st.st_mode & 07777) != 0700) return err(name + " is not private (mode must be 0700)");
    return {};
}

}  // namespace quorvex::platform
