// The running-program check under Wine or Windows: is_process_running for a name that no process has, so
// the whole Toolhelp snapshot is walked. Fake setups that wait are started first, so that the list is not
// just Wine's handful of own processes; the number of processes walked is reported as a counter.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <vector>

#include "install/running_check.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "support/files.hpp"
#include "support/temporary_directory.hpp"

namespace {

constexpr std::size_t padding_processes = 100;

std::size_t count_processes() {
    std::size_t count = 0;
    const auto snapshot = quorvex::platform::take_process_snapshot();
    for (auto name = snapshot->first(); name; name = snapshot->next()) ++count;
    return count;
}

void running_check(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorvex::is_process_running("no-such-program.exe"));
    }
    state.counters["processes"] = static_cast<double>(count_processes());
}

}  // namespace

int main(int argc, char** argv) {
    quorvex::test::TemporaryDirectory directory;
    const auto release = directory / "release";
    const auto program = directory / "waiting.exe";
    std::filesystem::copy_file(std::filesystem::path("Z:" QUORVEX_FAKE_SETUP_PROGRAM).make_preferred(),
                               program);
    quorvex::test::write_text_file(program.string() + ".plan", "wait_for=" + release.string() + "\n");
    std::vector<quorvex::platform::ChildProcess> children;
    for (std::size_t index = 0; index < padding_processes; ++index) {
        if (auto child = quorvex::platform::start_process(program, {})) children.push_back(std::move(*child));
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("is_process_running/full_snapshot", running_check)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();

    quorvex::test::write_text_file(release, "");
    return 0;
}
