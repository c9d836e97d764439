/*
 * Runs the headless driver as a child process joined by two pipes and speaks line-based JSON with
 * it. send and write_line put one newline-ended request on the child's standard input. next_line
 * collects output in a buffer and hands out one line at a time, and next_answer and call parse
 * that line as JSON. wait_for_exit records the status once the child is reaped, and the destructor
 * relies on that record: it closes the input first, then kills and reaps the child only if no
 * status was recorded.
 */
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/paths.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#else
// Passed to posix_spawn so the child gets the current environment, including variables a test has
// just set.
extern char** environ;
#endif

namespace quorvex::test {

// The headless driver as a real child process: requests go to its standard input, answers come back one
// line each from its standard output. It inherits the environment (data folder, stand-in registry, plan
// folder). Killed and reaped when the object goes, unless it has ended by itself.
class HeadlessDriver {
public:
#ifdef _WIN32
    HeadlessDriver(const std::filesystem::path& program, std::vector<std::string> arguments) {
        SECURITY_ATTRIBUTES inherited{
            .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
        HANDLE input_read = nullptr;
        HANDLE input_write = nullptr;
        HANDLE output_read = nullptr;
        HANDLE output_write = nullptr;
        if (!::CreatePipe(&input_read, &input_write, &inherited, 0) ||
            !::CreatePipe(&output_read, &output_write, &inherited, 0)) {
            throw std::runtime_error("no pipes");
        }
        // The child's ends live only until the constructor returns; while the parent held the
        // output's write end, reading would never reach the end of the output.
        const platform::UniqueHandle child_input(input_read);
        const platform::UniqueHandle child_output(output_write);
        // A child holding a copy of the input's write end would never see its input end when
        // close_input runs, hence the inheritance flag is cleared on these two below.
        m_input.reset(input_write);
        m_output.reset(output_read);
        // Only the child's ends are inherited.
        ::SetHandleInformation(m_input.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(m_output.get(), HANDLE_FLAG_INHERIT, 0);

        std::vector<std::wstring> wide_arguments;
        for (const std::string& argument : arguments)
            wide_arguments.push_back(platform::to_wide(argument).value());
        std::wstring command_line = platform::build_command_line(program.wstring(), wide_arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_input.get();
        startup.hStdOutput = child_output.get();
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION information{};
        if (!::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                              nullptr, nullptr, &startup, &information)) {
            throw std::runtime_error("cannot start " + platform::path_to_utf8(program));
        }
        ::CloseHandle(information.hThread);
        m_process.reset(information.hProcess);
    }
    HeadlessDriver(const HeadlessDriver&) = delete;
    HeadlessDriver& operator=(const HeadlessDriver&) = delete;
    ~HeadlessDriver() {
        close_input();
        // m_status is set only by wait_for_exit, so a child that ended but was never waited for is
        // still terminated, which does nothing to an ended process, and then waited on for up to
        // ten seconds.
        if (!m_status) {
            ::TerminateProcess(m_process.get(), 1);
            ::WaitForSingleObject(m_process.get(), 10'000);
        }
    }
#else
    HeadlessDriver(const std::filesystem::path& program, std::vector<std::string> arguments) {
        int input[2];
        int output[2];
        // O_CLOEXEC keeps all four pipe ends out of the program the child runs; the dup2 copies
        // onto descriptors 0 and 1 do not carry the flag, so those two are what the child
        // inherits.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<std::string> all{program.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // posix_spawn takes the path as given, with no PATH search, and argv[0] is that same path.
        const int started = ::posix_spawn(&m_pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // The child's ends were closed just above, so once the child exits, reads of m_output
        // reach end of file.
        m_input = input[1];
        m_output = output[0];
        if (started != 0) throw std::runtime_error("cannot start " + all[0]);
    }
    HeadlessDriver(const HeadlessDriver&) = delete;
    HeadlessDriver& operator=(const HeadlessDriver&) = delete;
    ~HeadlessDriver() {
        close_input();
        ::close(m_output);
        // Only a child not yet reaped by wait_for_exit is killed; waitpid then reaps it so no
        // zombie is left.
        if (!m_status) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

#endif

    void send(int seq, const std::string& command,
              const nlohmann::json& arguments = nlohmann::json::object()) {
        // dump() without indentation puts the whole object on one line, with newlines inside
        // strings escaped, so one request is one line; send(3, "list") writes
        // {"arguments":{},"command":"list","seq":3}.
        write_line(nlohmann::json{{"seq", seq}, {"command", command}, {"arguments", arguments}}.dump());
    }
    void write_line(const std::string& line) {
        const std::string text = line + "\n";
#ifdef _WIN32
        DWORD written = 0;
        if (!::WriteFile(m_input.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size()) {
            throw std::runtime_error("cannot write to the driver");
        }
#else
        if (::write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot write to the driver");
        }
#endif
    }
    void close_input() {
#ifdef _WIN32
        m_input.reset();
#else
        // Setting -1 lets the destructor call this again after a test has already closed the
        // input.
        if (m_input >= 0) ::close(m_input);
        m_input = -1;
#endif
    }

    // The next answer line, or nothing when none came within `limit` or the output ended.
    std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Buffered lines are handed out first, so a read that brought "a\nb" returns "a" now
            // and keeps "b" until the rest of its line arrives.
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
#ifdef _WIN32
            // An anonymous pipe cannot be waited on: look every few milliseconds.
            DWORD available = 0;
            // PeekNamedPipe fails once every write end is closed, which ends the output.
            if (!::PeekNamedPipe(m_output.get(), nullptr, 0, nullptr, &available, nullptr))
                return std::nullopt;
            if (available == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            char chunk[65536];
            DWORD count = 0;
            if (!::ReadFile(m_output.get(), chunk, sizeof chunk, &count, nullptr) || count == 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, count);
#else
            pollfd descriptor{.fd = m_output, .events = POLLIN, .revents = 0};
            // A timeout or an interrupted poll goes round the loop again; the deadline check above
            // ends it.
            if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t count = ::read(m_output, chunk, sizeof chunk);
            // A read of zero means every write end has closed: the child has ended or closed its
            // output.
            if (count <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(count));
#endif
        }
    }
    nlohmann::json next_answer(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto line = next_line(limit);
        // With no line the answer is a null JSON value; a line that is not JSON makes parse throw.
        return line ? nlohmann::json::parse(*line) : nlohmann::json();
    }
    // Sends one request and returns its answer; no other request may be pending.
    nlohmann::json call(int seq, const std::string& command,
                        const nlohmann::json& arguments = nlohmann::json::object()) {
        // The answer is matched by position, not by seq: whatever line comes next is returned.
        send(seq, command, arguments);
        return next_answer();
    }

    // The exit code once the process has ended, or nothing when it still runs after `limit`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
#ifdef _WIN32
        if (!m_status) {
            if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
                return std::nullopt;
            }
            DWORD code = 0;
            ::GetExitCodeProcess(m_process.get(), &code);
            m_status = static_cast<int>(code);
        }
        return *m_status;
#else
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_status) {
            int status = 0;
            // WNOHANG returns at once; polling every 5 ms keeps the wait bounded by the deadline.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            ::usleep(5000);
        }
        // The raw wait status is kept; a child ended by a signal reports -1 rather than an exit
        // code.
        return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
#endif
    }

private:
#ifdef _WIN32
    platform::UniqueHandle m_process;
    platform::UniqueHandle m_input;
    platform::UniqueHandle m_output;
#else
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
#endif
    std::string m_buffer;
    // Set once the child has been reaped: the exit code on Windows, the raw waitpid status
    // elsewhere; the destructor kills only while it is empty.
    std::optional<int> m_status;
};

}  // namespace quorvex::test
