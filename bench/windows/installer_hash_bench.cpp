// Hashing speed of verify_installer through BCrypt on a 1 GiB file, under Wine or Windows. The file is read
// once before anything is measured, so the system's cache serves every run. scripts/bench-windows.sh runs
// this beside the Linux benchmark (OpenSSL and `openssl dgst` on a file of the same size) in one go.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>

#include "install/install_job.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "support/temporary_directory.hpp"
#include "varied_file.hpp"

namespace {

constexpr std::uint64_t file_size = quorvex::bench::varied_file_size;

struct Measurements {
    std::filesystem::path file;
    quorvex::Download download;
    double best_seconds = std::numeric_limits<double>::infinity();
};

// The benchmark file, written while its digest is taken.
std::string write_test_file(const std::filesystem::path& path) {
    auto digest = quorvex::platform::Sha256::create();
    quorvex::bench::write_varied_file(path, [&](std::span<const std::byte> bytes) { digest->update(bytes); });
    return quorvex::platform::lowercase_hex(*digest->finish());
}

void verify_benchmark(benchmark::State& state, Measurements& measurements) {
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto verified = quorvex::verify_installer(measurements.file, measurements.download);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
        if (!verified) state.SkipWithError(verified.error().c_str());
        measurements.best_seconds = std::min(measurements.best_seconds, seconds.count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

}  // namespace

int main(int argc, char** argv) {
    quorvex::test::TemporaryDirectory directory;
    Measurements measurements;
    measurements.file = directory / "setup.exe";
    const std::string digest = write_test_file(measurements.file);
    measurements.download = {.path = "files/bench/setup.exe", .size = file_size, .sha256 = digest};
    (void)quorvex::verify_installer(measurements.file, measurements.download);  // warm the cache

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("verify_installer_bcrypt/1GiB", verify_benchmark, std::ref(measurements))
        ->Iterations(1)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    std::cout << "best verify_installer (BCrypt): " << measurements.best_seconds << " s ("
              << static_cast<double>(file_size) / measurements.best_seconds / 1e9 << " GB/s)\n";
    return 0;
}
