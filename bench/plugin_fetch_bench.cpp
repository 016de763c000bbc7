// Plugin page fetch over loopback: an 8 MiB page next to `curl -o /dev/null` of the same
// URL, and an endless chunked page that must stop after about 8 MiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../tests/unit/support/loopback_server.h"
#include "lib/external_links.h"

namespace {

using quorvex::test::LoopbackServer;

// Sends any path other than /endless the fixed page, which is filled once and shared by all
// requests.
void serve(const std::string& head, const LoopbackServer::Send& send) {
    static const std::string page(quorvex::shell::kPluginPageLimit, 'a');
    if (head.rfind("GET /endless", 0) == 0) {
        send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        // The chunk size line is hexadecimal: 10000 stands for 65536, the length of the body built
        // from 0x10000, so the two must change together.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
        // Ends after 1 GiB, or 16384 chunks, so the handler finishes even if the reader never
        // stops. A failed send ends it sooner.
        for (std::size_t sent = 0; sent < (std::size_t(1) << 30); sent += 0x10000)
            if (!send(chunk)) return;
        send("0\r\n\r\n");
        return;
    }
    send(quorvex::test::http_answer(200, page));
}

void BM_FetchPluginPage8MiB(benchmark::State& state) {
    LoopbackServer server(serve);
    for (auto _ : state) {
        auto page = quorvex::shell::fetch_plugin_page(server.url("/page"));
        if (!page) state.SkipWithError(page.error().c_str());
        benchmark::DoNotOptimize(page);
    }
    // Counts kPluginPageLimit bytes per pass, which holds because the page is exactly that long.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(quorvex::shell::kPluginPageLimit));
}
BENCHMARK(BM_FetchPluginPage8MiB)->Unit(benchmark::kMillisecond);

void BM_CurlCommand8MiB(benchmark::State& state) {
    LoopbackServer server(serve);
    // The noproxy option keeps a proxy set in the environment out of a loopback request.
    const std::string cmd = "curl -s --noproxy '*' -o /dev/null " + server.url("/page");
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(quorvex::shell::kPluginPageLimit));
}
BENCHMARK(BM_CurlCommand8MiB)->Unit(benchmark::kMillisecond);

void BM_EndlessChunkedPageStops(benchmark::State& state) {
    LoopbackServer server(serve);
    for (auto _ : state) {
        auto page = quorvex::shell::fetch_plugin_page(server.url("/endless"));
        // Success is the error case here: the body runs far past the limit, so an accepted page
        // means the limit did not stop it.
        if (page.ok()) state.SkipWithError("an endless page was accepted");
    }
}
BENCHMARK(BM_EndlessChunkedPageStops)->Unit(benchmark::kMillisecond);

}  // namespace
