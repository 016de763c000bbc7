// The request of one upload and its answer.
//
//     auto p = json::read<upload::NativeUploadPayload>(text);   // object or array form
//     std::string answer = upload::to_json_text(result);        // {"url":...,"remotePath":...}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvex::upload {

inline constexpr std::size_t kMaxImageBytes = 536'870'912;


// Image bytes as read from a JSON number array. The reader keeps one byte past the limit
// and drops the rest, so an oversized image is refused later without being held whole.
struct ImageData : std::vector<std::uint8_t> {};
Result<void> from_json(const json::Raw& raw, ImageData& out);

struct NativeUploadPayload {
    std::string provider;
    std::string endpoint;
    std::string bucket;
    std::string region;
    std::string accessKey;
    std::string username;
    std::uint16_t port = 0;  // 0: not set
    std::string remotePath;
    std::string publicBaseUrl;
    std::string keyPath;
    bool pathStyle = true;
    std::string secret;  // never logged or put into a message
    std::string fileName;
    std::string mimeType;
    ImageData data;
    // Instead of `data`: the address of bytes the calling window sent the core by
    // themselves (lib/sent_bytes.h), so that they never travel as numbers.
    std::optional<std::string> dataAddress;
};
Result<void> from_json(const json::Raw& raw, NativeUploadPayload& out);

// The ten fields before `pathStyle` and `pathStyle` itself, in order, for every record
// that describes an upload target (the payload and the saved profile).
template <typename Target>
json::Record& target_fields(json::Record& record, Target& out, std::optional<bool>& path_style) {
    return record.required("provider", out.provider)
        .required("endpoint", out.endpoint)
        .required("bucket", out.bucket)
        .required("region", out.region)
        .required("accessKey", out.accessKey)
        .required("username", out.username)
        .required("port", out.port)
        .required("remotePath", out.remotePath)
        .required("publicBaseUrl", out.publicBaseUrl)
        .required("keyPath", out.keyPath)
        .optional("pathStyle", path_style);
}

struct NativeUploadResult {
    std::string url;
    std::string remotePath;
};
std::string to_json_text(const NativeUploadResult& result);

}  // namespace quorvex::upload
