// Pending crop requests by request id. The opener waits on a CropAnswer; the request's
// entry holds the sending side, so dropping the entry without a message means no result.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/poisonable_mutex.h"

namespace quorvex::shell {

namespace detail {
struct CropChannel {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> result;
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

    // A new file's path, or nothing for a cancelled request.
    void send(std::optional<std::string> result);

private:
    void close();
    std::shared_ptr<detail::CropChannel> ch_;
};

class CropAnswerReceiver {
public:
    explicit CropAnswerReceiver(std::shared_ptr<detail::CropChannel> ch) : ch_(std::move(ch)) {}
    // Blocks until a message arrives or the sender is gone (no result).
    std::optional<std::string> wait();

private:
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
// unknown id does nothing. Uses the lock even when poisoned.
void complete_crop_request(CropRequests& crops, std::string_view id,
                           std::optional<std::string> result);

}  // namespace quorvex::shell
