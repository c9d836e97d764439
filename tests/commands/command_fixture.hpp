#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../install/job_fixture.hpp"
#include "commands/app_state.hpp"
#include "commands/host.hpp"
#include "commands/run_time.hpp"
#include "install/installed_app.hpp"
#include "platform/paths.hpp"
#include "platform/registry_writing.hpp"
#include "repository/settings.hpp"
#include "support/catalog_samples.hpp"
#include "support/files.hpp"
#include "support/registry_sandbox.hpp"
#include "support/running_program.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"
#include "support/update_server.hpp"

// Shared by the in-process command tests: a state over a temporary data folder, the loopback update server
// and a registry of the test's own (see JobFixture); an application that runs tasks on the real run time; and
// fake setups that the server serves and that find their plans through the inherited plan folder.
namespace quorvex::test {

using namespace std::chrono_literals;
using platform::path_from_utf8;
using platform::path_to_utf8;

// Held by every name the commands turn into a path: a German umlaut and sharp s, a CJK character and one
// outside the Basic Multilingual Plane, which UTF-16 writes as a surrogate pair.
inline constexpr std::string_view names_outside_ascii = "ü ß 漢 😀";

// One answer as the page would receive it.
struct Answer {
    bool ok = false;
    std::string payload;

    nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    return out << (answer.ok ? "resolved " : "rejected ") << answer.payload;
}

// The failure text, or an empty text on success.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string() : result.error();
}

class RecordingChannel : public ReplyChannel {
public:
    explicit RecordingChannel(std::promise<Answer> promise) : m_promise(std::move(promise)) {}
    void send(bool ok, std::string payload) override { m_promise.set_value(Answer{ok, std::move(payload)}); }

private:
    std::promise<Answer> m_promise;
};

// The application as the commands see it, on the real thread-per-task run time.
class TestApplication : public Application {
public:
    std::string_view package_version() const override { return "0.3.0"; }
    bool request_exit(int code) override {
        {
            const std::lock_guard lock(m_mutex);
            m_exit_code = code;
        }
        m_exit_requested.notify_all();
        return true;
    }
    StateRegistry& states() override { return m_states; }
    void spawn(std::function<void()> task) override { m_run_time.spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override {
        if (drop_blocking_jobs) return;  // as a run time that shuts down drops a job before it runs
        m_run_time.spawn(std::move(job));
    }

    std::optional<int> wait_for_exit_request(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        m_exit_requested.wait_for(lock, limit, [&] { return m_exit_code.has_value(); });
        return m_exit_code;
    }

    std::size_t running_tasks() const { return m_run_time.running(); }

    bool drop_blocking_jobs = false;

private:
    RunTime m_run_time;
    StateRegistry m_states;
    std::mutex m_mutex;
    std::condition_variable m_exit_requested;
    std::optional<int> m_exit_code;
};

class CommandFixture : public JobFixture {
protected:
    CommandFixture() {
        m_environment.set("QUORVEX_FAKE_SETUP_PLANS", path_to_utf8(plans_dir()));
        std::filesystem::create_directories(plans_dir());
    }

    ~CommandFixture() override {
        // Tasks still running refer to the state and the application; let them finish first.
        eventually([&] { return application.running_tasks() == 0; }, 30s);
    }

    // Builds and registers the state; a test may call it again only before the first command.
    AppState& make_state(VisibilityPolicy policy = {}, std::optional<Notice> notice = std::nullopt) {
        ActionLimits limits;
        limits.http.trusted_ca_file = server.ca_file();
        limits.http.connect_limit = 5s;
        limits.http.read_limit = 3s;
        limits.http.request_limit = 5s;
        limits.setups.setup = {.poll_interval = 10ms, .limit = 20s};
        limits.setups.entry_poll_interval = 10ms;
        limits.setups.entry_limit = 5s;
        auto state = std::make_shared<AppState>(server.base_url(), development_verification_key(), data_dir(),
                                                std::move(policy), std::move(notice), limits);
        m_state = state.get();
        application.states().manage(std::move(state));
        return *m_state;
    }
    AppState& state() { return m_state != nullptr ? *m_state : make_state(); }

