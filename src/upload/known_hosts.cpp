/*
 * Finds which host key types a known_hosts text records for one server. recorded_key_types walks
 * the lines once per spelling of the host, next_field cuts each line into its leading fields, and
 * patterns_match decides whether the first field names the host, either in plain text or through
 * hashed_name_matches. The parsing works on views into the caller's text and copies just the types
 * it returns.
 */
#include "upload/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>

#include "common/base64.h"

namespace quorvex::upload {

namespace {

// Advances `line` past the field it returns, so successive calls yield successive fields. An empty
// result means that nothing but blanks was left.
std::string_view next_field(std::string_view& line) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    std::size_t end = line.find_first_of(" \t");
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// "|1|base64(salt)|base64(HMAC-SHA1(salt, name))", as `ssh-keygen -H` writes.
bool hashed_name_matches(std::string_view pattern, std::string_view name) {
    // The caller has already seen the "|1|" prefix, which makes dropping three characters valid
    // here.
    pattern.remove_prefix(3);
    std::size_t bar = pattern.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = base64::decode_strict(pattern.substr(0, bar));
    auto hash = base64::decode_strict(pattern.substr(bar + 1));
    // An HMAC-SHA1 is 20 bytes; undecodable base64 or another length counts as no match, not as an
    // error.
    if (!salt || !hash || hash->size() != 20) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), salt->data(), int(salt->size()), reinterpret_cast<const unsigned char*>(name.data()),
              name.size(), digest, &length))
        return false;
    // Plain char may be signed, so byte 0xE3 would compare as -29 against 227 without the cast.
    return length == hash->size() && std::equal(hash->begin(), hash->end(), digest,
                                                [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

bool patterns_match(std::string_view patterns, std::string_view name) {
    // A hashed field holds one name and is not split at commas.
    if (patterns.rfind("|1|", 0) == 0) return hashed_name_matches(patterns, name);
    while (!patterns.empty()) {
        std::size_t comma = patterns.find(',');
        if (patterns.substr(0, comma) == name) return true;
        // Must leave before the next line: npos + 1 is 0, so nothing would be removed and the loop
        // would not end.
        if (comma == std::string_view::npos) break;
        patterns.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<std::filesystem::path> known_hosts_path() {
    for (const char* var : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(var);
        // An empty variable counts as unset; joining it would give a path relative to the working
        // directory.
        if (value && *value) return std::filesystem::path(value) / ".ssh" / "known_hosts";
    }
    return std::nullopt;
}

std::vector<std::string> recorded_key_types(std::string_view text, std::string_view host, int port) {
    std::vector<std::string> names;
    if (port != 22) names.push_back("[" + std::string(host) + "]:" + std::to_string(port));
    names.emplace_back(host);

    std::vector<std::string> types;
    // Names form the outer loop so that for "nas" on port 2222 every "[nas]:2222" line ranks
    // before a plain "nas" line, wherever they stand in the text.
    for (const std::string& name : names) {
        std::string_view rest = text;
        while (!rest.empty()) {
            std::size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            std::string_view patterns = next_field(line);
            if (patterns.empty() || patterns[0] == '#' || patterns[0] == '@') continue;
            std::string_view type = next_field(line);
            // In a file with CRLF endings the carriage return sticks to the type when no key
            // follows it.
            if (!type.empty() && type.back() == '\r') type.remove_suffix(1);
            if (type.empty() || !patterns_match(patterns, name)) continue;
            if (std::find(types.begin(), types.end(), type) == types.end()) types.emplace_back(type);
        }
    }
    return types;
}

}  // namespace quorvex::upload
