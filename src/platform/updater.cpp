/*
 * Finds, fetches, checks and installs a newer build of the running program. Updater::build
 * validates the endpoints and the public key once, and the other steps only read that state. The
 * caller drives the order: check() yields an Update, download() returns its bytes, verify() tests
 * them against the key and the update's version, install() writes them over the executable, and
 * restart() asks for the exit. install() does no checking of its own, so it must be given only
 * bytes that verify() has accepted. The free functions hold the parsing and signature rules and
 * touch no network.
 */
#include "platform/updater.h"

#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/app_settings.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/http.h"
#include "common/url.h"
#include "platform/exit.h"

namespace quorvex::platform {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for an empty string, which lets read_u64 reject "" without a check of its own.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

std::optional<std::uint64_t> read_u64(std::string_view s) {
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        std::uint64_t d = std::uint64_t(c - '0');
        // Tests before multiplying, so n never wraps. With n at 1844674407370955161, a digit 5
        // still fits and gives the largest 64-bit value, while a digit 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Keeps empty pieces and returns at least one: "1..2" gives "1", "" and "2", which is how
// parse_semver notices a missing identifier. The pieces are views into the input, so the text must
// outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    // Trailing empty lines are dropped after the "\r" is removed, so a final line end does not
    // change the count: "a\r\nb\r\n" gives two lines. The callers compare exact line counts and
    // depend on this.
    auto lines = split(text, '\n');
    for (auto& l : lines)
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

// Takes the text apart from the right: build part, pre-release part, then the three numbers. An
// error at any stage reports the whole input text.
Result<SemVer> parse_semver(std::string_view text) {
    auto fail = [&] { return err("not a semantic version: \"" + std::string(text) + "\""); };
    SemVer v;
    std::string_view rest = text;
    // The build part must go first because it may contain hyphens: in "1.2.3+a-b" the hyphen does
    // not start a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (auto id : split(build, '.')) {
            if (id.empty()) return fail();
            for (char c : id)
                if (!is_ident_char(c)) return fail();
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.2.3-a-b" has
    // the single identifier "a-b".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            if (id.empty()) return fail();
            for (char c : id)
                if (!is_ident_char(c)) return fail();
            // Applies to purely numeric identifiers: "0" and "01a" pass, "01" fails.
            // compare_semver relies on this when it compares numbers by their length.
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return fail();
            v.prerelease.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3) return fail();
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        // "0.2.3" passes and "01.2.3" fails. An empty field, as in "1..3", is refused by read_u64
        // below.
        if (core[i].size() > 1 && core[i][0] == '0') return fail();
        auto n = read_u64(core[i]);
        if (!n) return fail();
        *fields[i] = *n;
    }
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A version without a pre-release part ranks above one with it.
    if (a.prerelease.empty() || b.prerelease.empty())
        return cmp(b.prerelease.empty(), a.prerelease.empty()) * -1;
    // The first differing identifier decides. Numeric ones are compared as text, so their size has
    // no limit: "beta.2" ranks below "beta.11" because "2" is shorter than "11". A numeric
    // identifier ranks below one with letters.
    for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
        const auto& x = a.prerelease[i];
        const auto& y = b.prerelease[i];
        bool nx = all_digits(x), ny = all_digits(y);
        int c;
        if (nx && ny)  // no leading zeros: longer is larger
            c = x.size() != y.size() ? cmp(x.size(), y.size()) : cmp(x.compare(y), 0);
        else if (nx != ny)
            c = nx ? -1 : 1;
        else
            c = cmp(x.compare(y), 0);
        if (c) return c;
    }
    // With all shared identifiers equal, the longer list is higher: "alpha" ranks below "alpha.1".
    return cmp(a.prerelease.size(), b.prerelease.size());
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 2) return err("expected a comment line and a key line");
    if (lines[0].rfind("untrusted comment:", 0) != 0) return err("the first line is not an untrusted comment");
    auto bytes = base64::decode_strict(lines[1]);
    if (!bytes) return err("the key line is not base64: " + bytes.error());
    // The 42 bytes are a 2-byte algorithm tag, the 8-byte key id and the 32-byte Ed25519 key,
    // which gives the offsets 2 and 10 below.
    if (bytes->size() != 42) return err("the key is " + std::to_string(bytes->size()) + " bytes, not 42");
    if (bytes->compare(0, 2, "Ed") != 0) return err("the key is not an Ed25519 key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                    std::string_view data) {
    static const std::string kInvalid = "The update signature is invalid.";
    // May run on each call: libsodium returns 1 when it is already initialised, and only a
    // negative value is a failure.
    if (sodium_init() < 0) return err(kInvalid);
    auto lines = lines_of(signature_text);
    // The lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() != 4) return err(kInvalid);
    auto sig = base64::decode_strict(lines[1]);
    // 74 bytes are the 2-byte algorithm tag, the 8-byte key id and the 64-byte signature.
    if (!sig || sig->size() != 74) return err(kInvalid);
    std::string_view alg(sig->data(), 2);
    if (alg != "ED" && alg != "Ed") return err(kInvalid);
    // Compared before any signature check so that a signature made with another key gets its own
    // message.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return err("The update was signed with a different key.");
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    int bad;
    // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself. The tag picks what is
    // passed to the check, and both use the same Ed25519 key.
    if (alg == "ED") {
        unsigned char hash[64];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
    } else {
        bad = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size(), key.key.data());
    }
    if (bad) return err(kInvalid);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines[2].substr(0, kTrusted.size()) != kTrusted) return err(kInvalid);
    auto global = base64::decode_strict(lines[3]);
    if (!global || global->size() != 64) return err(kInvalid);
    // The global signature is over the 64 raw signature bytes followed by the comment without its
    // "trusted comment: " prefix. Joining them ties the comment to this one signature, so a
    // comment taken from another release fails here.
    std::string signed_part(sig->data() + 10, 64);
    signed_part += lines[2].substr(kTrusted.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()),
                                    signed_part.size(), key.key.data()))
        return err(kInvalid);
    return std::string(lines[2].substr(kTrusted.size()));
}

