// Where the upload profile's secret is kept: one item of the user's keyring. The product
// uses the Secret Service through libsecret; tests use the in-memory or failing stores.
//
//     platform::LibsecretStore store;
//     QV_TRY(store.set("p"));
//     auto secret = store.get();   // nullopt: no item yet
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace quorvex::platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // No item: nullopt.
    virtual Result<std::optional<std::string>> get() = 0;
    // Replaces any earlier value.
    virtual Result<void> set(const std::string& secret) = 0;
};

// The item with attributes service "com.quorvex.desktop", account "upload-profile" in the
// default collection. A failure (no session bus, a locked or missing keyring) is the
// library's message.
class LibsecretStore : public SecretStore {
public:
    Result<std::optional<std::string>> get() override;
    Result<void> set(const std::string& secret) override;
};

class MemoryStore : public SecretStore {
public:
    MemoryStore() = default;
    explicit MemoryStore(std::string secret) : item_(std::move(secret)) {}
    Result<std::optional<std::string>> get() override {
        std::lock_guard lock(mu_);
        return item_;
    }
    Result<void> set(const std::string& secret) override {
        std::lock_guard lock(mu_);
        item_ = secret;
        return {};
    }

private:
    std::mutex mu_;
    std::optional<std::string> item_;
};

// Every call fails with `text`.
class FailingStore : public SecretStore {
public:
    explicit FailingStore(std::string text) : text_(std::move(text)) {}
    Result<std::optional<std::string>> get() override { return err(text_); }
    Result<void> set(const std::string&) override { return err(text_); }

private:
    std::string text_;
};

}  // namespace quorvex::platform
