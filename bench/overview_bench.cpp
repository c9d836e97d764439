// Cost of `overview` without refresh, with 100 installed apps and about 300 running processes, against its
// floor: one process snapshot plus 100 uninstall-entry reads. Also the cost of one snapshot per installed
// row, which is what the rows would cost without sharing one process list. The three are taken in turns in
// one run; counters in milliseconds per overview and the ratios to the floor.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/overview.hpp"
#include "install/installed_app.hpp"
#include "install/running_check.hpp"
#include "platform/linux/stand_in_registry.hpp"
#include "platform/processes.hpp"
#include "support/catalog_samples.hpp"
#include "support/files.hpp"
#include "support/loopback_client.hpp"
#include "support/registry_sandbox.hpp"
#include "support/temporary_directory.hpp"
#include "support/update_server.hpp"

// Passed to posix_spawnp so that the sleepers inherit this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Counts the numeric entries of /proc, one per process, independently of the launcher's own
// process snapshot.
std::size_t process_count() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ++count;
    }
    return count;
}

// Sleeping children that bring the machine to about `target` processes; ended when it goes.
class ProcessCrowd {
public:
    // Counts once and then spawns until the target is reached: 240 running processes give 60
    // sleepers. The first spawn failure stops the loop, leaving fewer.
    explicit ProcessCrowd(std::size_t target) {
        for (std::size_t count = process_count(); count < target; ++count) {
            char sleep[] = "sleep";
            char seconds[] = "600";
            char* argv[] = {sleep, seconds, nullptr};
            pid_t pid = -1;
            if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
            m_children.push_back(pid);
        }
    }
    // Kills all the children before reaping any. The reaping removes their zombies from /proc.
    ~ProcessCrowd() {
        for (const pid_t pid : m_children) ::kill(pid, SIGKILL);
        for (const pid_t pid : m_children) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_children;
};

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void overview_of_100_installed_apps(benchmark::State& state) {
    quorvex::test::RegistrySandbox registry;
    quorvex::test::TemporaryDirectory folder;
    quorvex::test::UpdateServer server;
    std::vector<quorvex::App> apps;
    for (int index = 0; index < 100; ++index) {
        // Ids run from app-1000 to app-1099, so every id has the same length.
        const std::string id = "app-" + std::to_string(1000 + index);
        quorvex::App app = quorvex::test::sample_app(id);
        app.detect = {.uninstallKey = "Key " + id, .processName = id + ".exe"};
        const auto location = folder / "apps" / id;
        // Each app gets its own key under the uninstall path, holding a version, a location and an
        // uninstaller. Write failures are ignored here and would surface as the installed check
        // failing below.
        const std::string key = std::string(quorvex::uninstall_key_path) + "\\" + app.detect.uninstallKey;
        using quorvex::platform::RegistryRoot;
        namespace stand_in = quorvex::platform::stand_in;
        (void)stand_in::write_string_value(RegistryRoot::current_user, key, "DisplayVersion", "1.0.0");
        (void)stand_in::write_string_value(RegistryRoot::current_user, key, "InstallLocation",
                                           location.string());
        (void)stand_in::write_string_value(RegistryRoot::current_user, key, "UninstallString",
                                           (location / "uninstall.exe").string());
        // The program and the uninstaller are created as real files inside each recorded location.
        quorvex::test::write_text_file(location / app.detect.processName, "program");
        quorvex::test::write_text_file(location / "uninstall.exe", "uninstaller");
        apps.push_back(std::move(app));
    }
    // The served catalog is signed with the development key and lists the same 100 apps that were
    // written to the registry.
    server.put_file("stable.json",
                    quorvex::test::development_envelope(quorvex::test::sample_catalog("stable", apps)));
    quorvex::ActionLimits limits;
    limits.http = quorvex::test::loopback_http_settings(server);
    quorvex::AppState app_state(server.base_url(), quorvex::test::development_verification_key(),
                                folder / "data", quorvex::VisibilityPolicy{}, std::nullopt, limits);
    // The crowd is started before the processes counter is read, and it stays alive until the
    // function ends, through every timed round.
    const ProcessCrowd crowd(300);
    state.counters["processes"] = static_cast<double>(process_count());
    // The first call passes true to load the catalog from the server; the timed calls pass false.
    if (!quorvex::overview(app_state, "0.3.0", true)) state.SkipWithError("the first overview failed");

    double overview_ms = 0;
    double floor_ms = 0;
    double per_row_ms = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto answer = quorvex::overview(app_state, "0.3.0", false);
        overview_ms += milliseconds_since(start);
        // Requires all 100 rows and the first one marked installed; otherwise the run is flagged
        // but the timing continues.
        if (!answer || answer->apps.size() != 100 || !answer->apps.front().installed) {
            state.SkipWithError("the overview did not see the installed apps");
        }

        start = Clock::now();
        // The floor: one snapshot walked to its end, plus the 100 uninstall-entry reads.
        if (const auto snapshot = quorvex::platform::take_process_snapshot()) {
            for (auto name = snapshot->first(); name; name = snapshot->next()) benchmark::DoNotOptimize(name);
        }
        for (const auto& app : apps) benchmark::DoNotOptimize(quorvex::read_uninstall_entry(app.detect));
        floor_ms += milliseconds_since(start);

        start = Clock::now();
        // Here each row reads its entry and also calls is_process_running on its own, so every row
        // pays for a process-list walk.
        for (const auto& app : apps) {
            benchmark::DoNotOptimize(quorvex::read_uninstall_entry(app.detect));
            benchmark::DoNotOptimize(quorvex::is_process_running(app.detect.processName));
        }
        per_row_ms += milliseconds_since(start);
    }
    // Each sum becomes a per-overview average; the ratios divide the sums directly. For example,
    // 240 ms of overview against 200 ms of floor gives overview_to_floor 1.2.
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["overview_ms"] = overview_ms / iterations;
    state.counters["floor_ms"] = floor_ms / iterations;
    state.counters["snapshot_per_row_ms"] = per_row_ms / iterations;
    state.counters["overview_to_floor"] = overview_ms / floor_ms;
    state.counters["snapshot_per_row_to_floor"] = per_row_ms / floor_ms;
}
// A fixed 20 iterations, each timing all three measurements in turn.
BENCHMARK(overview_of_100_installed_apps)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
