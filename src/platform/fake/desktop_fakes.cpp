// Notifications and the floating window for the harness: each call is printed as one
// line, {"notify":{"title":..,"body":..}}, {"desktop":"show_dropzone","created":..} and
// {"desktop":"resize_dropzone","width":..,"height":..}. {"fake":"dropzone","exists":B}
// says whether the floating window exists before the next show.
#include <atomic>
#include <memory>
#include <string>

#include "common/json.h"
#include "platform/desktop_services.h"
#include "platform/fake/fake_control.h"
#include "platform/notifier.h"

namespace quorvex::platform::fake {
namespace {

class FakeNotifier final : public Notifier {
public:
    explicit FakeNotifier(FakePlatform& fake) : fake_(fake) {}
    Result<void> notify(std::string_view title, std::string_view body) override {
        json::Writer w;
        // Title and body are free text, so they go through the JSON writer, which quotes them; the
        // lines of the floating window hold only numbers and booleans and are joined by hand.
        w.begin_object().key("notify").begin_object().field("title", title).field("body", body).end_object().end_object();
        fake_.output(w.text());
        return {};
    }

private:
    FakePlatform& fake_;
};

class FakeDesktopServices final : public DesktopServices {
public:
    explicit FakeDesktopServices(FakePlatform& fake) : fake_(fake) {}
    Result<bool> show_dropzone() override {
        // exchange sets the flag and returns the old value in one step, so of several threads
        // showing at once only one reports a creation. From false, the first call gives created
        // true and the second false.
        const bool created = !exists.exchange(true);
        fake_.output(std::string("{\"desktop\":\"show_dropzone\",\"created\":") + (created ? "true" : "false") + "}");
        return created;
    }
    void resize_dropzone(std::uint32_t width, std::uint32_t height) override {
        fake_.output("{\"desktop\":\"resize_dropzone\",\"width\":" + std::to_string(width) +
                     ",\"height\":" + std::to_string(height) + "}");
    }
    // Public because dropzone_control sets it directly between shows.
    std::atomic<bool> exists{false};

private:
    FakePlatform& fake_;
};

// Runs for each FakePlatform that is installed, so every platform gets its own pair of services
// writing to its own output.
FakeServiceRegistration services_reg([](FakePlatform& fake, Services& services) {
    services.provide_owned<Notifier>(std::make_shared<FakeNotifier>(fake));
    services.provide_owned<DesktopServices>(std::make_shared<FakeDesktopServices>(fake));
});

Result<void> dropzone_control(HarnessContext& h, const json::Value& line) {
    // The key is required here, with no default as in the window and tray controls.
    const json::Value* exists = line.find("exists");
    if (exists == nullptr || !exists->is_bool()) return err("`exists` must be a boolean");
    // The cast gives null both when no service is found and when another implementation is
    // installed, so one test covers the two cases.
    auto* desktop = dynamic_cast<FakeDesktopServices*>(h.app.platform.find<DesktopServices>());
    if (desktop == nullptr) return err("no fake desktop services");
    desktop->exists.store(exists->as_bool());
    return {};
}

FakeControlRegistration dropzone_reg("dropzone", &dropzone_control);

}  // namespace
}  // namespace quorvex::platform::fake
