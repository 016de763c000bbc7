// Accelerator texts as the interface writes them ("CommandOrControl+Alt+P") and their
// canonical form for the X key grabber ("<Ctrl><Alt>p").
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

struct Accelerator {
    enum Modifier : unsigned { Ctrl = 1, Super = 2, Alt = 4, Shift = 8 };
    unsigned modifiers = 0;
    std::string keysym;  // "p", "7", "F24", "space", "Page_Up" ...

    // Modifiers in the order Ctrl, Super, Alt, Shift, then the key.
    std::string canonical() const;
};

// Tokens split at "+", blanks trimmed, case ignored. Errors: "unknown modifier `X`",
// "unknown key `X`", "no key given", "more than one key: `X`".
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quorvex::platform
