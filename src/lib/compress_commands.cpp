// The in-memory compression commands: each reads its arguments and hands the image to the
// engine's payload function, whose result it answers as JSON.
#include <string>
#include <string_view>

#include "engine/compress/commands.h"
#include "engine/watermark/watermark_animation.h"
#include "engine/watermark/watermark_image.h"
#include "lib/commands.h"

namespace quorvex::shell {
namespace {

using engine::ByteBuffer;
using engine::CompressResult;
using engine::QuickCompressSettings;
using PayloadFn = Result<CompressResult> (*)(ByteBuffer, std::string_view, const QuickCompressSettings&);

// An error passes through unchanged. A success is already JSON text and goes in through json_text;
// as a json::Value string it would be quoted a second time.
CommandResult answer(Result<CompressResult> r) {
    if (!r.ok()) return err(r.error());
    return Answer::json_text(engine::write_compress_result(*r));
}

// The reads return at the first bad argument, so their order decides which error the caller sees:
// with both `data` and `fileName` missing, only `data` is reported.
CommandResult run_data(const Args& args, PayloadFn body) {
    QV_ARG(ByteBuffer, data, args.required<ByteBuffer>("data"));
    QV_ARG(std::string, name, args.required<std::string>("fileName"));
    QV_ARG(QuickCompressSettings, settings, engine::read_quick_compress_settings(args));
    return answer(body(std::move(data), name, settings));
}

// Works like run_data, but decodes the image itself, and only after the arguments have been read.
// Unreadable settings are therefore reported before undecodable base64.
CommandResult run_base64(const Args& args, PayloadFn body, std::string_view prefix) {
    QV_ARG(std::string, text, args.required<std::string>("data"));
    QV_ARG(std::string, name, args.required<std::string>("fileName"));
    QV_ARG(QuickCompressSettings, settings, engine::read_quick_compress_settings(args));
    auto data = engine::decode_base64_argument(text, prefix);
    if (!data.ok()) return err(data.error());
    text = {};
    // The buffer is moved into the payload function's by-value parameter, so a large image is not
    // copied and `data` must not be used afterwards. `name` is passed as a view and stays alive
    // until the call returns.
    return answer(body(std::move(*data), name, settings));
}

// A base64 image with a watermark of type Mark under the key `watermark`.
template <typename Mark, typename Body>
CommandResult run_watermark(const Args& args, Body body, std::string_view prefix) {
    QV_ARG(std::string, text, args.required<std::string>("data"));
    QV_ARG(std::string, name, args.required<std::string>("fileName"));
    QV_ARG(QuickCompressSettings, settings, engine::read_quick_compress_settings(args));
    // Mark selects which from_json reads the watermark. This happens before decoding, so a bad
    // watermark is refused without that work.
    QV_ARG(Mark, mark, args.required<Mark>("watermark"));
    auto data = engine::decode_base64_argument(text, prefix);
    if (!data.ok()) return err(data.error());
    text = {};
    // The payload takes the watermark as a fourth argument, which PayloadFn has no place for;
    // hence the deduced Body type.
    return answer(body(std::move(*data), name, settings, mark));
}

}  // namespace

QUORVEX_COMMAND(compress_image_data) { return run_data(args, engine::compress_image_payload); }
QUORVEX_COMMAND(compress_image_base64) {
    return run_base64(args, engine::compress_image_payload, "图片数据无法解码：");
}
QUORVEX_COMMAND(compress_animation_data) { return run_data(args, engine::compress_animation_payload); }
QUORVEX_COMMAND(compress_animation_base64) {
    return run_base64(args, engine::compress_animation_payload, "动画数据无法解码：");
}
QUORVEX_COMMAND(compress_image_with_watermark_base64) {
    // Mark must be written out because it appears in no parameter of run_watermark; Body is
    // deduced from the engine function.
    return run_watermark<engine::NativeImageWatermark>(args, engine::compress_image_with_watermark_payload,
                                                       "图片数据无法解码：");
}
QUORVEX_COMMAND(compress_animation_with_watermark_base64) {
    return run_watermark<engine::NativeAnimationWatermark>(
        args, engine::compress_animation_with_watermark_payload, "动画数据无法解码：");
}

}  // namespace quorvex::shell
