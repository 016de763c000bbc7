// Encoders fault in hundreds of MB of fresh memory per photo. With 4 KiB pages each fault
// is a trip into the kernel (on a virtual machine, often out to the host too), and eight
// encoders in one process fault against one address space: an AVIF batch spent more time
// faulting than encoding. The allocator can ask for transparent huge pages, but only when
// told so by its environment at process start, hence the restart.
#pragma once

#include <optional>
#include <string>

namespace quorvex::memory {

// The allocator setting to add to GLIBC_TUNABLES, given the system's transparent huge page
// mode (the text of /sys/kernel/mm/transparent_hugepage/enabled) and the variable's current
// value; nothing when no restart is wanted: the system gives huge pages to everything or
// to nothing, or the setting is already there (ours, or the user's own choice).
std::optional<std::string> huge_page_tunables(const std::string& thp_mode, const char* current);

// Starts the program again (same process, arguments and descriptors) with the allocator's
// huge pages turned on when `huge_page_tunables` wants it. Returns when it does not, or
// when the restart fails; the program then runs on as it would have.
void restart_with_huge_pages(char** argv);

}  // namespace quorvex::memory
