// Path helpers of the create-cover tool.
#pragma once

#include <optional>
#include <string>

namespace quorvex::mcp {

// outputPath when given, else the source's folder + "{stem}-cover.png".
std::string cover_output_path(const std::optional<std::string>& output_path, const std::string& source);

// Component-wise equality: repeated slashes, "." and a trailing slash ignored; ".." kept.
bool same_path(const std::string& a, const std::string& b);

// The numbered candidate "{stem}-{n}.{ext}" beside `path`.
std::string numbered_path(const std::string& path, unsigned long long n);

}  // namespace quorvex::mcp
