/*
 * Keeps a clipboard in memory under one mutex. Its contents change in two ways: take() serves the
 * app's own writes and can fail, while replace() plays a copy made by another application. Both
 * finish in raise_count(), which advances the change counter and notifies the listener. Reads of
 * targets, contents, pixels and owner first pass readable(). The second half turns harness control
 * lines into calls on the installed fake.
 */
#include "platform/fake/pasteboard_fake.h"

#include <filesystem>
#include <memory>

#include "common/base64.h"
#include "platform/fake/fake_control.h"

namespace quorvex::platform::fake {

FakePasteboardState FakePasteboard::state() const {
    std::lock_guard lock(mu_);
    return s_;
}

void FakePasteboard::set_available(bool available) {
    std::lock_guard lock(mu_);
    s_.available = available;
}

// Expects the caller to hold the lock and returns with it released, so callers must not touch the
// state afterwards. The listener is copied under the lock and called outside it, which lets it
// read the pasteboard without deadlock.
void FakePasteboard::raise_count(std::unique_lock<std::mutex>& lock) {
    ++s_.change_count;
    auto listener = listener_;
    lock.unlock();
    if (listener) listener();
}

bool FakePasteboard::set_change_listener(std::function<void()> listener) {
    // Replaces the previous listener without calling the new one. A notification already under way
    // may still run the old one, since it works on a copy.
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
    return true;
}

void FakePasteboard::replace(std::optional<PasteboardOwner> owner, std::vector<PasteboardEntry> entries,
                             std::variant<std::monostate, PasteboardPixels, Undecodable> pixels) {
    // Neither availability nor a set failure is consulted here, and the counter rises even when
    // the new contents equal the old.
    std::unique_lock lock(mu_);
    s_.owner = std::move(owner);
    s_.entries = std::move(entries);
    s_.pixels = std::move(pixels);
    raise_count(lock);
}

bool FakePasteboard::available() {
    std::lock_guard lock(mu_);
    return s_.available;
}

Result<void> FakePasteboard::take(std::string entry, std::vector<PasteboardEntry> entries) {
    std::unique_lock lock(mu_);
    // A failure set by the test takes precedence over the unavailable error. Either way the
    // attempt is logged, and contents, owner and counter stay unchanged.
    std::optional<std::string> failure = fake_.failure("clipboard_write");
    if (!failure && !s_.available) failure = std::string(kPasteboardUnsupported);
    if (failure) {
        fake_.log(entry + " failed: " + *failure);
        return err(*failure);
    }
    std::error_code ec;
    // The error_code overload does not throw; if the link cannot be read, the owner gets an empty
    // executable path.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    s_.owner = PasteboardOwner{ec ? std::string() : exe.string(), "quorvex-dispatch"};
    s_.entries = std::move(entries);
    // Pixels from an earlier copy must go, or they would be read back alongside the new entries.
    s_.pixels = std::monostate{};
    // Logged before the listener runs, so anything the listener logs comes after the write that
    // caused it.
    fake_.log(std::move(entry));
    raise_count(lock);
    return {};
}

Result<void> FakePasteboard::write(std::vector<PasteboardEntry> entries) {
    std::string entry = "clipboard write";
    // Only target names are logged, not bytes: text/html and image/png give "clipboard write
    // text/html image/png".
    for (const auto& e : entries) entry += " " + e.target;
    return take(std::move(entry), std::move(entries));
}

Result<void> FakePasteboard::write_text(std::string_view text) {
    return take("clipboard text", {{"text/plain;charset=utf-8", std::string(text)}});
}

std::optional<std::uint64_t> FakePasteboard::change_count() {
    std::lock_guard lock(mu_);
    // Unavailability shows as no count rather than an error, and a set "clipboard_read" failure
    // has no effect here.
    if (!s_.available) return std::nullopt;
    return s_.change_count;
}

// Takes no lock itself: the caller must already hold the mutex, which is not recursive.
Result<void> FakePasteboard::readable() const {
    if (auto failure = fake_.failure("clipboard_read")) return err(*failure);
    if (!s_.available) return err(std::string(kPasteboardUnsupported));
    return {};
}

Result<std::vector<std::string>> FakePasteboard::targets() {
    std::lock_guard lock(mu_);
    QV_TRY(readable());
    std::vector<std::string> out;
    for (const auto& e : s_.entries) out.push_back(e.target);
    return out;
}

Result<std::optional<std::string>> FakePasteboard::contents(std::string_view target) {
    std::lock_guard lock(mu_);
    QV_TRY(readable());
    // The first entry wins if a target occurs twice. A target holding empty bytes returns an empty
    // string, while a missing one returns no value.
    for (const auto& e : s_.entries)
        if (e.target == target) return std::optional<std::string>(e.bytes);
    return std::optional<std::string>();
}

Result<std::optional<PasteboardPixels>> FakePasteboard::pixels() {
    std::lock_guard lock(mu_);
    QV_TRY(readable());
    // Three outcomes: undecodable pixels are an error, stored pixels are returned as a copy, and
    // no pixels is a success without a value.
    if (std::holds_alternative<Undecodable>(s_.pixels)) return err(std::string(kPasteboardNotConverted));
    if (auto* p = std::get_if<PasteboardPixels>(&s_.pixels)) return std::optional<PasteboardPixels>(*p);
    return std::optional<PasteboardPixels>();
}

Result<std::optional<PasteboardOwner>> FakePasteboard::owner() {
    std::lock_guard lock(mu_);
    QV_TRY(readable());
    return s_.owner;
}

namespace {

FakeServiceRegistration pasteboard_reg([](FakePlatform& fake, Services& services) {
    services.provide_owned<Pasteboard>(std::make_shared<FakePasteboard>(fake));
});

Result<std::string> base64_member(const json::Value& v, std::string_view what) {
    const json::Value* b = v.find("base64");
    if (b == nullptr || !b->is_string()) return err(std::string(what) + " needs `base64`");
    auto bytes = base64::decode_strict(b->as_string());
    if (!bytes) return err(std::string(what) + ": " + bytes.error());
    return *bytes;
}

Result<std::vector<PasteboardEntry>> read_targets(const json::Value* v) {
    std::vector<PasteboardEntry> out;
    if (v == nullptr) return out;
    if (!v->is_object()) return err("`targets` must be an object");
    for (const auto& m : v->as_object()) {
        if (!m.value.is_object()) return err("target " + m.key + " must be an object");
        // A string "text" wins over "base64" when both are given; a "text" of another type is
        // ignored and "base64" is then required.
        if (const json::Value* t = m.value.find("text"); t != nullptr && t->is_string()) {
            out.push_back({m.key, t->as_string()});
            continue;
        }
        auto bytes = base64_member(m.value, "target " + m.key);
        if (!bytes) return err(bytes.error());
        out.push_back({m.key, std::move(*bytes)});
    }
    return out;
}

Result<std::optional<PasteboardOwner>> read_owner(const json::Value* v) {
    // A missing owner and a null one both mean that no owner is known.
    if (v == nullptr || v->is_null()) return std::optional<PasteboardOwner>();
    const json::Value* exe = v->is_object() ? v->find("exe") : nullptr;
    const json::Value* name = v->is_object() ? v->find("name") : nullptr;
    if (exe == nullptr || !exe->is_string() || name == nullptr || !name->is_string())
        return err("`owner` must be null or {\"exe\":..,\"name\":..}");
    return std::optional<PasteboardOwner>(PasteboardOwner{exe->as_string(), name->as_string()});
}

Result<std::variant<std::monostate, PasteboardPixels, Undecodable>> read_pixels(const json::Value* v) {
    using Pixels = std::variant<std::monostate, PasteboardPixels, Undecodable>;
    // Only a missing member means no pixels; an explicit null fails the size check below.
    if (v == nullptr) return Pixels{};
    if (v->is_string() && v->as_string() == "undecodable") return Pixels{Undecodable{}};
    const json::Value* w = v->is_object() ? v->find("width") : nullptr;
    const json::Value* h = v->is_object() ? v->find("height") : nullptr;
    auto width = w != nullptr ? w->get_u64() : std::nullopt;
    auto height = h != nullptr ? h->get_u64() : std::nullopt;
    // The upper bound also keeps the size product below from overflowing: 65535 x 65535 x 4 is
    // about 17.2 billion, well within 64 bits.
    if (!width || !height || *width == 0 || *height == 0 || *width > 65535 || *height > 65535)
        return err("`pixels` needs a width and a height from 1 to 65535");
    auto rgba = base64_member(*v, "`pixels`");
    if (!rgba) return err(rgba.error());
    // A 2 x 3 picture must decode to exactly 24 bytes.
    if (rgba->size() != *width * *height * 4) return err("`pixels` must hold width x height x 4 bytes");
    return Pixels{PasteboardPixels{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                                   std::move(*rgba)}};
}

// {"fake":"pasteboard","targets":{T:{"base64":..}|{"text":..},...},"owner":{..}|null,
//  "pixels":{"width":..,"height":..,"base64":RGBA}|"undecodable"}: another application's
// copy. {"fake":"pasteboard","available":B} alone only says whether there is a pasteboard.
Result<void> pasteboard_control(HarnessContext& h, const json::Value& line) {
    auto* board = dynamic_cast<FakePasteboard*>(h.app.platform.find<Pasteboard>());
    if (board == nullptr) return err("no fake pasteboard");
    const json::Value* available = line.find("available");
    if (available != nullptr) {
        if (!available->is_bool()) return err("`available` must be a boolean");
        board->set_available(available->as_bool());
        // Two members are "fake" and "available" alone, so the contents stay. With any further
        // member the line goes on to replace them, and members left out then count as empty.
        if (line.as_object().size() == 2) return {};
    }
    auto targets = read_targets(line.find("targets"));
    if (!targets) return err(targets.error());
    auto owner = read_owner(line.find("owner"));
    if (!owner) return err(owner.error());
    auto pixels = read_pixels(line.find("pixels"));
    if (!pixels) return err(pixels.error());
    // Reached only once targets, owner and pixels have all parsed, so a malformed one leaves the
    // old contents and counter in place.
    board->replace(std::move(*owner), std::move(*targets), std::move(*pixels));
    return {};
}

FakeControlRegistration pasteboard_control_reg("pasteboard", &pasteboard_control);

}  // namespace
}  // namespace quorvex::platform::fake
