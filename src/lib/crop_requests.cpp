/*
 * Runs a crop from the opener's call to the file it gets back. The opener validates the source,
 * stores a request holding the sending end of a one-shot channel, creates the window and blocks on
 * the receiving end. The window's own commands find the request by id, load a preview and finally
 * complete it, which wakes the opener. The request map is the shared state: it is touched only
 * under its lock, and whoever removes an entry is the one who answers it.
 */
#include "lib/crop_requests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/base64.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "common/text.h"
#include "engine/codec/decode.h"
#include "engine/compress/commands.h"
#include "lib/commands.h"
#include "lib/image_edit.h"

namespace quorvex::shell {

namespace fs = std::filesystem;

// The channel pointer is dropped after the first call, so a second send returns false at once.
// Result and done flag are set under one lock, so a waiter that sees done also sees the result.
bool CropAnswerSender::send(std::optional<std::string> result) {
    if (!ch_) return false;
    bool received = false;
    {
        std::lock_guard lock(ch_->mu);
        if (!ch_->done) {
            ch_->result = std::move(result);
            ch_->done = true;
            received = !ch_->receiver_gone;
        }
    }
    // Notifying after the lock is released lets the woken waiter take the mutex straight away. The
    // channel must still be held here, so the reset comes last.
    ch_->cv.notify_all();
    ch_.reset();
    return received;
}

// Marks the channel done without a result, so wait() returns nullopt exactly as for a cancel.
// After a send the pointer is already empty and this does nothing.
void CropAnswerSender::close() {
    if (!ch_) return;
    {
        std::lock_guard lock(ch_->mu);
        ch_->done = true;
    }
    ch_->cv.notify_all();
    ch_.reset();
}

void CropAnswerReceiver::leave() {
    if (!ch_) return;
    std::lock_guard lock(ch_->mu);
    ch_->receiver_gone = true;
    ch_.reset();
}

std::optional<std::string> CropAnswerReceiver::wait() {
    std::unique_lock lock(ch_->mu);
    // The predicate covers spurious wake-ups and also an answer sent before the wait began, whose
    // notification nobody heard.
    ch_->cv.wait(lock, [&] { return ch_->done; });
    return ch_->result;
}

CropAnswerPair make_crop_answer() {
    auto ch = std::make_shared<detail::CropChannel>();
    return CropAnswerPair{CropAnswerSender(ch), CropAnswerReceiver(ch)};
}

bool complete_crop_request(CropRequests& crops, std::string_view id,
                           std::optional<std::string> result) {
    // The entry is moved out and erased under the map lock, but answered after the lock is
    // released. If a cancel and a finish race, one takes the entry and the other finds none and
    // returns false.
    std::optional<CropRequest> taken;
    {
        auto map = crops.requests.lock();  // poisoned or not
        auto it = map->find(std::string(id));
        if (it == map->end()) return false;
        taken.emplace(std::move(it->second));
        map->erase(it);
    }
    return taken->answer.send(std::move(result));
}

std::string make_crop_request_id() {
    static std::atomic<std::uint64_t> next{1};
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // The counter keeps ids apart when the clock gives the same reading twice: 5-1 and 5-2.
    const std::uint64_t number = next.fetch_add(1);
    return std::to_string(ns < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ns)) + "-" +
           std::to_string(number);
}

platform::WindowSpec crop_window_spec(std::string_view id) {
    platform::WindowSpec spec;
    // This label is the window's identity: crop_request_source compares it with the caller. Id 5-1
    // gives crop-5-1. The id also enters the page query unescaped, which works because it holds
    // only digits and a hyphen.
    spec.label = "crop-" + std::string(id);
    spec.page = "index.html?window=crop&request=" + std::string(id);
    spec.title = std::string(kCropWindowTitle);
    spec.width = 960;
    spec.height = 660;
    spec.min_width = 700;
    spec.min_height = 480;
    spec.resizable = true;
    spec.centered = true;
    spec.visible = true;
    spec.focus = true;
    spec.decorations = true;
    spec.transparent = false;
    spec.always_on_top = false;
    return spec;
}

