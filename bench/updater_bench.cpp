// Update signature check of a 100 MiB download: our libsodium verifier against the
// minisign command on the same file, key and signature (made with minisign here).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench_images.h"
#include "common/files.h"
#include "platform/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvex;

// The input shared by both benchmarks. Check ready first: when a step failed, only dir is filled.
struct Signed {
    fs::path dir;
    std::string data, pub, sig;
    bool ready = false;
};

// Makes the file, key and signature once per process; a failure is kept too, so both benchmarks
// then skip.
const Signed& signed_file() {
    static const Signed s = [] {
        Signed out;
        out.dir = bench_images::work_dir() / "update";
        fs::create_directories(out.dir);
        // 104857600 bytes, a multiple of 8, so the loop below fills the string to its end. The
        // fixed seed gives the same content on every run.
        std::string data(100u << 20, '\0');
        std::mt19937_64 rng(3);
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(data.data() + i, &v, 8);
        }
        bench_images::write_file(out.dir / "big.bin", std::vector<std::uint8_t>(data.begin(), data.end()));
        const std::string d = bench_images::sh_quote(out.dir.native());
        // Old files go first because minisign won't overwrite an existing key. -W makes a key
        // without a password, so no prompt can stall the run. The && chain turns a failure at any
        // step into a non-zero status.
        const std::string make = "cd " + d + " && rm -f k.pub k.key big.bin.minisig && "
                                 "minisign -G -W -p k.pub -s k.key >/dev/null 2>&1 && "
                                 "minisign -S -s k.key -m big.bin -t file:big.bin >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return out;
        auto pub = files::read_all(out.dir / "k.pub");
        auto sig = files::read_all(out.dir / "big.bin.minisig");
        if (!pub || !sig) return out;
        out.data = std::move(data);
        out.pub = std::move(*pub);
        out.sig = std::move(*sig);
        out.ready = true;
        return out;
    }();
    return s;
}

void BM_verify_update_100MiB(benchmark::State& state) {
    const Signed& s = signed_file();
    if (!s.ready) return state.SkipWithError("minisign could not make the key and signature");
    // Parsed once, outside the timing. The signature goes into each call as text, so whatever
    // reading it takes is timed.
    auto key = platform::parse_minisign_public_key(s.pub);
    if (!key) return state.SkipWithError(key.error().c_str());
    for (auto _ : state) {
        auto ok = platform::verify_minisign(*key, s.sig, s.data);
        if (!ok) state.SkipWithError(ok.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.data.size()));
}
BENCHMARK(BM_verify_update_100MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: `minisign -Vm` as a command (its start-up and file read included).
void BM_minisign_verify_100MiB(benchmark::State& state) {
    const Signed& s = signed_file();
    if (!s.ready) return state.SkipWithError("minisign could not make the key and signature");
    const std::string d = bench_images::sh_quote(s.dir.native());
    // No signature path is given, so minisign looks for big.bin.minisig beside the file. The
    // directory is already quoted, and the shell joins it with the rest into one word.
    const std::string cmd = "minisign -Vm " + d + "/big.bin -p " + d + "/k.pub -q >/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("minisign -V failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.data.size()));
}
BENCHMARK(BM_minisign_verify_100MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
