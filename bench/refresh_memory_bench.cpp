// Memory of a catalog refresh against a server that sends an endless body: the refresh must stop at
// the size limit, and the process's peak resident memory may grow by less than 2 MiB.
//
// Peak resident memory is the kernel's high-water mark (VmHWM in /proc/self/status). After one
// warm-up refresh (libcurl, TLS and allocator set-up), the mark is reset to the current resident
// size by writing "5" to /proc/self/clear_refs; the counter peak_growth_KiB is the mark after the
// measured refreshes minus the resident size right after the reset.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "catalog/envelope.hpp"
#include "repository/refresh.hpp"
#include "support/catalog_samples.hpp"
#include "memory_readings.hpp"
#include "support/loopback_client.hpp"
#include "support/temporary_directory.hpp"
#include "support/update_server.hpp"

namespace {

using quorvex::bench::reset_peak;
using quorvex::bench::status_kib;

void refresh_against_endless_body(benchmark::State& state) {
    quorvex::test::UpdateServer server;
    server.set_misbehaviour("/stable.json", {.endless = true, .endless_seconds = 120, .piece_size = 65536});
    quorvex::test::TemporaryDirectory data;
    const auto key = quorvex::test::development_verification_key();
    const auto http = quorvex::test::loopback_http_settings(server);
    quorvex::CatalogCacheLock cache;

    const auto refresh = [&] {
        if (!quorvex::refresh_catalog(cache, data.path(), server.base_url(), key, http)) {
            state.SkipWithError("the refresh returned an error");
        }
        const auto guard = cache.lock();
        if (!guard->has_value() || (*guard)->last_error != quorvex::catalog_too_large_message()) {
            state.SkipWithError("the refresh did not stop at the size limit");
        }
    };

    refresh();
    if (!reset_peak()) {
        state.SkipWithError("cannot reset the peak resident memory");
        return;
    }
    const long resident_before = status_kib("VmRSS");
    for (auto _ : state) refresh();
    const long peak_growth = status_kib("VmHWM") - resident_before;

    state.counters["peak_growth_KiB"] = static_cast<double>(peak_growth);
    if (peak_growth >= 2048) state.SkipWithError("peak resident memory grew by 2 MiB or more");
}
BENCHMARK(refresh_against_endless_body)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
