// Hashing speed of verify_installer on a 1 GiB file against `openssl dgst -sha256` on the same file, in the
// same run, with the peak resident memory before and after hashing. Both read the file from the page cache:
// it is read once before anything is measured.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>

#include "install/install_job.hpp"
#include "support/temporary_directory.hpp"
#include "varied_file.hpp"

namespace {

// The same size that write_varied_file produces, used for the byte counts and the GB/s figures.
constexpr std::uint64_t file_size = quorvex::bench::varied_file_size;

// One instance is shared by every registered run. The best times are minima over all rounds, and
// the peak readings bracket the hashing.
struct Measurements {
    std::filesystem::path file;
    quorvex::Download download;
    // Starts at infinity so that the first measured time always becomes the minimum.
    double best_verify_seconds = std::numeric_limits<double>::infinity();
    double best_openssl_seconds = std::numeric_limits<double>::infinity();
    long peak_kib_before = 0;
    long peak_kib_after = 0;
};

// ru_maxrss is the process's high-water mark, given in KiB on Linux. It never goes down, so the
// reading after hashing includes every earlier peak.
long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The lowercase hex digest that `openssl dgst -sha256` prints, or "" when it fails.
std::string openssl_digest(const std::filesystem::path& path) {
    // With -r, openssl prints the digest followed by a space and the file name; the name is
    // single-quoted for the shell.
    const std::string command = "openssl dgst -sha256 -r '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char buffer[256] = {};
    // Reads at most 255 bytes and keeps only the first 64 characters, the length of a SHA-256 hex
    // digest. If the command prints nothing, the result is "".
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    return std::string(buffer, std::min<std::size_t>(length, 64));
}

// Times each iteration itself with the steady clock so it can keep the best single time across
// rounds, beside what the library reports.
void verify_benchmark(benchmark::State& state, Measurements& measurements) {
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto file = quorvex::verify_installer(measurements.file, measurements.download);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
        if (!file) {
            // The first verification error ends this run and skips it.
            state.SkipWithError(file.error().c_str());
            return;
        }
        measurements.best_verify_seconds = std::min(measurements.best_verify_seconds, seconds.count());
    }
    measurements.peak_kib_after = peak_resident_kib();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
    state.counters["peak_rss_kib_before"] = static_cast<double>(measurements.peak_kib_before);
    state.counters["peak_rss_kib_after"] = static_cast<double>(measurements.peak_kib_after);
}

void openssl_benchmark(benchmark::State& state, Measurements& measurements) {
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const std::string digest = openssl_digest(measurements.file);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
        // The expected digest came from openssl itself in main, so any difference here means the
        // two runs of openssl disagreed.
        if (digest != measurements.download.sha256) {
            state.SkipWithError("openssl dgst gave another digest");
            return;
        }
        measurements.best_openssl_seconds = std::min(measurements.best_openssl_seconds, seconds.count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

}  // namespace

int main(int argument_count, char** arguments) {
    benchmark::Initialize(&argument_count, arguments);
    const quorvex::test::TemporaryDirectory directory;
    Measurements measurements;
    measurements.file = directory / "setup.exe";
    // The byte callback does nothing; only the file on disk is wanted.
    quorvex::bench::write_varied_file(measurements.file, [](std::span<const std::byte>) {});
    // Reading it once puts the whole file in the page cache for both contenders.
    measurements.download = {
        .path = "files/bench/setup.exe", .size = file_size, .sha256 = openssl_digest(measurements.file)};
    // Taken before any hashing run, so the difference from the later reading shows what hashing
    // added to the peak.
    measurements.peak_kib_before = peak_resident_kib();

    // Alternating rounds, so that neither side profits from a quieter moment of the machine.
    for (int round = 0; round < 3; ++round) {
        // Each round registers one verify run and then one openssl run, and they execute in
        // registration order, which gives the alternation. Real time is used because openssl's
        // work happens in a child process and would not show in this process's CPU time.
        benchmark::RegisterBenchmark("verify_installer/1GiB", verify_benchmark, std::ref(measurements))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("openssl_dgst_sha256/1GiB", openssl_benchmark, std::ref(measurements))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The ratio is openssl's best time over verify's best: 0.6 s against 0.5 s gives 1.2, meaning
    // verify_installer was faster.
    std::cout << "best verify_installer: " << measurements.best_verify_seconds << " s ("
              << static_cast<double>(file_size) / measurements.best_verify_seconds / 1e9 << " GB/s)\n"
              << "best openssl dgst:     " << measurements.best_openssl_seconds << " s ("
              << static_cast<double>(file_size) / measurements.best_openssl_seconds / 1e9 << " GB/s)\n"
              << "throughput ratio verify_installer / openssl: "
              << measurements.best_openssl_seconds / measurements.best_verify_seconds << "\n"
              << "peak RSS before hashing: " << measurements.peak_kib_before
              << " KiB, after: " << measurements.peak_kib_after << " KiB\n";
    return 0;
}
