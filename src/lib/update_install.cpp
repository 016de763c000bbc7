/*
 * Runs one in-app update from start to finish. The command takes the update lock, builds the
 * updater, checks for a version, downloads it, verifies the bytes, installs them and asks for the
 * restart; a failure at one of these steps returns at once, so later steps rely on the earlier
 * ones. DownloadProgress thins the download callbacks down to changes of the percent, and
 * send_progress puts them on the caller's channel.
 */
#include "lib/update_install.h"

#include <chrono>
#include <memory>

#include "common/rt.h"
#include "common/saturating.h"
#include "common/url.h"
#include "lib/commands.h"
#include "lib/update_check.h"
#include "platform/exit.h"

namespace quorvex::shell {

std::string serialize_update_progress(const UpdateProgress& message) {
    json::Writer w;
    w.begin_object();
    // The installing message has no `percent` key at all; a downloading one has it even when the
    // value is null.
    if (message.stage == UpdateProgress::Stage::installing) {
        w.field("stage", "installing");
    } else {
        w.field("stage", "downloading");
        w.field("percent", message.percent);
    }
    w.end_object();
    return std::move(w).take();
}

std::optional<std::optional<std::uint32_t>> DownloadProgress::on_piece(std::size_t length,
                                                                       std::optional<std::uint64_t> size) {
    received_ = sat::add<std::uint64_t>(received_, length);
    std::optional<std::uint32_t> percent;
    // A size of 0 is treated as unknown, which also avoids dividing by zero. 512 of 2048 bytes
    // gives 25, and more bytes than announced stay at 100.
    if (size && *size != 0)
        percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(100, sat::mul<std::uint64_t>(received_, 100) / *size));
    // Nothing is sent until a first percent is known. After that, losing the size counts as a
    // change and reports null once.
    if (!reported_ && !percent) return std::nullopt;
    if (reported_ && percent == last_) return std::nullopt;
    reported_ = true;
    last_ = percent;
    return percent;
}

namespace {

void send_progress(const Channel& channel, const UpdateProgress& message) {
    auto value = json::parse(serialize_update_progress(message));
    if (value) (void)channel.send(*value);  // a closed window does not stop the update
}

QUORVEX_COMMAND(install_update) {
    auto channel = args.channel("progress");
    if (!channel) return err(channel.error());
    const Channel progress = *channel;
    // `held` keeps the lock until the command returns. A second call is refused at once instead of
    // waiting.
    auto held = ctx.update_lock().try_lock();
    if (!held) return err("An update is already in progress.");

    auto built = build_updater();
    if (!built) return err(built.error());
    std::shared_ptr<Updater> updater = *built;
    if (!updater) return err("In-app updates are unavailable for this package.");

    auto checked = rt::Runtime::shared().spawn_blocking([updater] { return updater->check(); }).get();
    if (!checked) return err(checked.error());
    if (!*checked) return err("No update is available.");
    platform::Update update = std::move(**checked);

    // The scheme is checked before the first byte is requested.
    auto address = url::parse(update.url);
    if (!address || address->scheme != "https") return err(std::string(platform::kDownloadNeedsHttps));
    update.timeout = std::chrono::seconds(900);

    DownloadProgress state;
    auto bytes = updater->download(update, [&](std::size_t length, std::optional<std::uint64_t> size) {
        if (auto changed = state.on_piece(length, size))
            send_progress(progress, {UpdateProgress::Stage::downloading, *changed});
    });
    if (!bytes) return err(bytes.error());

    // Must stay ahead of install: a failed verification returns here, before the installing
    // message is sent.
    QV_TRY(updater->verify(update, *bytes));
    send_progress(progress, {UpdateProgress::Stage::installing, std::nullopt});

    // Shared ownership lets the task hold the package without copying its bytes.
    auto data = std::make_shared<std::string>(std::move(*bytes));
    auto installed = rt::Runtime::shared().spawn_blocking([updater, data] { return updater->install(*data); }).get();
    if (!installed) return err(installed.error());

    // Set before the restart is requested, in the same order as quit_application.
    ctx.state().quitting.store(true, std::memory_order_relaxed);
    updater->restart(ctx.service<platform::Exit>());
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
