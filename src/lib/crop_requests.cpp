#include "lib/crop_requests.h"

namespace quorvex::shell {

void CropAnswerSender::send(std::optional<std::string> result) {
    if (!ch_) return;
    {
        std::lock_guard lock(ch_->mu);
        if (!ch_->done) {
            ch_->result = std::move(result);
            ch_->done = true;
        }
    }
    ch_->cv.notify_all();
    ch_.reset();
}

void CropAnswerSender::close() {
    if (!ch_) return;
    {
        std::lock_guard lock(ch_->mu);
        ch_->done = true;
    }
    ch_->cv.notify_all();
    ch_.reset();
}

std::optional<std::string> CropAnswerReceiver::wait() {
    std::unique_lock lock(ch_->mu);
    ch_->cv.wait(lock, [&] { return ch_->done; });
    return ch_->result;
}

CropAnswerPair make_crop_answer() {
    auto ch = std::make_shared<detail::CropChannel>();
    return CropAnswerPair{CropAnswerSender(ch), CropAnswerReceiver(ch)};
}

void complete_crop_request(CropRequests& crops, std::string_view id,
                           std::optional<std::string> result) {
    std::optional<CropRequest> taken;
    {
        auto map = crops.requests.lock();  // poisoned or not
        auto it = map->find(std::string(id));
        if (it == map->end()) return;
        taken.emplace(std::move(it->second));
        map->erase(it);
    }
    taken->answer.send(std::move(result));
}

}  // namespace quorvex::shell
