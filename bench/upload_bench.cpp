// The per-upload CPU work of the S3 client: the one SHA-256 over a 64 MiB body, and the
// signing itself (which must stay negligible next to it).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "upload/oss.h"
#include "upload/sigv4.h"

namespace {

const std::string& body_64mib() {
    // Filled once, one generator call per byte, before any timed loop starts. The fixed seed makes
    // the body the same on every run.
    static const std::string body = [] {
        std::mt19937_64 rng(7);
        std::string b(std::size_t{64} << 20, '\0');
        for (auto& c : b) c = static_cast<char>(rng());
        return b;
    }();
    return body;
}

void BM_Sha256_64MiB(benchmark::State& state) {
    const std::string& body = body_64mib();
    for (auto _ : state) benchmark::DoNotOptimize(quorvex::upload::sha256_hex(body));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(BM_Sha256_64MiB)->Unit(benchmark::kMillisecond);

void BM_SigV4_Sign(benchmark::State& state) {
    // Prepared outside the loop, payload hash included, so that only the signing is timed. The
    // path is already percent-encoded here, while the OSS call below gets its object name with a
    // plain space.
    quorvex::upload::SigV4Inputs in{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                                    "photos.s3.test:9000", "/quorvex/a%20b.png", "image/png",
                                    quorvex::upload::sha256_hex("x")};
    // A fixed time gives each pass the same input.
    for (auto _ : state) benchmark::DoNotOptimize(quorvex::upload::sigv4_authorization(in, 1714555805));
}
BENCHMARK(BM_SigV4_Sign);

void BM_Oss_Sign(benchmark::State& state) {
    // Formatting the date and building the string to sign are timed along with the signature,
    // unlike in the SigV4 benchmark.
    for (auto _ : state) {
        auto s = quorvex::upload::oss_string_to_sign("image/png", quorvex::upload::rfc1123_date(1714555805),
                                                     "photos", "quorvex/a b.png");
        benchmark::DoNotOptimize(quorvex::upload::oss_signature("secret", s));
    }
}
BENCHMARK(BM_Oss_Sign);

}  // namespace