    // Sends one command through the dispatcher, as the page does.
    std::future<Answer> send(std::string command, nlohmann::json arguments = nlohmann::json::object()) {
        state();
        return send_to(application, std::move(command), std::move(arguments));
    }
    // Sends one command to another application's dispatcher.
    static Answer call_with(Application& target, std::string command,
                            nlohmann::json arguments = nlohmann::json::object()) {
        return answer_of(command, send_to(target, command, std::move(arguments)));
    }
    static std::future<Answer> send_to(Application& target, std::string command, nlohmann::json arguments) {
        std::promise<Answer> promise;
        auto future = promise.get_future();
        Invocation invocation{
            .command = command,
            .arguments = std::move(arguments),
            .window_label = "main",
            .reply = Reply(command, std::make_unique<RecordingChannel>(std::move(promise)))};
        EXPECT_TRUE(dispatch_command(target, invocation)) << command;
        return future;
    }
    Answer call(std::string command, nlohmann::json arguments = nlohmann::json::object()) {
        return answer_of(command, send(command, std::move(arguments)));
    }
    // A command left unanswered fails the test with its name instead of holding it until CTest's limit.
    static Answer answer_of(const std::string& command, std::future<Answer> future) {
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << command << " was not answered within 60 s";
            return Answer{false, "unanswered " + command};
        }
        return future.get();
    }

    // The data folder and the apps' install locations lie in folders whose names hold names_outside_ascii.
    std::filesystem::path data_dir() const {
        return root() / path_from_utf8("Daten " + std::string(names_outside_ascii));
    }
    std::filesystem::path plans_dir() const { return root() / "plans"; }
    std::filesystem::path apps_dir() const {
        return root() / path_from_utf8("Programme " + std::string(names_outside_ascii));
    }
    // The program an app's setup installs as its uninstaller; the catalog's rules keep the main program's
    // name ASCII, nothing keeps this one so.
    static std::string uninstaller_name(const App& app) {
        return app.id + " Deinstallation " + std::string(names_outside_ascii) + ".exe";
    }

    // An app whose setup is a fake setup served by the update server; its process name and uninstall key are
    // unique to this test, so programs and entries of other tests running at the same time never count as it.
    App served_app(const std::string& id, const std::string& version = "1.2.3") {
        App app = sample_app(id);
        app.name = "App " + id;
        app.detect = {.uninstallKey = "Key " + id + " " + m_suffix,
                      .processName = id + "-" + m_suffix + ".exe"};
        registry().delete_at_end(std::string(uninstall_key_path) + "\\" + app.detect.uninstallKey);
        app.release.version = version;
        const std::string setup_name = id + "-setup.exe";
        app.release.file.path = "files/" + id + "/" + version + "/" + setup_name;
        const auto setup = read_text_file(fake_setup_program());
        server.put_file(app.release.file.path, setup);
        app.release.file.size = setup.size();
        app.release.file.sha256 = sha256_hex(server.root() / app.release.file.path);
        return app;
    }

    // The plan of an app's setup: registers the entry with `version`, installs the main program and an
    // uninstaller whose plan removes the entry again.
    void plan_install(const App& app, const std::string& version, std::string_view extra_steps = "") {
        const auto location = apps_dir() / app.id;
        const std::string uninstaller = uninstaller_name(app);
        write_text_file(plans_dir() / (app.id + "-setup.exe.plan"),
                        std::string(extra_steps) + "record=" + path_to_utf8(root() / (app.id + "-setup.args")) +
                            "\nkey=" + app.detect.uninstallKey + "\nvalue=DisplayVersion=" + version +
                            "\nvalue=InstallLocation=" + path_to_utf8(location) +
                            "\nvalue=UninstallString=" + path_to_utf8(location / path_from_utf8(uninstaller)) +
                            "\ncopy_self=" + path_to_utf8(location / app.detect.processName) +
                            "\ncopy_self=" + path_to_utf8(location / path_from_utf8(uninstaller)) + "\n");
        write_text_file(plans_dir() / path_from_utf8(uninstaller + ".plan"),
                        "key=" + app.detect.uninstallKey + "\ndelete_key\n");
    }

    // Writes an uninstall entry with the version and location alone, as the launcher's own setup leaves it.
    void register_entry(const App& app, const std::string& version, const std::filesystem::path& location) {
        const std::string key = std::string(uninstall_key_path) + "\\" + app.detect.uninstallKey;
        using platform::RegistryRoot;
        EXPECT_TRUE(platform::registry_writing::write_string_value(RegistryRoot::current_user, key,
                                                                   "DisplayVersion", version));
        EXPECT_TRUE(platform::registry_writing::write_string_value(RegistryRoot::current_user, key,
                                                                   "InstallLocation", path_to_utf8(location)));
    }

    void publish(const std::vector<App>& apps, std::string_view channel = "stable",
                 std::uint64_t serial = 1) {
        server.put_file(std::string(channel) + ".json",
                        development_envelope(sample_catalog(channel, apps, serial)));
    }

    Settings settings() const { return read_settings(data_dir()).value(); }

    UpdateServer server;
    TestApplication application;

private:
    ScopedEnvironment m_environment;
    AppState* m_state = nullptr;
    std::string m_suffix = random_suffix();
};

}  // namespace quorvex::test
