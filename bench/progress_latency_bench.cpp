// Latency of `progress`, from the dispatcher's call to the answer, while 16 `overview` calls with refresh
// wait on a server that stalls before its response head (one of them holds the catalog lock, the other 15
// wait for it), against the same measurement with nothing else running. Both are taken in turns in one run.
// Counters: p50 and p99 in microseconds for each, and the ratio of the p99s. The goal: p99 below 10 ms while
// stalled.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/host.hpp"
#include "commands/run_time.hpp"
#include "support/catalog_samples.hpp"
#include "support/loopback_client.hpp"
#include "support/temporary_directory.hpp"
#include "support/update_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class BenchApplication : public quorvex::Application {
public:
    std::string_view package_version() const override { return "0.3.0"; }
    bool request_exit(int) override { return true; }
    quorvex::StateRegistry& states() override { return m_states; }
    void spawn(std::function<void()> task) override { m_run_time.spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { m_run_time.spawn(std::move(job)); }
    std::size_t running() const { return m_run_time.running(); }

private:
    quorvex::RunTime m_run_time;
    quorvex::StateRegistry m_states;
};

class PromiseChannel : public quorvex::ReplyChannel {
public:
    explicit PromiseChannel(std::promise<void> promise) : m_promise(std::move(promise)) {}
    void send(bool, std::string) override { m_promise.set_value(); }

private:
    std::promise<void> m_promise;
};

std::future<void> send(BenchApplication& application, const std::string& command, nlohmann::json arguments) {
    std::promise<void> promise;
    auto future = promise.get_future();
    quorvex::Invocation invocation{
        .command = command,
        .arguments = std::move(arguments),
        .window_label = "main",
        .reply = quorvex::Reply(command, std::make_unique<PromiseChannel>(std::move(promise)))};
    quorvex::dispatch_command(application, invocation);
    return future;
}

// Microseconds of `count` progress calls, one after the other.
std::vector<double> progress_latencies(BenchApplication& application, int count) {
    std::vector<double> latencies;
    for (int index = 0; index < count; ++index) {
        const auto start = Clock::now();
        send(application, "progress", nlohmann::json::object()).wait();
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return latencies;
}

double percentile(std::vector<double> values, double fraction) {
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void progress_while_overviews_wait(benchmark::State& state) {
    quorvex::test::UpdateServer server;
    server.put_file("stable.json", quorvex::test::development_envelope(quorvex::test::sample_catalog()));
    server.set_misbehaviour("/stable.json", {.head_delay_seconds = 1});
    quorvex::test::TemporaryDirectory data;
    BenchApplication application;
    quorvex::ActionLimits limits;
    limits.http = quorvex::test::loopback_http_settings(server, 20s);
    application.states().manage(
        std::make_shared<quorvex::AppState>(server.base_url(), quorvex::test::development_verification_key(),
                                            data.path(), quorvex::VisibilityPolicy{}, std::nullopt, limits));

    std::vector<double> idle;
    std::vector<double> stalled;
    for (auto _ : state) {
        const auto quiet = progress_latencies(application, 500);
        idle.insert(idle.end(), quiet.begin(), quiet.end());

        std::vector<std::future<void>> overviews;
        for (int index = 0; index < 16; ++index) {
            overviews.push_back(send(application, "overview", {{"refresh", true}}));
        }
        std::this_thread::sleep_for(200ms);  // the first refresh waits for the server, the rest for the lock
        const auto busy = progress_latencies(application, 500);
        stalled.insert(stalled.end(), busy.begin(), busy.end());
        if (overviews.front().wait_for(0s) == std::future_status::ready) {
            state.SkipWithError("the overviews did not wait");
        }
        for (auto& overview : overviews) overview.wait();
    }
    state.counters["idle_p50_us"] = percentile(idle, 0.50);
    state.counters["idle_p99_us"] = percentile(idle, 0.99);
    state.counters["stalled_p50_us"] = percentile(stalled, 0.50);
    state.counters["stalled_p99_us"] = percentile(stalled, 0.99);
    state.counters["p99_ratio"] = percentile(stalled, 0.99) / percentile(idle, 0.99);
    if (percentile(stalled, 0.99) >= 10'000) state.SkipWithError("p99 reached 10 ms");
    while (application.running() > 0) std::this_thread::sleep_for(10ms);
}
BENCHMARK(progress_while_overviews_wait)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
