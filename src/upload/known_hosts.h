// The user's OpenSSH known_hosts file, read only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::upload {

// HOME, else USERPROFILE, joined with .ssh/known_hosts; nullopt when neither is set.
std::optional<std::filesystem::path> known_hosts_path();

// The key types ("ssh-ed25519", "ecdsa-sha2-nistp256", ...) that `text` (a known_hosts
// file) records for `host`: lines for "[host]:port" first, then lines for the plain name
// (the only form for port 22), each group in file order, without repeats. Comma lists
// and hashed names ("|1|salt|hash") match; @revoked and @cert-authority lines and
// comments are skipped.
std::vector<std::string> recorded_key_types(std::string_view text, std::string_view host, int port);

}  // namespace quorvex::upload
