// The saved upload target: upload-profile.json in the application data folder, without its
// secret, which lives in the keyring (platform::SecretStore).
//
//     QV_TRY(upload::save_upload_profile(profile, store));
//     auto saved = upload::load_upload_profile(store);   // nullopt: nothing saved yet
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/secret_store.h"

namespace quorvex::upload {

struct NativeUploadProfile {
    std::string provider;
    std::string endpoint;
    std::string bucket;
    std::string region;
    std::string accessKey;
    std::string username;
    std::uint16_t port = 0;
    std::string remotePath;
    std::string publicBaseUrl;
    std::string keyPath;
    bool pathStyle = true;
    std::string secret;
};

// The `profile` argument: object or array form, `secret` required.
Result<void> from_json(const json::Raw& raw, NativeUploadProfile& out);

// All twelve fields in order, compact (the load answer).
std::string profile_answer_json(const NativeUploadProfile& profile);
// The file text: the eleven fields without `secret`, pretty, no final newline.
std::string profile_file_text(const NativeUploadProfile& profile);

// The application data folder (created, 0700, when missing) joined with upload-profile.json.
Result<std::filesystem::path> upload_profile_path();

// nullopt when no regular file is in place. A secret in the file wins over the store's.
Result<std::optional<NativeUploadProfile>> load_upload_profile(platform::SecretStore& store);
// The secret goes to the store first, then the file is replaced atomically (600 when new).
Result<void> save_upload_profile(const NativeUploadProfile& profile, platform::SecretStore& store);

}  // namespace quorvex::upload
