// One upload: checks, object key, and the provider client chosen by `provider`.
//
// A provider client registers itself from its own file:
//
//     static const upload::ProviderRegistration reg("ftp", &upload_ftp);
//
// Names without a client answer "不支持的上传服务".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"
#include "upload/payload.h"

namespace quorvex::upload {

// Blocking; answers the link to the stored file or one error text.
using ProviderClient = std::function<Result<std::string>(const NativeUploadPayload&, const std::string& key)>;
using ProviderTable = std::map<std::string, ProviderClient, std::less<>>;

class ProviderRegistration {
public:
    ProviderRegistration(std::string_view name, ProviderClient client);
};

// Every registered client.
const ProviderTable& providers();

// The cleaned directories of `remote_path` and the cleaned file name joined with "/";
// "图片文件名为空" when the name is blank once cleaned.
Result<std::string> object_key(std::string_view remote_path, std::string_view file_name);

Result<NativeUploadResult> run_upload(const NativeUploadPayload& payload, const ProviderTable& table);
Result<NativeUploadResult> run_upload(const NativeUploadPayload& payload);

}  // namespace quorvex::upload
