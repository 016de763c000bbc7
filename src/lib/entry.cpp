#include "lib/entry.h"

namespace quorvex::shell {
int entry(int, char**) { return 1; }
}
