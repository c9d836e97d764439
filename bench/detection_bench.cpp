// Detection costs on this machine: is_process_running for a name that no process has (so the whole
// process list is walked), and read_uninstall_entry of an installed app with an uninstaller in a
// temporary stand-in registry. When fewer than 300 processes run, the setup starts sleep processes up
// to that number and kills them at the end. The number of processes walked is reported as a counter.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iostream>
#include <vector>

#include "install/installed_app.hpp"
#include "install/running_check.hpp"
#include "platform/linux/stand_in_registry.hpp"
#include "platform/processes.hpp"
#include "support/registry_sandbox.hpp"
#include "support/temporary_directory.hpp"

// Passed to posix_spawn so that the sleep children inherit this process's environment.
extern char** environ;

namespace {

// The process count the setup pads the machine up to before anything is measured.
constexpr std::size_t wanted_processes = 300;

// Counts processes by walking one snapshot to its end, the same list that the process-name search
// walks.
std::size_t count_processes() {
    std::size_t count = 0;
    const auto snapshot = quorvex::platform::take_process_snapshot();
    for (auto name = snapshot->first(); name; name = snapshot->next()) {
        ++count;
    }
    return count;
}

// Sleep processes that pad the process list, killed and reaped when the object goes.
class SleepingProcesses {
public:
    // Spawns up to count sleepers and stops at the first spawn failure, so fewer may run. Only the
    // children that did start are recorded, and only those are killed later.
    explicit SleepingProcesses(std::size_t count) {
        std::string program = "/bin/sleep";
        std::string seconds = "600";
        // argv needs non-const char pointers; the two local strings provide writable buffers that
        // outlive every spawn in the loop.
        char* argv[] = {program.data(), seconds.data(), nullptr};
        for (std::size_t index = 0; index < count; ++index) {
            pid_t child = -1;
            if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
                break;
            }
            m_children.push_back(child);
        }
    }
    SleepingProcesses(const SleepingProcesses&) = delete;
    SleepingProcesses& operator=(const SleepingProcesses&) = delete;
    // Kills every child first and only then reaps them, so the children do not linger one by one.
    // Reaping also removes the zombies, which would otherwise stay in the process list.
    ~SleepingProcesses() {
        for (const pid_t child : m_children) {
            ::kill(child, SIGKILL);
        }
        for (const pid_t child : m_children) {
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }

private:
    std::vector<pid_t> m_children;
};

void is_process_running_not_found(benchmark::State& state) {
    for (auto _ : state) {
        auto running = quorvex::is_process_running("quorvex-not-running.exe");
        benchmark::DoNotOptimize(running);
        // The only accepted answer is a value that says false; an error or a true result stops the
        // run.
        if (!running || *running) {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    // Counted after the loop, while the padding created in main is still alive, so the counter
    // shows the list size that was actually walked.
    state.counters["processes"] = static_cast<double>(count_processes());
}
BENCHMARK(is_process_running_not_found)->Unit(benchmark::kMicrosecond);

void read_uninstall_entry_installed(benchmark::State& state) {
    const quorvex::test::RegistrySandbox sandbox;
    const quorvex::test::TemporaryDirectory apps;
    const std::filesystem::path folder = apps / "Notes";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Notes.exe") << "program";
    std::ofstream(folder / "uninst.exe") << "uninstaller";
    // The key's last part, "notes", matches the uninstallKey in the Detect below, so the read
    // finds exactly this entry.
    const std::string key = std::string(quorvex::uninstall_key_path) + "\\notes";
    using quorvex::platform::RegistryRoot;
    namespace stand_in = quorvex::platform::stand_in;
    // The uninstaller path is wrapped in double quotes: a folder such as /tmp/x/Notes gives
    // "\"/tmp/x/Notes/uninst.exe\"".
    std::string uninstall_string = "\"";
    uninstall_string += (folder / "uninst.exe").string();
    uninstall_string += '"';
    if (!stand_in::write_string_value(RegistryRoot::current_user, key, "DisplayVersion", "1.2.3") ||
        !stand_in::write_string_value(RegistryRoot::current_user, key, "InstallLocation", folder.string()) ||
        !stand_in::write_string_value(RegistryRoot::current_user, key, "UninstallString", uninstall_string)) {
        state.SkipWithError("cannot write the stand-in registry");
        return;
    }
    const quorvex::Detect detect{.uninstallKey = "notes", .processName = "Notes.exe"};
    for (auto _ : state) {
        auto entry = quorvex::read_uninstall_entry(detect);
        benchmark::DoNotOptimize(entry);
        // The entry counts as read whole only when it exists and names an uninstaller; anything
        // less stops the run.
        if (!entry || !entry->uninstaller) {
            state.SkipWithError("the entry was not read whole");
            break;
        }
    }
}
BENCHMARK(read_uninstall_entry_installed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::size_t running = count_processes();
    // Pads only the shortfall: 120 running processes give 180 sleepers, and 350 give none. The
    // padding lives until main returns, after every benchmark has run.
    const SleepingProcesses padding(running < wanted_processes ? wanted_processes - running : 0);
    std::cout << "processes before padding: " << running << ", while measuring: " << count_processes()
              << '\n';
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
