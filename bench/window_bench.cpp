// The window against a bare WebKitGTK program that shows the same fixture page from the same kind of
// custom scheme (bench/bare_webview.cpp), side by side on one private X server:
//   - start-up to the page's first painted frame (median of several cold starts each, and the ratio);
//   - round trip of `progress` from the page to the native side and back, with the window idle;
//   - resident memory of the idle window (the program and its web processes) against the bare one.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "support/window_session.hpp"

namespace quorvex::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::filesystem::path bare_program = QUORVEX_BINARY_DIR "/bench/quorvex-bare-webview";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds from the start of a fresh launcher until its page has painted.
double launcher_start(const XServer& server) {
    LauncherHome home;
    const auto started = Clock::now();
    Launcher launcher(server, home);
    if (!launcher.wait_painted()) return -1;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

bool bare_painted(const std::filesystem::path& output) {
    return read_text_file(output.string() + ".out").find("painted") != std::string::npos;
}

double bare_start(const XServer& server) {
    LauncherHome home;
    const auto started = Clock::now();
    ChildProcess bare(bare_program, {}, home.environment(server.display()), home.root() / "bare");
    if (!eventually([&] { return bare_painted(home.root() / "bare"); }, 30s, 1ms)) return -1;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// Resident memory of a process and its children (the web and network processes), in MiB.
double resident_mib(pid_t root) {
    std::vector<pid_t> tree{root};
    DIR* proc = ::opendir("/proc");
    for (dirent* entry; proc != nullptr && (entry = ::readdir(proc)) != nullptr;) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::istringstream stat(read_text_file("/proc/" + std::to_string(pid) + "/stat"));
        std::string text = stat.str();
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == root) tree.push_back(pid);
    }
    if (proc != nullptr) ::closedir(proc);
    double kib = 0;
    for (const pid_t pid : tree) {
        std::istringstream status(read_text_file("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:")) kib += std::atof(line.c_str() + 6);
        }
    }
    return kib / 1024;
}

void StartupToFirstPaint(benchmark::State& state) {
    XServer server(false);
    std::vector<double> launcher;
    std::vector<double> bare;
    for (auto _ : state) {
        // Alternating, so that the machine's load falls on both alike.
        launcher.push_back(launcher_start(server));
        bare.push_back(bare_start(server));
    }
    state.counters["launcher_ms"] = median(launcher) * 1000;
    state.counters["bare_ms"] = median(bare) * 1000;
    state.counters["ratio"] = median(launcher) / median(bare);
}
BENCHMARK(StartupToFirstPaint)->Iterations(7)->Unit(benchmark::kMillisecond);

void ProgressRoundTrip(benchmark::State& state) {
    XServer server(false);
    LauncherHome home;
    Launcher launcher(server, home);
    if (!launcher.wait_painted()) {
        state.SkipWithError("the page did not paint");
        return;
    }
    std::vector<double> all;
    for (auto _ : state) {
        const nlohmann::json times = launcher.eval(
            "const times = []; for (let i = 0; i < 500; i++) { const t = performance.now();"
            " await window.__QUORVEX_INTERNALS__.invoke('progress'); times.push(performance.now() - t); }"
            " return times;");
        for (const auto& time : times) all.push_back(time.get<double>());
    }
    std::sort(all.begin(), all.end());
    state.counters["p50_ms"] = all[all.size() / 2];
    state.counters["p99_ms"] = all[all.size() * 99 / 100];
    state.counters["max_ms"] = all.back();
}
BENCHMARK(ProgressRoundTrip)->Iterations(4)->Unit(benchmark::kMillisecond);

void IdleResidentMemory(benchmark::State& state) {
    XServer server(false);
    std::vector<double> launcher;
    std::vector<double> bare;
    for (auto _ : state) {
        LauncherHome home;
        Launcher window(server, home);
        ChildProcess plain(bare_program, {}, home.environment(server.display()), home.root() / "bare");
        if (!window.wait_painted() || !eventually([&] { return bare_painted(home.root() / "bare"); }, 30s)) {
            state.SkipWithError("a page did not paint");
            return;
        }
        std::this_thread::sleep_for(2s);
        launcher.push_back(resident_mib(window.process().id()));
        bare.push_back(resident_mib(plain.id()));
    }
    state.counters["launcher_mib"] = median(launcher);
    state.counters["bare_mib"] = median(bare);
    state.counters["ratio"] = median(launcher) / median(bare);
}
BENCHMARK(IdleResidentMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex::test

BENCHMARK_MAIN();
