// The result addresses of the dispatch harness: the product's own store, and the control
// line {"fake":"fetch","window":W,"url":U} that fetches U as window W's page would, once;
// it prints {"fetched":U,"status":200,"mimeType":..,"base64":..} or {"fetched":U,"status":404}.
#include <memory>
#include <string>

#include "common/base64.h"
#include "platform/fake/fake_control.h"
#include "platform/result_addresses.h"
#include "platform/webview_rules.h"

namespace quorvex::platform::fake {
namespace {

FakeServiceRegistration results_reg([](FakePlatform&, Services& services) {
    services.provide_owned<ResultAddresses>(std::make_shared<ResultAddresses>());
});

Result<void> fetch_control(HarnessContext& h, const json::Value& line) {
    const json::Value* window = line.find("window");
    const json::Value* url = line.find("url");
    if (window == nullptr || !window->is_string()) return err("`window` must be a window label");
    if (url == nullptr || !url->is_string()) return err("`url` must be an address");
    const std::string& address = url->as_string();
    std::optional<ResultAddresses::Held> held;
    if (address.substr(0, kAppOrigin.size()) == kAppOrigin)
        held = h.app.platform.get<ResultAddresses>().take(window->as_string(), address.substr(kAppOrigin.size()));
    json::Writer w;
    w.begin_object().field("fetched", address).field("status", held ? 200 : 404);
    if (held) {
        w.field("mimeType", held->mime)
            .field("base64", base64::encode({reinterpret_cast<const char*>(held->bytes.data()), held->bytes.size()}));
    }
    w.end_object();
    h.fake.output(std::move(w).take());
    return {};
}

FakeControlRegistration fetch_reg("fetch", &fetch_control);

}  // namespace
}  // namespace quorvex::platform::fake
