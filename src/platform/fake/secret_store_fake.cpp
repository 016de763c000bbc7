// The harness's secret store: the user's keyring, as in the product, unless a control line
// switches it to memory or to a store that fails:
//   {"fake":"secret_store","store":"keyring"|"memory"}
//   {"fake":"secret_store","store":"failing","text":"boom"}
#include <memory>
#include <mutex>
#include <string>

#include "platform/fake/fake_control.h"
#include "platform/secret_store.h"

namespace quorvex::platform::fake {
namespace {

// Forwards to whichever store is selected, so code holding the service keeps one object while
// control lines swap what is behind it.
class SwitchableStore : public SecretStore {
public:
    Result<std::optional<std::string>> get() override { return current()->get(); }
    Result<void> set(const std::string& secret) override { return current()->set(secret); }

    void use(std::shared_ptr<SecretStore> store) {
        std::lock_guard lock(mu_);
        store_ = std::move(store);
    }

private:
    // Copies the pointer under the lock and runs the store call outside it. The copy keeps the old
    // store alive if use() swaps it in the middle of a call.
    std::shared_ptr<SecretStore> current() {
        std::lock_guard lock(mu_);
        return store_;
    }
    std::mutex mu_;
    std::shared_ptr<SecretStore> store_ = std::make_shared<LibsecretStore>();
};

// Shares one instance between the registration and the control handler; the pointer is null until
// the registration has run.
std::shared_ptr<SwitchableStore>& installed() {
    static std::shared_ptr<SwitchableStore> store;
    return store;
}

FakeServiceRegistration install([](FakePlatform&, Services& services) {
    installed() = std::make_shared<SwitchableStore>();
    services.provide_owned<SecretStore>(installed());
});

// Each accepted line installs a newly made store object. A line that fails its checks returns
// before use(), so the current store stays in place.
Result<void> secret_store_control(HarnessContext&, const json::Value& line) {
    const json::Value* kind = line.find("store");
    if (kind == nullptr || !kind->is_string()) return err("`store` must be a string");
    if (!installed()) return err("no secret store installed");
    const std::string& k = kind->as_string();
    if (k == "keyring") {
        installed()->use(std::make_shared<LibsecretStore>());
    } else if (k == "memory") {
        installed()->use(std::make_shared<MemoryStore>());
    } else if (k == "failing") {
        const json::Value* text = line.find("text");
        // Only the failing store needs a text, so the other kinds ignore the field.
        if (text == nullptr || !text->is_string()) return err("`text` must be a string");
        installed()->use(std::make_shared<FailingStore>(text->as_string()));
    } else {
        return err("unknown store `" + k + "`");
    }
    return {};
}

FakeControlRegistration control("secret_store", &secret_store_control);

}  // namespace
}  // namespace quorvex::platform::fake
