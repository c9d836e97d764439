#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temporary_directory.hpp"

// The real launcher in a real window: a private X server (Xvfb, on a display number of its own),
// optionally a window manager, and the program under test started with a private home, data folders
// and registry. The program's test-build control channel lets a test run JavaScript in the view,
// read the window's state and see the events of the page.
namespace quorvex::test {

using namespace std::chrono_literals;

// One X server for one test; with `window_manager`, openbox runs on it too (maximise and focus).
class XServer {
public:
    explicit XServer(bool window_manager);
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer();

    const std::string& display() const { return m_display; }

private:
    std::string m_display;
    pid_t m_server = -1;
    pid_t m_window_manager = -1;
};

// The result of a finished process: its exit code, or the signal that ended it.
struct ProcessEnd {
    std::optional<int> exit_code;
    std::optional<int> signal;
};

// A process started with a given environment and its output collected in files.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& output);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t id() const { return m_id; }
    // Waits for the end; nothing when the limit passes first.
    std::optional<ProcessEnd> wait(std::chrono::milliseconds limit);
    void kill_now();

private:
    pid_t m_id = -1;
    std::optional<ProcessEnd> m_end;
};

// The folders and variables one launcher (and any second start of it) runs with.
class LauncherHome {
public:
    LauncherHome();
    const std::filesystem::path& root() const { return m_directory.path(); }
    std::filesystem::path data_dir() const;           // the application data folder
    std::filesystem::path window_state_file() const;  // in the roaming (config) folder
    std::map<std::string, std::string> environment(const std::string& display) const;
    // Variables for every start, e.g. the update server's address.
    std::map<std::string, std::string> extra;

private:
    TemporaryDirectory m_directory;
};

class Launcher {
public:
    // Starts `program` (the launcher with fixture pages unless told otherwise) and waits until it
    // has connected its control channel.
    Launcher(const XServer& server, const LauncherHome& home,
             std::filesystem::path program = default_program());
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;
    ~Launcher();

    static std::filesystem::path default_program();
    static std::filesystem::path real_page_program();

    // Sends one request and waits for its answer ({"ok":…, "value":…}).
    nlohmann::json request(nlohmann::json request, std::chrono::milliseconds limit = 20s);
    // Runs an async function body in the page and returns what it returns (awaited).
    nlohmann::json eval(const std::string& body);
    nlohmann::json window_facts() { return request({{"op", "window"}})["value"]; }

    // Waits for an event that `matches`, among those received from the `from`th on.
    std::optional<nlohmann::json> wait_event(const std::function<bool(const nlohmann::json&)>& matches,
                                             std::chrono::milliseconds limit = 30s, std::size_t from = 0);
    std::size_t event_count() const { return m_events.size(); }
    // Waits until the page (the start page unless told otherwise) has painted its first frame. A cold
    // WebKit start on a loaded machine took over 30 s, so the default is generous.
    bool wait_painted(std::chrono::milliseconds limit = 60s);

    std::optional<ProcessEnd> wait_exit(std::chrono::milliseconds limit) { return m_process->wait(limit); }
    ChildProcess& process() { return *m_process; }
    std::string error_output() const;
    // What the program reported so far and wrote to standard error, for failure messages.
    std::string diagnostics() const;

private:
    bool read_some(std::chrono::steady_clock::time_point deadline);

    std::filesystem::path m_output;
    int m_listener = -1;
    int m_connection = -1;
    std::string m_buffer;
    std::vector<nlohmann::json> m_events;
    std::vector<nlohmann::json> m_answers;
    int m_next_id = 1;
    std::unique_ptr<ChildProcess> m_process;
};

// Polls `condition` until it holds or the limit passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds pause = 50ms);

}  // namespace quorvex::test
