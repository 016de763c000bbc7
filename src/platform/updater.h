// The in-app self-update facility: a JSON manifest fetched over HTTPS, the update's bytes
// downloaded into memory, a minisign signature checked against the configured public key,
// and the verified bytes put in place of the running executable by an atomic rename.
//
//     auto u = Updater::build(endpoints, pubkey_base64, "2.2.4");
//     auto update = (*u)->check();          // nullopt: nothing newer
//     auto bytes = (*u)->download(**update, on_piece);
//     (*u)->verify(**update, *bytes);  (*u)->install(*bytes);  (*u)->restart(exit);
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvex::platform {

class Exit;

inline constexpr int kRestartExitCode = 2147483647;
inline constexpr std::string_view kUpdaterUserAgent = "QuorvexUpdater/1.0";
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::string_view kDownloadNeedsHttps = "The update download requires HTTPS.";

// A semantic version: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], no leading zeros.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;
    std::string build;
};
Result<SemVer> parse_semver(std::string_view text);
// Precedence: <0, 0 or >0; the build part is ignored.
int compare_semver(const SemVer& a, const SemVer& b);

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};
// The text of a minisign public-key file (comment line, then the base64 key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// Checks the text of a .minisig file over `data` and answers its trusted comment: "The
// update was signed with a different key." or "The update signature is invalid." on failure.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                    std::string_view data);

// A verified trusted comment's "version:V" fields (separated by white space) must all name
// `version`; a comment without such a field says nothing about the version and passes.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view version);

// Size ceilings of what the updater reads.
inline constexpr std::uint64_t kManifestLimit = std::uint64_t(1) << 20;
inline constexpr std::uint64_t kDownloadLimit = std::uint64_t(512) << 20;

struct ManifestPlatform {
    std::string url;
    std::string signature;  // base64 of the .minisig text
};
struct ManifestPlatforms {
    std::optional<ManifestPlatform> linux_x86_64;
};
struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    ManifestPlatforms platforms;
};
Result<void> from_json(const json::Raw& raw, ManifestPlatform& out);
Result<void> from_json(const json::Raw& raw, ManifestPlatforms& out);
Result<void> from_json(const json::Raw& raw, UpdateManifest& out);

// Reads a manifest's text and picks this platform's entry; nullopt when its version is not
// newer than `running`.
struct Update {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    std::vector<std::pair<std::string, std::string>> headers;
};
Result<std::optional<Update>> read_update_manifest(std::string_view text, std::string_view running);

// The announced size from a Content-Length value: unsigned decimal, a leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

class Updater {
public:
    static Result<std::shared_ptr<Updater>> build(std::vector<std::string> endpoints,
                                                  std::string_view pubkey_base64,
                                                  std::string running_version);

    // Blocking; the first endpoint that answers decides.
    Result<std::optional<Update>> check() const;

    // Called per piece: its length and the announced size when known.
    using OnPiece = std::function<void(std::size_t length, std::optional<std::uint64_t> size)>;
    // The whole body, blocking, over HTTPS only (redirects included), at most
    // kDownloadLimit bytes and never more than announced. A status outside 200..299 fails
    // with "Download request failed with status: 404 Not Found".
    Result<std::string> download(const Update& update, const OnPiece& on_piece) const;

    // The signature over `bytes`, and a version named in its trusted comment against the
    // update's own.
    Result<void> verify(const Update& update, std::string_view bytes) const;

    // Puts `bytes` in place of the running executable (blocking).
    Result<void> install(std::string_view bytes) const;

    void restart(Exit& exit) const;

    const std::string& running_version() const { return running_; }

private:
    Updater() = default;
    std::vector<std::string> endpoints_;
    MinisignPublicKey key_;
    std::string running_;
};

}  // namespace quorvex::platform
