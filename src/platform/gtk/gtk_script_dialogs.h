// The pages' alert, confirm and prompt answered by a dialog of the shell's own, in place of
// the web view's stock one: titled after the calling window, the page's message, buttons in
// the interface's language, and the page's answer being what the user chose.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quorvex::platform::gtk {

// `language` is asked each time a dialog opens ("en", else Chinese).
void answer_script_dialogs(WebKitWebView* view, std::function<std::string()> language);

}  // namespace quorvex::platform::gtk