// Walks the fields separated by spaces or tabs and checks each one that starts with "version:".
// For version 2.2.5, "file:app version:2.2.5" passes and "version:2.2.4" fails.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view version) {
    constexpr std::string_view kField = "version:";
    auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    std::string_view rest = trusted_comment;
    while (!rest.empty()) {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_space(rest[end])) ++end;
        std::string_view field = rest.substr(0, end);
        rest.remove_prefix(end);
        if (field.substr(0, kField.size()) != kField) continue;
        std::string_view named = field.substr(kField.size());
        // An exact text comparison, not semantic precedence: "2.2.5+1" does not match "2.2.5".
        if (named != version)
            return err("The update signature is for version " + std::string(named) + ", not " +
                       std::string(version) + ".");
    }
    return {};
}

Result<void> from_json(const json::Raw& raw, ManifestPlatform& out) {
    return json::Record(raw, "ManifestPlatform")
        .required("url", out.url)
        .required("signature", out.signature)
        .done();
}

Result<void> from_json(const json::Raw& raw, ManifestPlatforms& out) {
    // Optional, so that a manifest without this platform still parses and read_update_manifest can
    // report the absence in its own words.
    return json::Record(raw, "ManifestPlatforms").optional(kUpdatePlatform, out.linux_x86_64).done();
}

Result<void> from_json(const json::Raw& raw, UpdateManifest& out) {
    return json::Record(raw, "UpdateManifest")
        .required("version", out.version)
        .optional("notes", out.notes)
        .optional("pub_date", out.pub_date)
        .required("platforms", out.platforms)
        .done();
}

