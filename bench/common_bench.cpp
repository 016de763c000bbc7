// Byte arrays as JSON text, and base64, at the sizes commands see.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/json.h"

namespace {

// Measures speed and memory of turning JSON number arrays into bytes, and the speed of base64 in
// both directions. The three array benchmarks parse the same 32 MiB of pseudo-random bytes written
// out as decimal text, so their figures compare directly. Each builds its text first, then resets
// the kernel's peak counter, notes the resident size and runs. report_memory() then turns the
// difference into counters, so that order matters.
std::string random_bytes(std::size_t n) {
    // The fixed seed gives the same bytes in each run.
    std::mt19937_64 rng(42);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

const std::string& byte_array_text() {
    static const std::string text = [] {
        const std::string bytes = random_bytes(std::size_t{32} << 20);
        std::string t = "[";
        // Room for the longest case, three digits and a comma for each byte plus two brackets, so
        // the string never has to grow. Values of 0 to 255 average about 2.6 digits, so the real
        // text is shorter.
        t.reserve(bytes.size() * 4 + 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i) t += ',';
            t += std::to_string(static_cast<unsigned char>(bytes[i]));
        }
        t += ']';
        return t;
    }();
    return text;
}

// Resident memory now and at its peak, in bytes (from /proc/self/status).
std::pair<double, double> rss_now_and_peak() {
    std::ifstream f("/proc/self/status");
    std::string line;
    double now = 0, peak = 0;
    while (std::getline(f, line)) {
        // The kernel gives these figures in kB: "VmRSS: 204800 kB" becomes 209,715,200 bytes. stod
        // skips the leading blanks and stops at the unit. A field that isn't found stays 0.
        if (line.rfind("VmRSS:", 0) == 0) now = std::stod(line.substr(6)) * 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) * 1024;
    }
    return {now, peak};
}

// Resets the peak so each benchmark measures its own.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Must be called after the loop. The input text already counts in before, so the extra peak is
// what parsing added on top of it.
void report_memory(benchmark::State& state, double before) {
    const auto [now, peak] = rss_now_and_peak();
    (void)now;
    const double text = static_cast<double>(byte_array_text().size());
    state.counters["text_MiB"] = text / (1 << 20);
    state.counters["peak_extra_MiB"] = (peak - before) / (1 << 20);
    // Throughput is in bytes of JSON text, not of decoded data.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * byte_array_text().size()));
}

void BM_read_byte_array(benchmark::State& state) {
    const std::string& text = byte_array_text();
    // Comes after the text is built; otherwise the memory used in building it could set the peak.
    reset_peak_rss();
    const double before = rss_now_and_peak().first;
    for (auto _ : state) {
        auto bytes = quorvex::json::read_byte_array(text);
        if (!bytes) state.SkipWithError(bytes.error().c_str());
        benchmark::DoNotOptimize(bytes->data());
    }
    report_memory(state, before);
}
BENCHMARK(BM_read_byte_array)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same text through a record field, as command arguments arrive.
void BM_read_byte_array_field(benchmark::State& state) {
    // This makes a second full copy of the text. It exists before the baseline is read, so it
    // doesn't count as parsing memory.
    const std::string text = "{\"data\":" + byte_array_text() + "}";
    reset_peak_rss();
    const double before = rss_now_and_peak().first;
    for (auto _ : state) {
        // A new vector each time, so every iteration pays for its own allocation.
        std::vector<std::uint8_t> data;
        auto raw = quorvex::json::Raw::parse(text);
        auto r = quorvex::json::Record(*raw, "Payload").required("data", data).done();
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(data.data());
    }
    report_memory(state, before);
}
BENCHMARK(BM_read_byte_array_field)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: a general DOM parse of the same text.
void BM_read_byte_array_nlohmann(benchmark::State& state) {
    const std::string& text = byte_array_text();
    reset_peak_rss();
    const double before = rss_now_and_peak().first;
    for (auto _ : state) {
        // Makes a JSON value for each of the 33,554,432 numbers, where read_byte_array yields just
        // bytes. Bad text would throw here instead of returning an error.
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j.size());
    }
    report_memory(state, before);
}
BENCHMARK(BM_read_byte_array_nlohmann)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_base64(benchmark::State& state) {
    const std::string bytes = random_bytes(std::size_t{64} << 20);
    const bool decode = state.range(0) == 1;
    // Encoded before timing in both modes, so decoding has its input ready.
    const std::string text = quorvex::base64::encode(bytes);
    for (auto _ : state) {
        if (decode) {
            auto out = quorvex::base64::decode_strict(text);
            if (!out) state.SkipWithError(out.error().c_str());
            benchmark::DoNotOptimize(out->data());
        } else {
            auto out = quorvex::base64::encode(bytes);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetLabel(decode ? "decode" : "encode");
    // Both directions count the 64 MiB of raw bytes, not the base64 text, which is a third longer.
    // That keeps the two rates comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_base64)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
