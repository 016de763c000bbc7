// compress_image_file {path, size, settings}: the still-image compression of a file the
// user handed over (picked or dropped), read by the core itself, its result kept at an
// address for the calling window (platform/result_addresses.h): neither the image nor the
// result crosses the bridge as text. The answer is that of compress_image_base64 with
// `url` in place of `data`, or null when the page had better send its own bytes: the path
// is not one the user granted as given, or the file no longer holds the `size` bytes the
// page read from it (changed, moved or gone).
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/compress/commands.h"
#include "engine/compress/settings.h"
#include "jobs/paths.h"
#include "lib/commands.h"
#include "lib/image_intake.h"
#include "lib/prepared_sources.h"
#include "platform/result_addresses.h"

namespace quorvex::shell {

namespace {

// The granted file's path as the core knows it, or nullopt (not granted); the poisoned text as an error.
Result<std::optional<std::filesystem::path>> granted_path(CommandContext& ctx, const std::string& given) {
    std::filesystem::path path = jobs::canonical_or_as_passed(std::filesystem::path(given));
    auto granted = ctx.state().grantedFiles.lock();
    if (granted.poisoned()) return err(std::string(kGrantedFilesPoisoned));
    if (!is_granted(*granted, path)) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(std::move(path));
}

}  // namespace

QUORVEX_COMMAND(compress_image_file) {
    QV_ARG(std::string, given, args.required<std::string>("path"));
    QV_ARG(std::uint64_t, size, args.required<std::uint64_t>("size"));
    QV_ARG(engine::QuickCompressSettings, settings, engine::read_quick_compress_settings(args));
    auto granted = granted_path(ctx, given);
    if (!granted) return err(granted.error());
    if (!*granted) return Answer(nullptr);
    const std::filesystem::path& path = **granted;
    auto read = read_named_image(path);
    if (!read) return err(read.error());
    if (!*read || (*read)->size() != size) return Answer(nullptr);
    const std::string& bytes = **read;
    std::optional<engine::PreparedJpegRows> prepared;
    if (auto key = file_key(path)) prepared = prepared_sources().take(*key);
    const engine::PreparedJpegUse use(prepared ? &*prepared : nullptr);
    auto result = engine::compress_image_payload(engine::ByteBuffer(bytes.begin(), bytes.end()), image_name(path),
                                                 settings);
    if (!result) return err(result.error());
    auto url = ctx.service<platform::ResultAddresses>().publish(ctx.window, std::move(result->data),
                                                               result->mimeType);
    if (!url) return err(url.error());
    return Answer::json_text(engine::write_compress_result_at(*result, *url));
}

QUORVEX_COMMAND(prepare_image_file) {
    QV_ARG(std::string, given, args.required<std::string>("path"));
    QV_ARG(std::uint64_t, size, args.required<std::uint64_t>("size"));
    auto granted = granted_path(ctx, given);
    if (!granted) return err(granted.error());
    if (!*granted) return Answer::json_text("false");
    const std::filesystem::path& path = **granted;
    // The key before the read: a change in between makes the key miss, never the bytes.
    auto key = file_key(path);
    if (!key || key->size != size) return Answer::json_text("false");
    auto& sources = prepared_sources();
    // Held already, or on its way from an earlier change.
    if (!sources.claim(*key)) return Answer::json_text("true");
    auto read = read_named_image(path);
    std::optional<engine::PreparedJpegRows> rows;
    if (read && *read && (*read)->size() == size) {
        const std::string& bytes = **read;
        rows = engine::prepare_jpeg_rows(
            engine::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    if (!rows) {
        sources.abandon(*key);
        return Answer::json_text("false");
    }
    sources.put(std::move(*key), std::move(*rows));
    return Answer::json_text("true");
}

}  // namespace quorvex::shell
