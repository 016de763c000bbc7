// The platform services of one run, looked up by interface type.
//
// Each interface is a small abstract class in its own header under src/platform/ (for
// example platform/windows.h). The product provides the GTK implementations at start-up,
// the harness and the unit tests provide the fakes of src/platform/fake/:
//
//   services.provide<platform::Windows>(my_windows);     // not owned; must outlive services
//   services.provide_owned<platform::Opener>(std::make_shared<FakeOpener>(log));
//
// Users ask for what they need; a missing service is a programming error that stops the
// process with a clear text:
//
//   auto& windows = services.get<platform::Windows>();
//   if (auto* tray = services.find<platform::Tray>()) { ... }   // optional
//
// Adding an interface needs no change here.
#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace quorvex::platform {

class Services {
public:
    template <typename I>
    void provide(I& impl) {
        slots_[std::type_index(typeid(I))] = std::shared_ptr<void>(std::shared_ptr<void>(), &impl);
    }

    template <typename I>
    void provide_owned(std::shared_ptr<I> impl) {
        slots_[std::type_index(typeid(I))] = std::shared_ptr<void>(impl, impl.get());
    }

    // The implementation as a shared pointer, for work that ends later (it may keep a weak
    // one). Null when missing; a borrowed implementation's pointer owns nothing.
    template <typename I>
    std::shared_ptr<I> find_shared() const {
        auto it = slots_.find(std::type_index(typeid(I)));
        return it == slots_.end() ? nullptr : std::static_pointer_cast<I>(it->second);
    }

    template <typename I>
    I* find() const {
        auto it = slots_.find(std::type_index(typeid(I)));
        return it == slots_.end() ? nullptr : static_cast<I*>(it->second.get());
    }

    template <typename I>
    I& get() const {
        if (I* impl = find<I>()) return *impl;
        missing(typeid(I).name());
    }

private:
    [[noreturn]] static void missing(const char* type_name);
    std::map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace quorvex::platform
