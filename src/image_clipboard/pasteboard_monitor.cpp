/*
 * Watches the pasteboard in one loop and passes new copies on to the results window.
 * poll_pasteboard runs cycle(), which looks at the switches and the change count; examine() then
 * filters by source, reads files before images and hands off through deliver(). The count taken at
 * the start of a cycle is compared again after the slow reads and is the one recorded as handled,
 * so a copy made meanwhile is still seen as new by the next cycle. A changed monitor generation
 * clears the handled count and the baseline.
 */
#include "image_clipboard/pasteboard_monitor.h"

#include <algorithm>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/clock.h"
#include "common/json.h"
#include "image_clipboard/pasteboard_reader.h"
#include "jobs/naming.h"
#include "lib/dropzone_window.h"
#include "lib/handoff_queues.h"
#include "lib/monitor_pause.h"
#include "platform/event_sink.h"
#include "platform/result_addresses.h"
#include "platform/windows.h"

namespace quorvex::image_clipboard {

namespace {

using namespace std::chrono_literals;

// Doubles as the sign that watching is off: poll_pasteboard compares the pause with it, so it must
// differ from the other two pauses.
constexpr auto kOffPeriod = 200ms;
constexpr auto kPeriod = 650ms;
// Makes the loop run the next cycle without sleeping, for a pasteboard that changed under an
// examination.
constexpr auto kAtOnce = 0ms;

constexpr std::string_view kSourceTypes[] = {"org.nspasteboard.source", "com.microsoft.appbundleid"};

constexpr std::string_view kOfficePrefixes[] = {
    "com.microsoft.excel", "com.microsoft.word", "com.microsoft.powerpoint", "com.microsoft.onenote",
    "biff",                "xml spreadsheet",    "onenote internal",
};

// Compared for equality with normalised names, so entries must be lower case, without a path or a
// trailing ".exe" or ".app".
constexpr std::string_view kOfficeNames[] = {
    "word", "excel", "mspub", "winword", "onenote", "outlook", "powerpnt", "msaccess", "powerpoint",
    "microsoft word", "microsoft excel", "microsoft onenote", "microsoft outlook", "microsoft powerpoint",
    "com.microsoft.word", "com.microsoft.excel", "com.microsoft.access", "com.microsoft.onenote",
    "com.microsoft.outlook", "com.microsoft.publisher", "com.microsoft.powerpoint", "com.microsoft.onenote.mac",
};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void strip_all(std::string& s, std::string_view tail) {
    while (ends_with(s, tail)) s.resize(s.size() - tail.size());
}

bool office_name(std::string_view normalised) {
    return std::find(std::begin(kOfficeNames), std::end(kOfficeNames), normalised) != std::end(kOfficeNames);
}

// Compares only the beginning, in lower case, so a target "BIFF12" matches the prefix "biff".
bool office_type(std::string_view target) {
    const std::string lower = jobs::unicode_lower_case(target);
    for (auto prefix : kOfficePrefixes)
        if (lower.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Returns a copy, so the lock is not held while sources are compared. A poisoned lock gives the
// default settings.
shell::ClipboardSourceSettings source_settings(shell::DesktopState& state) {
    auto sources = state.clipboardSources.lock();
    if (sources.poisoned()) return shell::ClipboardSourceSettings{};
    return *sources;
}

}  // namespace

std::optional<std::uint64_t> pasteboard_change_count(platform::Pasteboard* board) {
    if (board == nullptr) return std::nullopt;
    auto count = board->change_count();
    if (!count || *count < 1) return std::nullopt;
    return count;
}

// "C:\Office\WINWORD.EXE" becomes "winword". The order of the two endings matters: "foo.app.exe"
// becomes "foo", but "foo.exe.app" stops at "foo.exe".
std::string normalise_app_name(std::string_view name) {
    std::string_view t = jobs::trim_white_space(name);
    if (const auto slash = t.find_last_of("/\\"); slash != std::string_view::npos) t.remove_prefix(slash + 1);
    std::string out = jobs::unicode_lower_case(t);
    strip_all(out, ".exe");
    strip_all(out, ".app");
    return out;
}

// A failed target listing leaves the targets empty, so no source identifier is looked for and the
// owner process is asked instead.
CopySource find_copy_source(platform::Pasteboard& board) {
    CopySource source;
    if (auto targets = board.targets()) source.targets = std::move(*targets);
    for (auto type : kSourceTypes) {
        if (std::find(source.targets.begin(), source.targets.end(), type) == source.targets.end()) continue;
        auto text = board.contents(type);
        // An identifier that is offered but unreadable or blank does not count; the next one gets
        // its turn.
        if (!text || !*text || jobs::trim_white_space(**text).empty()) continue;
        // Without running-application lookups on this platform, the identifier is the
        // only candidate.
        source.candidates.push_back(std::move(**text));
        return source;
    }
    // The selection owner stands in for the frontmost application.
    if (auto owner = board.owner(); owner && *owner) {
        // Path and name are both kept, and a match on either is enough to exclude the copy.
        if (!(*owner)->exe.empty()) source.candidates.push_back((*owner)->exe);
        if (!(*owner)->name.empty()) source.candidates.push_back((*owner)->name);
    }
    return source;
}

// Candidates and user entries go through the same normalisation, so a full path in the settings
// matches a bare program name. Without candidates, only the Office target test can exclude a copy.
bool source_excluded(const CopySource& source, const shell::ClipboardSourceSettings& settings) {
    std::vector<std::string> names;
    for (const auto& c : source.candidates) names.push_back(normalise_app_name(c));
    if (settings.clipboardExcludeOffice) {
        if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return office_name(n); }))
            return true;
        // Catches Office content by what it offers, even when the copying application could not be
        // named.
        if (std::any_of(source.targets.begin(), source.targets.end(), office_type)) return true;
    }
    for (const auto& entry : settings.clipboardExcludedApps) {
        const std::string e = normalise_app_name(entry);
        // An entry such as "/" normalises to nothing and is skipped, or it would match a candidate
        // that is empty as well.
        if (!e.empty() && std::find(names.begin(), names.end(), e) != names.end()) return true;
    }
    return false;
}

