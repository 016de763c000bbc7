// Pending crop requests by request id. The opener waits on a CropAnswer; the request's
// entry holds the sending side, so dropping the entry without a message means no result.
//
// The crop road: open_crop_editor (from main, preferences or dropzone) checks the file,
// registers a request, opens the window "crop-<id>" and waits; that window's page reads
// the image with get_crop_editor_source and ends the request with finish_crop_editor
// (an edit written beside the source, or a cancel). Closing or destroying the window
// cancels the request (the shell's window-event handler calls complete_crop_request).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/poisonable_mutex.h"
#include "common/result.h"
#include "platform/windows.h"

namespace quorvex::shell {

namespace detail {
struct CropChannel {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> result;
    bool receiver_gone = false;
};
}  // namespace detail

// Sending side: at most one message; destroying it unsent closes the channel.
class CropAnswerSender {
public:
    explicit CropAnswerSender(std::shared_ptr<detail::CropChannel> ch) : ch_(std::move(ch)) {}
    CropAnswerSender(CropAnswerSender&&) noexcept = default;
    CropAnswerSender& operator=(CropAnswerSender&& o) noexcept {
        if (this != &o) {
            close();
            ch_ = std::move(o.ch_);
        }
        return *this;
    }
    ~CropAnswerSender() { close(); }

    // A new file's path, or nothing for a cancelled request. Never blocks; false when no
    // opener receives it any more (its receiver is gone, or this sender sent before).
    bool send(std::optional<std::string> result);

private:
    void close();
    std::shared_ptr<detail::CropChannel> ch_;
};

class CropAnswerReceiver {
public:
    explicit CropAnswerReceiver(std::shared_ptr<detail::CropChannel> ch) : ch_(std::move(ch)) {}
    CropAnswerReceiver(CropAnswerReceiver&&) noexcept = default;
    CropAnswerReceiver& operator=(CropAnswerReceiver&& o) noexcept {
        if (this != &o) {
            leave();
            ch_ = std::move(o.ch_);
        }
        return *this;
    }
    // Destroying it tells the sender that nobody waits any more.
    ~CropAnswerReceiver() { leave(); }
    // Blocks until a message arrives or the sender is gone (no result).
    std::optional<std::string> wait();

private:
    void leave();
    std::shared_ptr<detail::CropChannel> ch_;
};

struct CropAnswerPair {
    CropAnswerSender sender;
    CropAnswerReceiver receiver;
};
CropAnswerPair make_crop_answer();

struct CropRequest {
    std::string sourcePath;
    CropAnswerSender answer;
    bool applying = false;
};

struct CropRequests {
    PoisonableMutex<std::map<std::string, CropRequest>> requests;
};

// Removes request `id` and hands `result` to its waiting opener (none = cancelled). An
// unknown id does nothing. Uses the lock even when poisoned. True when there was a request
// and its opener still waited for the answer.
bool complete_crop_request(CropRequests& crops, std::string_view id,
                           std::optional<std::string> result);

inline constexpr std::string_view kInvalidCropCallerText = "Invalid crop caller";
inline constexpr std::string_view kInvalidCropSourceText = "Invalid crop source";
inline constexpr std::string_view kInvalidCropIdentityText = "Invalid crop request identity";
inline constexpr std::string_view kCropExpiredText = "Crop request expired";
inline constexpr std::string_view kCropApplyingText = "Crop already applying";
inline constexpr std::string_view kCropAnimationText =
    "动图暂不支持裁剪 / Cropping animated images is not supported";
inline constexpr std::string_view kCropWindowTitle = "裁剪图片 · Quorvex";
// The preview's longer side relative to the source: min(2400 / w, 2400 / h).
inline constexpr double kCropPreviewSide = 2400;

// Decimal nanoseconds since the Unix epoch (0 before it), "-", and the next number of a
// process-wide counter that starts at 1: only digits and one hyphen.
std::string make_crop_request_id();

// The crop window of request `id`: "crop-" + id, 960 x 660 (at least 700 x 480),
// resizable, centred, with the crop page of that request.
platform::WindowSpec crop_window_spec(std::string_view id);

// The image a crop may start from, as its canonical path (lossy UTF-8): an absolute path
// to an existing regular file that is no GIF and no animation and that decodes. Blocking.
Result<std::string> validate_crop_source(std::string_view path);

// What the crop page shows: the source's decoded size and a preview whose longer side is
// 2400 pixels (shrunk by area average, enlarged linearly), as a PNG data URL.
struct CropEditorSource {
    std::string path;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string preview;
};
// Blocking.
Result<CropEditorSource> load_crop_source(const std::string& path);
// {"path","name","width","height","preview"} in that order.
std::string crop_source_json(const CropEditorSource& source);

// The source path of request `id` when `caller` is its own window "crop-" + id.
Result<std::string> crop_request_source(CropRequests& crops, std::string_view id,
                                        std::string_view caller);

}  // namespace quorvex::shell
