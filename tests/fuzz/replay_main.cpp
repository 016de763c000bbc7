// Runs committed fuzz inputs through their entry: quorvex-fuzz-replay TARGET FILE|DIR...
// Every file of a directory is one input; the first input that crashes ends the run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace quorvex::fuzz {
namespace {

// The map is a function-local static because registrations run during static initialisation, in no
// fixed order between source files. The first one to arrive builds the map.
std::map<std::string, Entry>& entries() {
    static std::map<std::string, Entry> m;
    return m;
}

}  // namespace

// A second target with the same name would replace the first.
Registration::Registration(const char* name, Entry entry) { entries()[name] = entry; }

}  // namespace quorvex::fuzz

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const auto& entries = quorvex::fuzz::entries();
    // Needs a registered target and at least one path; otherwise the known names are listed and
    // the exit code is 2.
    if (argc < 3 || !entries.count(argv[1])) {
        std::fprintf(stderr, "usage: %s TARGET FILE|DIR...\ntargets:", argv[0]);
        for (const auto& [name, entry] : entries) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const auto entry = entries.at(argv[1]);
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            // Subdirectories are not descended into.
            for (const auto& e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else {
            // A path that does not exist also lands here and is reported when it cannot be opened.
            inputs.emplace_back(argv[i]);
        }
    }
    // Directory order is unspecified, so sorting makes runs repeatable.
    std::sort(inputs.begin(), inputs.end());
    // An empty directory is an error, so that a run which tested nothing does not pass.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Printed before the entry runs, so after a crash the last such line names the input
        // responsible.
        std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), data.size());
        entry(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    std::printf("%zu inputs ran\n", inputs.size());
    return 0;
}
