/*
 * Adapts the window layer's callbacks to the application. Events, exit questions, links and the
 * language are forwarded to free functions, while dispatch packs a call with a Responder that
 * turns the CommandResult into the text or error the window layer expects.
 */
#include "lib/window_host.h"

#include <utility>

#include "lib/dispatcher.h"
#include "lib/external_links.h"
#include "lib/lifecycle.h"
#include "lib/profile.h"

namespace quorvex::shell {
namespace {

class AppWindowHost : public platform::WindowHost {
public:
    explicit AppWindowHost(App& app) : app_(app) {}

    void window_event(std::string_view label, const platform::WindowEvent& event) override {
        on_window_event(app_, label, event);
    }
    // The `shell::` prefix is needed: inside the class the plain name finds this member, not the
    // free function.
    bool exit_allowed(std::optional<int> code) override { return shell::exit_allowed(app_, code); }
    bool dispatch(std::string name, std::string args, std::string window,
                  std::function<void(Result<std::string>)> answer) override {
        // Takes `name` before the next statement moves it into the call; swapping the two would
        // pass on a moved-from string.
        Responder responder(name, [answer = std::move(answer)](CommandResult result) {
            answer(result ? Result<std::string>(result->text()) : Result<std::string>(err(result.error())));
        });
        Call call{std::move(name), std::move(args), std::move(window), std::move(responder)};
        if (dispatch_command(app_, call)) return true;
        // Reached when dispatch_command did not take the call; the responder is released and the
        // caller learns of it from the false.
        call.responder.release();
        return false;
    }
    Result<void> open_link(const url::Url& link) override { return open_with_system(link); }
    std::string interface_language() override { return stored_interface_language(); }

private:
    // Not owned: the application must outlive the host.
    App& app_;
};

}  // namespace

std::unique_ptr<platform::WindowHost> make_window_host(App& app) { return std::make_unique<AppWindowHost>(app); }

}  // namespace quorvex::shell
