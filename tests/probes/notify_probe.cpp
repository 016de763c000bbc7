// notify-probe TITLE BODY: shows one notification through libnotify and prints "shown"
// or the failure text.
#include <cstdio>

#include "platform/notifier.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: notify-probe TITLE BODY\n");
        return 2;
    }
    quorvex::platform::LibnotifyNotifier notifier;
    auto r = notifier.notify(argv[1], argv[2]);
    std::printf("%s\n", r ? "shown" : r.error().c_str());
    return r ? 0 : 1;
}
