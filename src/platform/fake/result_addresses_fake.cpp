// The result addresses of the dispatch harness: the product's own store, and the control
// line {"fake":"fetch","window":W,"url":U} that fetches U as window W's page would, once;
// it prints {"fetched":U,"status":200,"mimeType":..,"base64":..} or {"fetched":U,"status":404}.
#include <memory>
#include <string>

#include "common/base64.h"
#include "common/files.h"
#include "platform/fake/fake_control.h"
#include "platform/result_addresses.h"
#include "platform/webview_rules.h"

namespace quorvex::platform::fake {
namespace {

FakeServiceRegistration results_reg([](FakePlatform&, Services& services) {
    services.provide_owned<ResultAddresses>(std::make_shared<ResultAddresses>());
    services.provide_owned<SentBytes>(std::make_shared<SentBytes>());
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

// {"fake":"send","window":W,"path":P}: the file at P sent as window W's page sends bytes
// (a POST body of their own); prints {"sent":address} or {"sent":null,"error":text}.
Result<void> send_control(HarnessContext& h, const json::Value& line) {
    const json::Value* window = line.find("window");
    const json::Value* path = line.find("path");
    if (window == nullptr || !window->is_string()) return err("`window` must be a window label");
    if (path == nullptr || !path->is_string()) return err("`path` must be a file path");
    json::Writer w;
    w.begin_object();
    auto bytes = files::read_file_bytes_within(path->as_string(), kMaxSentBytes, "too large");
    auto address = bytes ? h.app.platform.get<SentBytes>().publish(window->as_string(), std::move(*bytes),
                                                                   "application/octet-stream")
                         : Result<std::string>(err(bytes.error()));
    if (address)
        w.field("sent", *address);
    else
        w.key("sent").null().field("error", address.error());
    w.end_object();
    h.fake.output(std::move(w).take());
    return {};
}

FakeControlRegistration fetch_reg("fetch", &fetch_control);
FakeControlRegistration send_reg("send", &send_control);

}  // namespace
}  // namespace quorvex::platform::fake
