/*
 * Stores, replaces and reads one secret in the user's keyring through libsecret's blocking calls.
 * Reading and writing build the same schema and attribute pair, which is what makes them meet at
 * the same item; changing either attribute would leave an already stored secret unfound. Library
 * errors become result texts and are freed on the way.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>


namespace quorvex::platform {

namespace {

// Matched by attributes alone (no schema name), so an item written by `secret-tool` with
// the same two attributes is the same item.
const SecretSchema* upload_profile_schema() {
    // Static, so the returned pointer stays valid for every call; the entry with the null name
    // ends the attribute list.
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

// The two attributes as the table the keyring's non-variadic calls take.
GHashTable* item_attributes() {
    // The table has no destroy functions because its keys and values are string constants;
    // dropping the reference frees the table alone.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(kAccount));
    return attributes;
}

// Takes ownership of the error and frees it. Null is accepted, since a store can report failure
// without setting one.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown keyring error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

Result<std::optional<std::string>> LibsecretStore::get() {
    GError* error = nullptr;
    GHashTable* attributes = item_attributes();
    gchar* value = secret_password_lookupv_sync(upload_profile_schema(), attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    // Checked before the value, because a null value alone means that no such item exists, which
    // is an empty answer and not a failure.
    if (error) {
        if (value) secret_password_free(value);
        return err(take_error(error));
    }
    if (!value) return std::optional<std::string>();
    // Copied first, since the library's buffer must go back through its own free function.
    std::string secret(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(secret));
}

Result<void> LibsecretStore::set(const std::string& secret) {
    GError* error = nullptr;
    GHashTable* attributes = item_attributes();
    // An item with the same attributes in the default collection is updated, so repeated calls do
    // not pile up entries.
    gboolean stored = secret_password_storev_sync(upload_profile_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                  kLabel, secret.c_str(), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error || !stored) return err(take_error(error));
    return {};
}

}  // namespace quorvex::platform
