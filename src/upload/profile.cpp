/*
 * Saves and loads the upload target, splitting it between a JSON file and a secret store. Saving
 * writes the secret to the store and the other fields to the file under one lock; loading reads
 * the file first and asks the store when the file holds no secret. read_profile parses both the
 * command argument and the file form, which differ in whether the secret may be missing. The two
 * commands at the end pick the store and pass the results to the caller.
 */
#include "upload/profile.h"

#include <sys/stat.h>

#include <mutex>

#include "common/files.h"
#include "lib/commands.h"
#include "platform/dirs.h"
#include "upload/payload.h"

namespace quorvex::upload {

namespace {

constexpr const char* kProfileFile = "upload-profile.json";

// The file form: `secret` may be missing (it normally is).
struct StoredProfile {
    NativeUploadProfile profile;
    std::optional<std::string> secret;
};

// `file_secret` selects the form: null requires a secret and puts it into the profile, while a
// pointer makes it optional and reports it separately, so a missing secret can be told from an
// empty one.
Result<void> read_profile(const json::Raw& raw, NativeUploadProfile& out, std::optional<std::string>* file_secret) {
    // Parsing fills a local profile, so `out` keeps its old value when the record is refused.
    NativeUploadProfile p;
    std::optional<bool> path_style;
    json::Record record(raw, "NativeUploadProfile", json::Record::object_or_array);
    target_fields(record, p, path_style);
    if (file_secret)
        record.optional("secret", *file_secret);
    else
        record.required("secret", p.secret);
    QV_TRY(record.done());
    p.pathStyle = path_style.value_or(true);
    out = std::move(p);
    return {};
}

Result<void> from_json(const json::Raw& raw, StoredProfile& out) {
    return read_profile(raw, out.profile, &out.secret);
}

// Shared by the file text and the load answer, so a field added here appears in both;
// target_fields must then read it as well.
void write_fields(json::Writer& w, const NativeUploadProfile& p) {
    w.field("provider", p.provider)
        .field("endpoint", p.endpoint)
        .field("bucket", p.bucket)
        .field("region", p.region)
        .field("accessKey", p.accessKey)
        .field("username", p.username)
        .field("port", p.port)
        .field("remotePath", p.remotePath)
        .field("publicBaseUrl", p.publicBaseUrl)
        .field("keyPath", p.keyPath)
        .field("pathStyle", p.pathStyle);
}

// Store and file change together: two saves never leave one's secret beside the other's file.
std::mutex& save_mutex() {
    // Created on first use, with initialisation that the language makes thread-safe, and shared by
    // every save in the process.
    static std::mutex mu;
    return mu;
}

}  // namespace

Result<void> from_json(const json::Raw& raw, NativeUploadProfile& out) { return read_profile(raw, out, nullptr); }

std::string profile_answer_json(const NativeUploadProfile& profile) {
    json::Writer w;
    w.begin_object();
    write_fields(w, profile);
    w.field("secret", profile.secret).end_object();
    return std::move(w).take();
}

std::string profile_file_text(const NativeUploadProfile& profile) {
    json::Writer w({.pretty = true});
    w.begin_object();
    write_fields(w, profile);
    w.end_object();
    return std::move(w).take();
}

Result<std::filesystem::path> upload_profile_path() { return platform::in_app_data_dir(kProfileFile); }

Result<std::optional<NativeUploadProfile>> load_upload_profile(platform::SecretStore& store) {
    auto path = upload_profile_path();
    if (!path) return err(path.error());
    struct stat st;
    // stat follows links, so a link to a regular file counts. Any stat failure reads as nothing
    // saved, not as an error.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<NativeUploadProfile>();
    auto text = files::read_all(*path);
    if (!text) return err("无法读取上传配置：" + text.error());
    auto stored = json::read<StoredProfile>(*text);
    if (!stored) return err("上传配置已损坏：" + stored.error());
    // Even an empty secret in the file counts, and the store is then not asked.
    if (stored->secret) {
        stored->profile.secret = std::move(*stored->secret);
    } else {
        auto secret = store.get();
        if (!secret) return err("无法读取上传配置：" + secret.error());
        // A store without an entry gives an empty secret and the load still succeeds; a store that
        // fails ends the load.
        stored->profile.secret = secret->value_or("");
    }
    return std::optional<NativeUploadProfile>(std::move(stored->profile));
}

Result<void> save_upload_profile(const NativeUploadProfile& profile, platform::SecretStore& store) {
    auto path = upload_profile_path();
    if (!path) return err(path.error());
    const std::string text = profile_file_text(profile);
    // Taken after the text is built, so the lock covers just the two writes that belong together.
    std::lock_guard lock(save_mutex());
    // Returning here on failure leaves the earlier file untouched.
    auto stored = store.set(profile.secret);
    if (!stored) return err("无法保存上传配置：" + stored.error());
    // Resolving links first directs the replacement at the file a link points to, so the link
    // itself stays in place.
    auto saved = files::replace_atomically(files::follow_symlinks(*path), text, 0600);
    if (!saved) return err("无法保存上传配置：" + saved.error());
    return {};
}

namespace {

// The platform's store when one is provided (the harness, tests), else the user's keyring.
platform::SecretStore& secret_store(shell::App& app) {
    if (auto* provided = app.platform.find<platform::SecretStore>()) return *provided;
    // Built on the first call that finds no provided store, then kept until the program ends,
    // which keeps the returned reference valid.
    static platform::LibsecretStore keyring;
    return keyring;
}

QUORVEX_COMMAND(load_upload_profile) {
    auto profile = load_upload_profile(secret_store(ctx.app));
    if (!profile) return err(profile.error());
    // Nothing saved yet is answered with null, distinct from the error returned for an unreadable
    // or damaged profile.
    if (!*profile) return shell::Answer(nullptr);
    return shell::Answer::json_text(profile_answer_json(**profile));
}

QUORVEX_COMMAND(save_upload_profile) {
    QV_ARG(NativeUploadProfile, profile, args.required<NativeUploadProfile>("profile"));
    QV_TRY(save_upload_profile(profile, secret_store(ctx.app)));
    return shell::Answer(nullptr);
}

}  // namespace

}  // namespace quorvex::upload