void PasteboardMonitor::reset() {
    baseline_taken_ = false;
    handled_.reset();
}

// Recording a missing count is valid: it marks a pasteboard without a count as handled, which
// differs from nothing being handled yet.
void PasteboardMonitor::record(std::optional<std::uint64_t> count) {
    handled_ = count;
    baseline_taken_ = true;
}

std::optional<std::chrono::milliseconds> PasteboardMonitor::cycle() {
    auto& s = app_.state;
    idle_ = false;
    if (s.quitting.load(std::memory_order_relaxed)) return std::nullopt;
    const bool on = s.clipboardWatcherEnabled.load(std::memory_order_relaxed) &&
                    !s.monitorPaused.load(std::memory_order_relaxed);
    const std::uint64_t generation = s.monitorGeneration.load(std::memory_order_relaxed);
    const std::uint64_t ignore_until = s.ignorePasteboardUntil.load(std::memory_order_relaxed);
    auto* board = app_.platform.find<platform::Pasteboard>();
    // Tested before the on/off state, so a new generation resets the monitor even if watching
    // looks switched on in both cycles. The examination that follows then only takes the baseline.
    if (generation != last_generation_) {
        last_generation_ = generation;
        reset();
        if (!on) return kOffPeriod;
        return examine(pasteboard_change_count(board), generation, ignore_until);
    }
    if (!on) {
        reset();
        return kOffPeriod;
    }
    const auto count = pasteboard_change_count(board);
    // Compares optional with optional: a recorded "no count" equals a count that is still missing,
    // and the cycle goes idle.
    if (handled_ && *handled_ == count) {
        idle_ = true;
        return kPeriod;
    }
    return examine(count, generation, ignore_until);
}

void PasteboardMonitor::wait_while_idle() {
    auto& s = app_.state;
    auto* board = app_.platform.find<platform::Pasteboard>();
    // The condition lists the cases in which cycle() would no longer go idle. Leaving one out
    // could keep the thread asleep through that change.
    shell::wait_for_monitor([&] {
        return s.quitting.load(std::memory_order_relaxed) || !shell::monitor_watching(s) ||
               s.monitorGeneration.load(std::memory_order_relaxed) != last_generation_ || !handled_ ||
               *handled_ != pasteboard_change_count(board);
    });
}

bool PasteboardMonitor::still_current(std::optional<std::uint64_t> count, std::uint64_t generation) {
    auto& s = app_.state;
    return pasteboard_change_count(app_.platform.find<platform::Pasteboard>()) == count &&
           s.monitorGeneration.load(std::memory_order_relaxed) == generation &&
           s.clipboardWatcherEnabled.load(std::memory_order_relaxed) &&
           !s.monitorPaused.load(std::memory_order_relaxed);
}

void PasteboardMonitor::deliver(shell::PendingClipboard item) {
    auto* windows = app_.platform.find<platform::Windows>();
    auto* events = app_.platform.find<platform::EventSink>();
    const std::string_view name = std::holds_alternative<shell::ClipboardImage>(item)     ? kClipboardImageEvent
                                  : std::holds_alternative<shell::ClipboardRefusal>(item) ? kClipboardRefusedEvent
                                                                                          : kClipboardPathsEvent;
    bool queued = false;
    {
        // A floating page still loading would lose the event: the item waits for it instead.
        // Decided under the queue's lock, as the page asks for the queue only once it listens:
        // either it listened before this look, or it finds the item.
        auto pending = app_.state.pendingClipboard.lock();
        // Past this test `events` is not null, which the emits further down rely on.
        if (events == nullptr || !events->listening(shell::kDropzoneLabel, name)) {
            // Replaces an item that is still waiting, so the queue holds just the latest copy.
            if (!pending.poisoned()) *pending = std::move(item);
            queued = true;
        }
    }
    // Runs after the queue's lock is released, because the page of the new window asks for that
    // same queue.
    if (queued) {
        if (windows != nullptr && !windows->exists(shell::kDropzoneLabel)) (void)shell::create_dropzone(app_);
        return;
    }
    if (auto* image = std::get_if<shell::ClipboardImage>(&item)) {
        // The bytes wait at an address for the floating window, the one page that takes them.
        json::Value payload = json::Value::object();
        auto* addresses = app_.platform.find<platform::ResultAddresses>();
        // Without an address store, or when storing fails, the event carries the image bytes
        // themselves.
        if (addresses == nullptr || !shell::set_image_at(payload, *image, *addresses, shell::kDropzoneLabel))
            payload = payload_json(*image);
        (void)events->emit(name, json::write(payload));
    } else if (const auto* refusal = std::get_if<shell::ClipboardRefusal>(&item)) {
        json::Value payload = json::Value::object();
        payload.set("message", refusal->message);
        (void)events->emit(name, json::write(payload));
    } else {
        auto paths = shell::path_list_json(std::get<std::vector<std::string>>(std::move(item)));
        (void)events->emit(name, json::write(paths));
    }
}