Result<std::optional<Update>> read_update_manifest(std::string_view text, std::string_view running) {
    auto manifest = json::read<UpdateManifest>(text);
    if (!manifest) return err("Invalid update manifest: " + manifest.error());
    // Checked ahead of the versions, so a manifest without this platform is an error even when it
    // offers nothing newer.
    if (!manifest->platforms.linux_x86_64)
        return err("The update manifest has no entry for " + std::string(kUpdatePlatform) + ".");
    auto offered = parse_semver(manifest->version);
    if (!offered) return err("Invalid version in the update manifest: " + manifest->version);
    auto current = parse_semver(running);
    if (!current) return err("Invalid running version: " + std::string(running));
    // Equal precedence is not an update: 2.2.4+7 is not offered to 2.2.4, nor 2.3.0-rc.1 to 2.3.0,
    // while 2.3.0-rc.1 is offered to 2.2.9.
    if (compare_semver(*offered, *current) <= 0) return std::optional<Update>();
    // The timeout and headers keep their defaults, 30 seconds and none; download() reads both, so
    // a caller may change them in between.
    Update u;
    u.version = manifest->version;
    u.notes = manifest->notes.value_or("");
    u.pub_date = manifest->pub_date.value_or("");
    u.url = manifest->platforms.linux_x86_64->url;
    u.signature = manifest->platforms.linux_x86_64->signature;
    return std::optional<Update>(std::move(u));
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // Drops a single sign only: "+12" gives 12, while "++12", "+" and an empty value give nothing.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    return read_u64(value);
}

// The key arrives as base64 of the whole public-key file, whose second line is base64 again, so it
// is decoded twice. One endpoint that is not HTTPS fails the whole build, rather than being
// skipped.
Result<std::shared_ptr<Updater>> Updater::build(std::vector<std::string> endpoints,
                                                std::string_view pubkey_base64,
                                                std::string running_version) {
    auto file = base64::decode_strict(pubkey_base64);
    if (!file) return err("Invalid updater public key: " + file.error());
    auto key = parse_minisign_public_key(*file);
    if (!key) return err("Invalid updater public key: " + key.error());
    if (endpoints.empty()) return err("The updater has no endpoint.");
    for (const auto& e : endpoints) {
        auto u = url::parse(e);
        if (!u || u->scheme != "https") return err("The update endpoint must use HTTPS.");
    }
    // The constructor is private, which std::make_shared cannot reach, so the object is created
    // with new here.
    std::shared_ptr<Updater> up(new Updater());
    up->endpoints_ = std::move(endpoints);
    up->key_ = *key;
    up->running_ = std::move(running_version);
    return up;
}

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// A body collected up to a ceiling: a larger announced length stops the exchange at the
// head, more bytes than the ceiling or than announced stop it as they arrive. Memory is
// reserved up to the announced length, or the ceiling when none is announced (pages are
// only touched as bytes come in).
class BoundedBody {
public:
    BoundedBody(std::uint64_t limit, std::string too_large) : limit_(limit), too_large_(std::move(too_large)) {}

    Result<void> start(std::optional<std::uint64_t> announced) {
        if (announced && *announced > limit_) return err(too_large_);
        // From here on the announced length is the ceiling: with 100 bytes announced, the 101st
        // makes add() fail.
        if (announced) limit_ = *announced;
        body_.reserve(static_cast<std::size_t>(limit_));
        return {};
    }

    Result<void> add(std::string_view piece) {
        // The body never exceeds limit_, so the subtraction cannot wrap; adding the two sizes
        // instead could overflow.
        if (piece.size() > limit_ - body_.size()) {
            // Assigning a fresh string lets go of the partial body, so take() has nothing
            // incomplete to hand out.
            body_ = std::string();
            return err(too_large_);
        }
        body_ += piece;
        return {};
    }

    std::string take() { return std::move(body_); }

private:
    std::uint64_t limit_;
    std::string too_large_;
    std::string body_;
};

std::string limit_text(std::string_view what, std::uint64_t limit) {
    // The shift turns bytes into whole MiB: the download ceiling of 512 << 20 prints as 512.
    return "The update " + std::string(what) + " is larger than " + std::to_string(limit >> 20) + " MiB.";
}

std::string status_text(long status) {
    return std::to_string(status) + " " + std::string(http::reason_phrase(status));
}

}  // namespace

