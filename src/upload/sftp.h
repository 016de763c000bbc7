// SFTP client over libssh2: the server is accepted only when known_hosts already records
// its host key; one authentication method (key file or password); missing directories
// created; the file written whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "upload/payload.h"

namespace quorvex::upload {

struct SftpLimits {
    int connect_ms = 60'000;  // TCP connect
    int socket_s = 60;        // SO_RCVTIMEO / SO_SNDTIMEO
    long session_ms = 60'000; // every wait inside libssh2
    // Banner exchange, key exchange and authentication together (the control time-out).
    long handshake_ms = 45'000;
};

// What a server may send before its version line (RFC 4253 allows other lines first).
inline constexpr std::size_t kMaxPreBannerLines = 1024;
inline constexpr std::size_t kMaxPreBannerBytes = 64 * 1024;

// Answers public_link(publicBaseUrl, key, "sftp://{host}:{port}/{encoded remote path}").
Result<std::string> upload_sftp(const NativeUploadPayload& payload, const std::string& key,
                                const SftpLimits& limits = {});

// "[Session({errno})] {message}", or "[SFTP({status})] {message}" for an SFTP status
// (session errno LIBSSH2_ERROR_SFTP_PROTOCOL with a status at hand).
std::string ssh_error_text(int session_errno, std::optional<unsigned long> sftp_status, std::string_view message);

// How many times this process initialised libssh2 (0 or 1).
int ssh_library_initialisations();

}  // namespace quorvex::upload
