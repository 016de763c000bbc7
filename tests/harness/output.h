// Standard output of the dispatch harness: one JSON line at a time, from any thread.
#pragma once

#include <string>

namespace quorvex::harness {

void print_line(const std::string& line);

}  // namespace quorvex::harness