Result<std::optional<Update>> Updater::check() const {
    auto client = http::Client::build({.timeout = std::chrono::seconds(30),
                                       .user_agent = std::string(kUpdaterUserAgent),
                                       .https_only = true});
    if (!client) return err("Could not fetch the update manifest: " + client.error());
    std::string last_error;
    for (const auto& endpoint : endpoints_) {
        // Created anew for each endpoint, so neither bytes nor a lowered limit carry over from a
        // failed attempt.
        BoundedBody body(kManifestLimit, limit_text("manifest", kManifestLimit));
        auto out = client->send({.url = endpoint}, {
            .on_head = [&](const http::Head& h) -> Result<void> {
                if (!is_success(h.status))
                    return err("Update manifest request failed with status: " + status_text(h.status));
                return body.start(h.content_length);
            },
            .on_body = [&](std::string_view piece) -> Result<void> { return body.add(piece); },
        });
        // The first complete 2xx answer ends the loop even when its manifest turns out to be
        // invalid. Failed requests, other statuses and oversized bodies move on to the next
        // endpoint, and if none succeeds the last one's error is returned.
        if (out.ok()) return read_update_manifest(body.take(), running_);
        last_error = out.stopped ? out.error : "Could not fetch the update manifest: " + out.error;
    }
    return err(last_error);
}

Result<std::string> Updater::download(const Update& update, const OnPiece& on_piece) const {
    auto client = http::Client::build(
        {.timeout = update.timeout, .user_agent = std::string(kUpdaterUserAgent), .https_only = true});
    if (!client) return err("Could not download the update: " + client.error());
    http::Request request{.url = update.url, .headers = update.headers};
    bool has_accept = false;
    for (const auto& [name, value] : update.headers)
        if (strcasecmp(name.c_str(), "Accept") == 0) has_accept = true;
    // Added only when the update's headers have no Accept in any letter case, so a caller's own
    // choice is kept.
    if (!has_accept) request.headers.emplace_back("Accept", "application/octet-stream");
    BoundedBody body(kDownloadLimit, limit_text("download", kDownloadLimit));
    std::optional<std::uint64_t> size;
    auto out = client->send(request, {
        .on_head = [&](const http::Head& h) -> Result<void> {
            if (!is_success(h.status))
                return err("Download request failed with status: " + status_text(h.status));
            // A missing or unreadable length leaves `size` empty; the body is then bounded by
            // kDownloadLimit alone and on_piece is told no total.
            if (const std::string* length = h.find("Content-Length")) size = parse_content_length(*length);
            return body.start(size);
        },
        .on_body = [&](std::string_view piece) -> Result<void> {
            // Comes before the callback, so progress is reported only for bytes that were
            // accepted.
            QV_TRY(body.add(piece));
            if (on_piece) on_piece(piece.size(), size);
            return {};
        },
    });
    if (out.ok()) return body.take();
    // `stopped` marks an error raised by the two callbacks above, whose text is already complete;
    // a transport error gets the prefix below.
    if (out.stopped) return err(out.error);
    if (out.refused_protocol) return err(std::string(kDownloadNeedsHttps));
    return err("Could not download the update: " + out.error);
}

// The version check comes second because the trusted comment means nothing until its signature
// holds. It ties the bytes to the offered version, so a correctly signed file whose comment names
// another release is refused.
Result<void> Updater::verify(const Update& update, std::string_view bytes) const {
    auto text = base64::decode_strict(update.signature);
    if (!text) return err("The update signature is invalid.");
    auto comment = verify_minisign(key_, *text, bytes);
    if (!comment) return err(comment.error());
    return check_signed_version(*comment, update.version);
}

Result<void> Updater::install(std::string_view bytes) const {
    std::filesystem::path target = current_executable();
    if (target.empty()) return err("Could not install the update: the running executable is unknown");
    std::error_code ec;
    // Replace the file itself, not a symbolic link that leads to it.
    if (auto real = std::filesystem::canonical(target, ec); !ec) target = real;
    // Mode 0755 keeps the new file executable, without which the program could not be started
    // again.
    auto done = files::replace_atomically(target, bytes, 0755);
    if (!done) return err("Could not install the update: " + done.error());
    return {};
}

// Starts no process itself; the exit code is what tells a restart from an ordinary exit.
void Updater::restart(Exit& exit) const { exit.request_exit(kRestartExitCode); }

}  // namespace quorvex::platform
