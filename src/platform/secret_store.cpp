#include "platform/secret_store.h"

#include <libsecret/secret.h>


namespace quorvex::platform {

namespace {

// Matched by attributes alone (no schema name), so an item written by `secret-tool` with
// the same two attributes is the same item.
const SecretSchema* upload_profile_schema() {
    static const SecretSchema schema = {
        "com.quorvex.desktop.UploadProfile",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

constexpr const char* kService = "com.quorvex.desktop";
constexpr const char* kAccount = "upload-profile";
constexpr const char* kLabel = "Quorvex upload profile";

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown keyring error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::get() {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(upload_profile_schema(), nullptr, &error, "service", kService,
                                               "account", kAccount, nullptr);
    if (error) {
        if (value) secret_password_free(value);
        return err(take_error(error));
    }
    if (!value) return std::optional<std::string>();
    std::string secret(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(secret));
}

Result<void> LibsecretStore::set(const std::string& secret) {
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(upload_profile_schema(), SECRET_COLLECTION_DEFAULT, kLabel,
                                                 secret.c_str(), nullptr, &error, "service", kService, "account",
                                                 kAccount, nullptr);
    if (error || !stored) return err(take_error(error));
    return {};
}

}  // namespace quorvex::platform
