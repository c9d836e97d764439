// Installer download through `download_installer` against the curl command-line tool: the same 1 GiB file
// from the same loopback HTTPS server, taken in turns within each iteration so that both see the same
// machine load. Counters: each one's throughput, their ratio (ours / curl; the goal is at least 0.9), and the
// growth of the peak resident memory over the resident size before our downloads (the goal is below 2 MiB).
//
// Peak resident memory is the kernel's high-water mark (VmHWM in /proc/self/status), reset to the current
// resident size by writing "5" to /proc/self/clear_refs after one warm-up download. The written file lands in
// the page cache, which is not resident memory of the process.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/download_installer.hpp"
#include "support/loopback_client.hpp"
#include "support/temporary_directory.hpp"
#include "support/update_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t file_size = std::uint64_t{1} << 30;

long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

bool reset_peak() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    return static_cast<bool>(clear_refs.flush());
}

bool run_curl(const std::string& url, const std::filesystem::path& ca, const std::filesystem::path& output) {
    std::vector<std::string> arguments{"curl",      "--silent", "--fail",        "--cacert",
                                       ca.string(), "--output", output.string(), url};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void download_1GiB_against_curl(benchmark::State& state) {
    quorvex::test::UpdateServer server;
    const std::string path = "files/big/1.0.0/big-setup.exe";
    {
        std::filesystem::create_directories(server.root() / "files/big/1.0.0");
        std::ofstream file(server.root() / path, std::ios::binary);
        const std::string block(1 << 20, 'q');
        for (std::uint64_t written = 0; written < file_size; written += block.size()) file << block;
    }
    server.set_misbehaviour("/" + path, {.piece_size = 1 << 20});
    const auto http = quorvex::test::loopback_http_settings(server);
    const quorvex::Download download{.path = path, .size = file_size, .sha256 = ""};
    quorvex::test::TemporaryDirectory target;
    std::uint64_t last_done = 0;
    const quorvex::ProgressReport report = [&](std::string_view, std::uint64_t done) { last_done = done; };

    const auto ours = [&] {
        std::filesystem::remove_all(target / "ours");
        std::filesystem::create_directories(target / "ours");
        const auto start = Clock::now();
        const auto result =
            quorvex::download_installer(server.base_url(), download, target / "ours", report, http);
        const std::chrono::duration<double> seconds = Clock::now() - start;
        if (!result || last_done != file_size) state.SkipWithError("the download failed");
        return seconds.count();
    };
    const auto theirs = [&] {
        std::filesystem::remove(target / "curl.bin");
        const auto start = Clock::now();
        if (!run_curl(server.base_url() + "/" + path, server.ca_file(), target / "curl.bin")) {
            state.SkipWithError("curl failed");
        }
        const std::chrono::duration<double> seconds = Clock::now() - start;
        return seconds.count();
    };

    ours();
    if (!reset_peak()) {
        state.SkipWithError("cannot reset the peak resident memory");
        return;
    }
    const long resident_before = status_kib("VmRSS");
    double our_seconds = 0;
    double curl_seconds = 0;
    for (auto _ : state) {
        our_seconds += ours();
        curl_seconds += theirs();
    }
    const long peak_growth = status_kib("VmHWM") - resident_before;
    const double mebibytes =
        static_cast<double>(file_size) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["ours_MiB_per_s"] = mebibytes / our_seconds;
    state.counters["curl_MiB_per_s"] = mebibytes / curl_seconds;
    state.counters["throughput_ratio"] = curl_seconds / our_seconds;
    state.counters["peak_growth_KiB"] = static_cast<double>(peak_growth);
}
BENCHMARK(download_1GiB_against_curl)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