// Answers the pause before the next cycle. A return without record() leaves the count unhandled,
// so the same copy is examined again; record() settles it, whether it was handed off or not.
std::chrono::milliseconds PasteboardMonitor::examine(std::optional<std::uint64_t> count, std::uint64_t generation,
                                                     std::uint64_t ignore_until) {
    auto* board = app_.platform.find<platform::Pasteboard>();
    if (board == nullptr) return kPeriod;
    // The copy refused last time is still there: reading it again would only refuse it again.
    if (refused_ && *refused_ == count) {
        record(count);
        return kPeriod;
    }
    // Taken before record() sets the flag. After a reset it is false, so the copy found then is
    // recorded but not handed off.
    const bool may_hand_off = baseline_taken_;
    auto current = [&] { return pasteboard_change_count(board) == count; };

    const CopySource source = find_copy_source(*board);
    if (source_excluded(source, source_settings(app_.state))) {
        // The pasteboard changed during the lookup, so the verdict may belong to an earlier copy;
        // the new one is examined at once.
        if (!current()) return kAtOnce;
        record(count);
        return kPeriod;
    }
    // The same test before the content is read, so that an allowed source is not credited with the
    // content of a later copy.
    if (!current()) return kAtOnce;

    // The time is taken after the content has been read: a copy command that opened its
    // ignore window meanwhile still keeps its own write out.
    auto hand_off = [&](auto&& content) {
        if (!may_hand_off || now_ms() < ignore_until) return;
        std::optional<shell::PendingClipboard> item;
        // Raw pixels are encoded here, after the baseline and ignore window tests, so a copy that
        // is to be skipped costs no PNG encoding. If the conversion fails, nothing is delivered.
        if constexpr (std::is_same_v<std::decay_t<decltype(content)>, ClipboardImageSource>) {
            auto payload = payload_from_image_source(std::move(content));
            if (!payload) return;
            item = std::move(*payload);
        } else {
            item = std::move(content);
        }
        // Reading and encoding take time, in which the user may have copied again, paused or
        // switched off watching; the item is then dropped.
        if (!still_current(count, generation)) return;
        deliver(std::move(*item));
    };

    auto paths = read_pasteboard_file_paths(*board);
    // A failed read is not recorded, so it is tried again after 650 ms.
    if (!paths) return kPeriod;
    if (*paths) {
        // An empty list means files were copied but none is a supported image. It is recorded
        // without a hand-off, and the image formats are not looked at.
        if (!(*paths)->empty()) hand_off(std::move(**paths));
        record(count);
        return kPeriod;
    }
    auto image = read_pasteboard_image_source(*board);
    if (!image && image.error() == kInvalidClipboardImage) {
        // Refused for its size (or empty): the same copy would fail the same way.
        refused_ = count;
        // The refusal passes the same tests as an image: during the ignore window or before the
        // baseline, it is not shown.
        hand_off(shell::ClipboardRefusal{image.error()});
        record(count);
        return kPeriod;
    }
    // Other image errors take the baseline but leave the count unhandled, so the next cycle reads
    // the same copy again.
    if (!image) {
        baseline_taken_ = true;
        return kPeriod;
    }
    if (*image) hand_off(std::move(**image));
    // Also reached when there is no image at all, such as copied text, which is then not read
    // again every cycle.
    record(count);
    return kPeriod;
}

void poll_pasteboard(shell::App& app) {
    auto* board = app.platform.find<platform::Pasteboard>();
    // A pasteboard that tells of its changes spares the idle monitor its polling.
    const bool told = board != nullptr && board->set_change_listener([] { shell::ring_monitor(); });
    PasteboardMonitor monitor(app);
    // Ends when cycle() answers none, which happens once the application is quitting.
    while (auto pause = monitor.cycle()) {
        // Off, a cycle only forgets what it had seen: nothing to do until watching comes on.
        if (*pause == kOffPeriod)
            shell::wait_until_watching(app.state);
        else if (told && monitor.idle())
            monitor.wait_while_idle();
        else if (pause->count() > 0)
            std::this_thread::sleep_for(*pause);
    }
}

}  // namespace quorvex::image_clipboard
