/*
 * Supports GUI tests on POSIX. XServer starts Xvfb, optionally with openbox, and exposes its
 * display. LauncherHome lays out private home, XDG and registry folders and the environment that
 * points at them. Launcher spawns the program as a ChildProcess on that display with that
 * environment, accepts its connection on a Unix control socket, and exchanges newline-terminated
 * JSON with it: answers are matched to requests by id, and event messages are kept in order so
 * tests can wait for them. eventually provides the polling behind the waits.
 */
#include "support/window_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/files.hpp"

extern char** environ;

namespace quorvex::test {

namespace {

// argv[0] is the program itself, and environment replaces the child's whole environment; the
// strings are copied because posix_spawnp takes non-const char pointers. When program contains no
// slash, PATH is searched.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, posix_spawn_file_actions_t* actions) {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = environment;
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_t id = -1;
    if (::posix_spawnp(&id, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    return id;
}

// The first '=' splits each entry, so values may themselves contain '='; entries without one are
// dropped. Overrides win, and the result is sorted by name because it comes from a map.
std::vector<std::string> inherited_environment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides) merged[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
    return out;
}

void stop(pid_t id) {
    // Ids of zero or below are skipped, so the -1 of a process that was never started, or has been
    // stopped, is harmless; SIGKILL followed by a blocking waitpid reaps the child.
    if (id > 0) {
        ::kill(id, SIGKILL);
        int status = 0;
        ::waitpid(id, &status, 0);
    }
}

// Runs xprop through the shell and reports ready only when the first line it prints contains
// "window id", which it prints once a window manager has set the property on the root window.
bool window_manager_ready(const std::string& display) {
    const std::string command = "DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char line[256] = {};
    const bool ready =
        std::fgets(line, sizeof(line), pipe) != nullptr && std::strstr(line, "window id") != nullptr;
    ::pclose(pipe);
    return ready;
}

}  // namespace

// The condition is tested before any pause and once more after the last pause, so a true condition
// returns at once and the final check comes after the deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds pause) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

XServer::XServer(bool window_manager) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With -displayfd 3, Xvfb writes the display number it picked, followed by a newline, to
    // descriptor 3, which the file action points at the pipe's write end; standard output and
    // error go to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    m_server = spawn("Xvfb", {"-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"},
                     inherited_environment({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::string number;
    char c = 0;
    pollfd ready{pipe_ends[0], POLLIN, 0};
    // Each byte waits up to 20 s, and the loop stops on a timeout, end of file or a newline; for
    // example, "1\n" yields the display ":1".
    while (::poll(&ready, 1, 20000) == 1 && ::read(pipe_ends[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(pipe_ends[0]);
    // An empty number covers all of those failures, and also Xvfb exiting without writing, since
    // the parent's write end is already closed.
    if (number.empty()) {
        stop(m_server);
        throw std::runtime_error("Xvfb did not start");
    }
    m_display = ":" + number;
    if (!window_manager) return;
    // Now and then, on a busy machine, openbox never takes the display; a second one started in its place
    // does. Whatever fails here, the servers started so far are stopped: the destructor will not run.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        m_window_manager =
            spawn("openbox", {"--sm-disable"}, inherited_environment({{"DISPLAY", m_display}}), &actions);
        posix_spawn_file_actions_destroy(&actions);
        // Polls xprop every 100 ms for up to 20 s.
        if (eventually([&] { return window_manager_ready(m_display); }, 20s, 100ms)) return;
        stop(m_window_manager);
        // Reset to -1 so that the stop call and the destructor skip the killed window manager.
        m_window_manager = -1;
        std::fprintf(stderr, "openbox did not take display %s (try %d)\n", m_display.c_str(), attempt);
    }
    stop(m_server);
    throw std::runtime_error("openbox did not start");
}

XServer::~XServer() {
    stop(m_window_manager);
    stop(m_server);
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // output is a prefix: standard output goes to output plus ".out" and standard error to ".err",
    // created with mode 0600 and appended to, so runs that share a prefix add to the same files.
    posix_spawn_file_actions_addopen(&actions, 1, (output.string() + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (output.string() + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    m_id = spawn(program.string(), arguments, inherited_environment(environment), &actions);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (!m_end) kill_now();
}

// Returns at once if the end is already recorded; otherwise it sends SIGKILL and waits up to 10 s
// to reap the child and record how it ended.
void ChildProcess::kill_now() {
    if (m_end) return;
    ::kill(m_id, SIGKILL);
    wait(10s);
}

std::optional<ProcessEnd> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (m_end) return m_end;
    // Polls waitpid with WNOHANG every 20 ms. The result is cached in m_end because the process,
    // once reaped, cannot be waited for again; nullopt means it was still running at the limit.
    // exit_code is set only for a normal exit and signal only for death by a signal.
    eventually(
        [&] {
            int status = 0;
            if (::waitpid(m_id, &status, WNOHANG) != m_id) return false;
            ProcessEnd end;
            if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
            m_end = end;
            return true;
        },
        limit, 20ms);
    return m_end;
}

LauncherHome::LauncherHome() {
    for (const char* folder :
         {"home", "data", "config", "cache", "runtime", "registry/HKCU", "registry/HKLM"}) {
        std::filesystem::create_directories(root() / folder);
    }
    // Setting owner_all replaces the whole mode, giving 0700, which the XDG runtime directory
    // requires.
    std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
}

std::filesystem::path LauncherHome::data_dir() const {
    return root() / "data" / "de.quorvex.quorvex";
}

std::filesystem::path LauncherHome::window_state_file() const {
    return root() / "config" / "de.quorvex.quorvex" / ".window-state.json";
}

// Points HOME, the XDG folders and both registry folders into the tree under root(); entries of
// extra override these defaults.
std::map<std::string, std::string> LauncherHome::environment(const std::string& display) const {
    std::map<std::string, std::string> variables{
        {"DISPLAY", display},
        {"HOME", (root() / "home").string()},
        {"XDG_DATA_HOME", (root() / "data").string()},
        {"XDG_CONFIG_HOME", (root() / "config").string()},
        {"XDG_CACHE_HOME", (root() / "cache").string()},
        {"XDG_RUNTIME_DIR", (root() / "runtime").string()},
        {"QUORVEX_REGISTRY_HKCU", (root() / "registry/HKCU").string()},
        {"QUORVEX_REGISTRY_HKLM", (root() / "registry/HKLM").string()},
        {"QUORVEX_TEST_KEY_FILE", QUORVEX_SOURCE_DIR "/config/keys/development.json"},
        {"QUORVEX_TEST_UPDATE_SERVER_URL", "https://127.0.0.1:9"},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
    };
    for (const auto& [name, value] : extra) variables[name] = value;
    return variables;
}

std::filesystem::path Launcher::default_program() {
    return QUORVEX_BINARY_DIR "/src/main/quorvex-with-fixture-pages";
}

std::filesystem::path Launcher::real_page_program() {
    return QUORVEX_BINARY_DIR "/src/main/quorvex-test";
}

Launcher::Launcher(const XServer& server, const LauncherHome& home, std::filesystem::path program) {
    static int counter = 0;
    // The counter numbers launchers within the process, so the second one uses control-2 and
    // launcher-2 and their sockets and logs never clash in a shared home.
    const std::filesystem::path socket_path = home.root() / ("control-" + std::to_string(++counter));
    m_output = home.root() / ("launcher-" + std::to_string(counter));
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps the last byte of sun_path as the terminator even when the path has
    // to be cut short.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 1) != 0) {
        throw std::runtime_error("control socket");
    }
    auto environment = home.environment(server.display());
    environment["QUORVEX_TEST_CONTROL"] = socket_path.string();
    m_process = std::make_unique<ChildProcess>(program, std::vector<std::string>{}, environment, m_output);
    pollfd ready{m_listener, POLLIN, 0};
    // Waits up to 30 s for the program to connect; if it does not, the constructor still returns,
    // and the methods that talk to the program report that no connection exists.
    if (::poll(&ready, 1, 30000) == 1) {
        m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
}

Launcher::~Launcher() {
    // The child is killed and reaped before the sockets are closed.
    m_process.reset();
    if (m_connection >= 0) ::close(m_connection);
    if (m_listener >= 0) ::close(m_listener);
}

std::string Launcher::error_output() const {
    return read_text_file(m_output.string() + ".err");
}

std::string Launcher::diagnostics() const {
    std::string text = "events:";
    for (const auto& event : m_events) {
        text += ' ';
        text += event.dump();
    }
    return text + "\nstandard error:\n" + error_output();
}

// Performs at most one read, waiting no later than deadline. A timeout or a closed peer returns
// false, and a closed connection is also dropped so later calls fail at once.
bool Launcher::read_some(std::chrono::steady_clock::time_point deadline) {
    if (m_connection < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{m_connection, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
    char buffer[65536];
    const ssize_t got = ::read(m_connection, buffer, sizeof(buffer));
    if (got <= 0) {
        ::close(m_connection);
        m_connection = -1;
        return false;
    }
    m_buffer.append(buffer, static_cast<std::size_t>(got));
    // Only complete lines are parsed; for example, with {"id":1}\n{"ev in the buffer, one answer
    // is stored and {"ev stays for the next read. Text that is not valid JSON becomes a discarded
    // value, which has no "event" key and so joins the answers.
    for (std::size_t end; (end = m_buffer.find('\n')) != std::string::npos;) {
        auto message = nlohmann::json::parse(m_buffer.substr(0, end), nullptr, false);
        m_buffer.erase(0, end + 1);
        if (message.contains("event")) {
            m_events.push_back(std::move(message));
        } else {
            m_answers.push_back(std::move(message));
        }
    }
    return true;
}

nlohmann::json Launcher::request(nlohmann::json message, std::chrono::milliseconds limit) {
    // Ids rise for each launcher, so an answer meant for another request stays queued;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Failures come back in the same {"ok",
    // "value"} shape as real answers.
    const int id = m_next_id++;
    message["id"] = id;
    const std::string line = message.dump() + "\n";
    if (m_connection < 0 || ::send(m_connection, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
        return {{"ok", false}, {"value", "no connection"}};
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
            if ((*it)["id"] == id) {
                nlohmann::json answer = std::move(*it);
                m_answers.erase(it);
                return answer;
            }
        }
        if (!read_some(deadline)) return {{"ok", false}, {"value", "no answer"}};
    }
}

nlohmann::json Launcher::eval(const std::string& body) {
    const nlohmann::json answer = request({{"op", "eval"}, {"script", body}});
    // An answer without a true "ok" becomes {"script_error": value}, so callers tell a failed
    // script from its result by that key.
    if (!answer.value("ok", false)) {
        return {{"script_error", answer.value("value", nlohmann::json())}};
    }
    return answer["value"];
}

std::optional<nlohmann::json> Launcher::wait_event(const std::function<bool(const nlohmann::json&)>& matches,
                                                   std::chrono::milliseconds limit, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // from lets a caller skip earlier events, for example by passing the event count taken before
    // an action; checked carries over between reads so each event is tested only once, and a copy
    // of the first match is returned.
    std::size_t checked = from;
    for (;;) {
        for (; checked < m_events.size(); ++checked) {
            if (matches(m_events[checked])) return m_events[checked];
        }
        if (!read_some(deadline)) return std::nullopt;
    }
}

bool Launcher::wait_painted(std::chrono::milliseconds limit) {
    return wait_event(
               [](const nlohmann::json& event) {
                   // A match is a "message" event whose text begins with "painted ".
                   return event.value("event", "") == "message" &&
                          event.value("text", "").starts_with("painted ");
               },
               limit)
        .has_value();
}

}  // namespace quorvex::test
