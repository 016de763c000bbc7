// Matching a command name on the main thread: the 75 names and names that miss.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/command_table.h"

namespace {

void BM_match_command(benchmark::State& state) {
    std::vector<std::string> names;
    if (state.range(0) == 0) {
        for (const auto& c : quorvex::shell::kCommands) names.emplace_back(c.name);
    } else {
        // Unknown names: wrong case, a trailing space, lengths outside the table, one byte off.
        for (const auto& c : quorvex::shell::kCommands) {
            std::string miss(c.name);
            miss.back() ^= 0x20;
            names.push_back(miss);
        }
        names.insert(names.end(), {"quit", "copy_text ", "Get_system_memory", std::string(64, 'x')});
    }
    std::size_t matched = 0;
    for (auto _ : state) {
        for (const auto& n : names) matched += quorvex::shell::match_command(n) >= 0;
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
    state.SetLabel(state.range(0) == 0 ? "75 names" : "unknown names");
}
BENCHMARK(BM_match_command)->Arg(0)->Arg(1);

}  // namespace
