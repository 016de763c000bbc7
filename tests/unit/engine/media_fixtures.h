// Small helpers for tests that build their fixtures with command-line tools.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

// A fresh folder, removed when the object goes.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
        // mkdtemp fills in the X's inside tmpl itself, so the name is copied only after success.
        // On failure path_ stays empty and the destructor removes nothing.
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        // With an error code remove_all reports failure instead of throwing, and a throw leaving a
        // destructor would end the test program.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would name the same folder, and whichever object went first would delete it under the
    // other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The span borrows the text, so the characters must outlive it.
inline std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string quoted(const std::filesystem::path& p) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
    // reopens: it's becomes 'it'\''s'.
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; answers its standard output, or nothing when it failed.
inline bool run(const std::string& command, std::string* output = nullptr) {
    FILE* f = popen(command.c_str(), "r");
    if (!f) return false;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    // pclose waits for the command, and its status is zero only for a normal exit with code 0.
    const int status = pclose(f);
    if (output) *output = std::move(out);
    return status == 0;
}

}  // namespace qvtest
