/*
 * Shows one notification per call through libnotify, with callers taking turns, and turns a
 * failure at any step into an error text.
 */
#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "platform/notifier.h"

namespace quorvex::platform {

Result<void> LibnotifyNotifier::notify(std::string_view title, std::string_view body) {
    // libnotify keeps process-wide state and is not made for concurrent callers.
    static std::mutex mu;
    std::lock_guard hold(mu);
    // Runs once, under the lock; later calls reuse the outcome, a failure included.
    static const bool ready = notify_init("Quorvex");
    if (!ready) return err("notify_init failed");
    // A string_view need not end in a null byte, which the C calls rely on.
    const std::string t(title), b(body);
    NotifyNotification* n = notify_notification_new(t.c_str(), b.c_str(), nullptr);
    if (n == nullptr) return err("notify_notification_new failed");
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
        std::string text = error != nullptr && error->message != nullptr ? error->message : "notification not shown";
        if (error != nullptr) g_error_free(error);
        return err(std::move(text));
    }
    return {};
}

}  // namespace quorvex::platform