Result<std::string> validate_crop_source(std::string_view path) {
    const std::string p(path);
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted; realpath below then
    // replaces it with its target.
    if (p.empty() || p.front() != '/' || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return err(std::string(kInvalidCropSourceText));
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
    if (!resolved) return err(last_os_error_text());
    const std::string canonical(resolved.get());
    auto bytes = engine::read_image_file(canonical);
    if (!bytes) return err(bytes.error());
    if (refused_as_animation(*bytes)) return err(std::string(kCropAnimationText));
    // The decoded pixels are discarded; decoding here makes a broken file fail before a window
    // opens.
    if (auto decoded = engine::decode_image_bytes(*bytes); !decoded) return err(decoded.error());
    return text::from_bytes_lossy(canonical);
}

Result<CropEditorSource> load_crop_source(const std::string& path) {
    auto bytes = engine::read_image_file(path);
    if (!bytes) return err(bytes.error());
    auto decoded = engine::decode_image_bytes(*bytes);
    if (!decoded) return err(decoded.error());
    // clear alone keeps the capacity, so shrink_to_fit asks for the memory back before the preview
    // is built.
    bytes->clear();
    bytes->shrink_to_fit();
    const std::uint32_t w = decoded->width, h = decoded->height;
    // The smaller ratio keeps both sides within the limit: 4800 x 1200 gives min(0.5, 2) = 0.5 and
    // a 2400 x 600 preview; 600 x 300 gives 4 and 2400 x 1200.
    const double ratio = std::min(kCropPreviewSide / w, kCropPreviewSide / h);
    const auto side = [ratio](std::uint32_t n) {
        // The floor of 1 matters for extreme shapes: 24000 x 3 has ratio 0.1, so its height of 0.3
        // rounds to 0 and is raised to 1.
        return static_cast<std::uint32_t>(std::max(1.0, std::round(n * ratio)));
    };
    // Shrinking averages what each preview pixel covers; enlarging interpolates.
    const auto filter = ratio < 1 ? engine::Filter::Box : engine::Filter::Triangle;
    auto preview = scale_keeping_channels(*decoded, side(w), side(h), filter);
    if (!preview) return err(preview.error());
    decoded->data = {};
    auto png = encode_png_keeping_layout(*preview);
    if (!png) return err(png.error());

    CropEditorSource out;
    out.path = path;
    out.name = text::from_bytes_lossy(fs::path(path).filename().native());
    out.width = w;
    out.height = h;
    out.preview = "data:image/png;base64," +
                  base64::encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    return out;
}

std::string crop_source_json(const CropEditorSource& s) {
    json::Writer w;
    w.begin_object()
        .field("path", s.path)
        .field("name", s.name)
        .field("width", s.width)
        .field("height", s.height)
        .field("preview", s.preview)
        .end_object();
    return std::move(w).take();
}

// Identity is checked before the lookup, so a foreign window gets the same refusal whether or not
// the id exists. The path is returned as a copy, which stays valid once the lock is released and
// the entry is erased.
Result<std::string> crop_request_source(CropRequests& crops, std::string_view id, std::string_view caller) {
    // Ids are digits and a hyphen, so a byte comparison is the whole identity check.
    if ("crop-" + std::string(id) != caller) return err(std::string(kInvalidCropIdentityText));
    auto map = crops.requests.lock();  // poisoned or not
    auto it = map->find(std::string(id));
    if (it == map->end()) return err(std::string(kCropExpiredText));
    return it->second.sourcePath;
}

namespace {

bool may_open_crops(std::string_view window) {
    return window == "main" || window == "preferences" || window == "dropzone";
}

// Marks request `id` as applying; false with the refusal's text otherwise.
Result<void> start_applying(CropRequests& crops, const std::string& id) {
    // The flag is tested and set under one lock hold, so of two simultaneous finish calls only one
    // starts the edit.
    auto map = crops.requests.lock();
    auto it = map->find(id);
    if (it == map->end()) return err(std::string(kCropExpiredText));
    if (it->second.applying) return err(std::string(kCropApplyingText));
    it->second.applying = true;
    return {};
}

void stop_applying(CropRequests& crops, const std::string& id) {
    auto map = crops.requests.lock();
    // The request may have been cancelled while the edit ran; then there is no entry and nothing
    // to reset.
    if (auto it = map->find(id); it != map->end()) it->second.applying = false;
}

}  // namespace

// The opener's call stays pending while the crop window is open: this task waits on the
// request's answer, and the runtime adds a worker when all of them wait.
QUORVEX_COMMAND(open_crop_editor) {
    QV_ARG(std::string, path, args.required<std::string>("path"));
    if (!may_open_crops(ctx.window)) return err(std::string(kInvalidCropCallerText));
    auto source = rt::block_on([&] { return validate_crop_source(path); });
    if (!source) return err(source.error());

    const std::string id = make_crop_request_id();
    auto channel = make_crop_answer();
    {
        // The request must be in the map before the window is created, since its page may ask for
        // the source as soon as it loads. The sender moves into the entry; this task keeps only
        // the receiver.
        auto map = ctx.crop_requests().requests.lock();
        map->insert_or_assign(id, CropRequest{std::move(*source), std::move(channel.sender), false});
    }
    if (auto created = ctx.service<platform::Windows>().create(crop_window_spec(id)); !created) {
        // Without a window nobody would finish the request, so its entry is taken out again.
        complete_crop_request(ctx.crop_requests(), id, std::nullopt);
        return err(created.error());
    }
    auto result = rt::block_on([&] { return channel.receiver.wait(); });
    if (!result) return err(result.error());
    // The outer Result carries a failure of the blocking call itself; the inner optional is empty
    // for a cancelled crop, answered as null. Otherwise the answer is the new file's path.
    if (!*result) return Answer(nullptr);
    return Answer(json::Value(**result));
}

QUORVEX_COMMAND(get_crop_editor_source) {
    QV_ARG(std::string, request, args.required<std::string>("request"));
    auto path = crop_request_source(ctx.crop_requests(), request, ctx.window);
    if (!path) return err(path.error());
    // The map lock was released when the path lookup returned, so this slow decoding does not hold
    // up other requests.
    auto source = rt::block_on([&] { return load_crop_source(*path); });
    if (!source) return err(source.error());
    return Answer::json_text(crop_source_json(*source));
}

QUORVEX_COMMAND(finish_crop_editor) {
    QV_ARG(std::string, request, args.required<std::string>("request"));
    QV_ARG(std::optional<ImageEdit>, edit, args.optional<ImageEdit>("edit"));
    auto& crops = ctx.crop_requests();
    auto source = crop_request_source(crops, request, ctx.window);
    if (!source) return err(source.error());
    // A missing or null edit means cancel. This branch ignores the applying flag, so a crop can be
    // cancelled while its edit is still running; the edit then finds its entry gone and deletes
    // the file it wrote.
    if (!edit) {
        complete_crop_request(crops, request, std::nullopt);
    } else {
        QV_TRY(start_applying(crops, request));
        auto written = run_floating_edit(*source, *edit);
        if (!written) {
            // The request stays open: the user may correct the rectangle or cancel.
            stop_applying(crops, request);
            return err(written.error());
        }
        // Cancelled while the edit ran, or the opener is gone: nobody takes the file.
        if (!complete_crop_request(crops, request, display_path_string(*written))) ::unlink(written->c_str());
    }
    (void)ctx.service<platform::Windows>().close(ctx.window);
    // The page gets null in both cases, even if closing the window failed; the path goes to the
    // opener.
    return Answer(nullptr);
}

}  // namespace quorvex::shell
