/*
 * Starts a program as a real child process. It gets its own environment block, its standard error
 * goes to a file, and on request it gets the server end of a named pipe whose name it finds in
 * QUORVEX_TEST_CONTROL. request writes one JSON line, then reads until a newline ends an answer
 * and keeps any bytes past it for the next call. All pipe I/O is overlapped and each transfer
 * waits at most 60 s, so a stuck child turns an answer into null instead of hanging the test. The
 * destructor ends a child that is still running.
 */
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/paths.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

// The Windows program as a real child process under Wine, with its standard error in a file and, for the
// tests' program, the control channel of its stand-in engine on a named pipe.
namespace quorvex::test {

using namespace std::chrono_literals;

// Polls condition every 50 ms until it holds or limit has passed. The condition is checked before
// the deadline each time, so one check may fall after the deadline; with limit 0 it is checked
// exactly once.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

class WindowProgram {
public:
    // Starts `program` with the extra environment variables; with `control`, waits until the program has
    // connected to its control pipe.
    WindowProgram(const std::filesystem::path& program, const std::map<std::string, std::string>& extra,
                  const std::filesystem::path& error_file, bool control) {
        // The process id plus a counter that only grows gives each object its own pipe name, even
        // when several test processes run at once.
        static std::atomic<int> counter{0};
        const std::wstring pipe_name = L"\\\\.\\pipe\\quorvex-window-test-" +
                                       std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(++counter);
        std::map<std::wstring, std::wstring> variables;
        // The block is a run of null-ended name=value strings, closed by an empty one. The search
        // for '=' starts at index 1 because Windows keeps hidden entries whose names begin with
        // '='.
        if (wchar_t* block = ::GetEnvironmentStringsW()) {
            for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
                const std::wstring text(entry);
                const std::size_t equals = text.find(L'=', 1);
                if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
            }
            ::FreeEnvironmentStringsW(block);
        }
        // An extra variable replaces an inherited one of the same name; .value() throws when the
        // text gives no wide text.
        for (const auto& [name, value] : extra)
            variables[platform::to_wide(name).value()] = platform::to_wide(value).value();
        if (control) {
            // One instance, duplex and in byte mode. FILE_FLAG_OVERLAPPED lets connect and
            // transfer wait with a limit instead of blocking.
            m_pipe.reset(::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                            0, nullptr));
            if (!m_pipe.valid()) throw std::runtime_error("no control pipe");
            variables[L"QUORVEX_TEST_CONTROL"] = pipe_name;
        }
        std::wstring environment;
        // Each entry ends with a null, and one more null closes the block, as CreateProcessW
        // expects of it.
        for (const auto& [name, value] : variables) environment += name + L"=" + value + L'\0';
        environment += L'\0';

        // The handle is inheritable, and CreateProcessW is called with bInheritHandles TRUE, so
        // the child gets it as its standard error. CREATE_ALWAYS empties a file left by an earlier
        // run.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        platform::UniqueHandle error(::CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                   &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = error.get();
        // The whole command line is the quoted path, so a path with spaces stays one argument.
        std::wstring command_line = L"\"" + program.wstring() + L"\"";
        PROCESS_INFORMATION information{};
        if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                              CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                              &information)) {
            throw std::runtime_error("cannot start " + platform::path_to_utf8(program));
        }
        ::CloseHandle(information.hThread);
        // The process handle is kept for waiting and ending; the thread handle is closed at once
        // because nothing uses it.
        m_process.reset(information.hProcess);
        m_id = information.dwProcessId;
        // Runs only once the process exists, because connect also waits on its handle: a child
        // that dies before it connects does not hold the test for the full minute.
        if (control) connect();
    }
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;
    ~WindowProgram() {
        // A child still running is ended with code 1 and waited for up to 10 s, so it does not
        // outlive the test.
        if (!wait_exit(0ms)) {
            ::TerminateProcess(m_process.get(), 1);
            ::WaitForSingleObject(m_process.get(), 10'000);
        }
    }

    DWORD id() const { return m_id; }
    bool connected() const { return m_connected; }

    // One request, answered by the program; null when the channel is gone.
    nlohmann::json request(const nlohmann::json& message) {
        // Without a connection the pipe is never touched and the answer is null.
        if (!m_connected) return nullptr;
        const std::string line = message.dump() + "\n";
        // transfer takes char* for both directions; a write only reads the bytes, so casting const
        // away changes nothing.
        if (!transfer(true, const_cast<char*>(line.data()), static_cast<DWORD>(line.size()))) return nullptr;
        for (;;) {
            // Bytes left over from an earlier read are used first. A line that does not parse, or
            // an object without "answer", gives null.
            const std::size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                const auto answer = nlohmann::json::parse(m_pending.substr(0, end), nullptr, false);
                m_pending.erase(0, end + 1);
                return answer.is_object() ? answer.value("answer", nlohmann::json()) : nlohmann::json();
            }
            char buffer[65536];
            const DWORD got = transfer(false, buffer, sizeof buffer);
            // 0 means the read failed, timed out or found the pipe closed.
            if (got == 0) return nullptr;
            m_pending.append(buffer, got);
        }
    }

    // The exit code once the process has ended within `limit`.
    std::optional<DWORD> wait_exit(std::chrono::milliseconds limit) {
        // limit goes to the wait as a DWORD of milliseconds, so 0ms only checks whether the
        // process has already ended. The code stays 0 if GetExitCodeProcess cannot read it.
        if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process.get(), &code);
        return code;
    }

private:
    // Waits up to 60 s for the child to open the pipe, or until the child ends.
    // ERROR_PIPE_CONNECTED means the child connected before this call and counts as connected. A
    // timeout, a child that ended or any other error leaves connected() false.
    void connect() {
        OVERLAPPED overlapped{};
        platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.get();
        if (!::ConnectNamedPipe(m_pipe.get(), &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                const HANDLE waits[] = {event.get(), m_process.get()};
                // Only index 0, the connect's event, counts as success; a child that ends first
                // gives WAIT_OBJECT_0 + 1. The pending connect is cancelled before overlapped and
                // event leave the stack.
                if (::WaitForMultipleObjects(2, waits, FALSE, 60'000) != WAIT_OBJECT_0) {
                    ::CancelIo(m_pipe.get());
                    return;
                }
            } else if (error != ERROR_PIPE_CONNECTED) {
                return;
            }
        }
        m_connected = true;
    }

    // One read or write on the pipe, waiting at most 60 s; the bytes moved, 0 on failure.
    DWORD transfer(bool write, char* data, DWORD size) {
        // Each call uses its own manual-reset event. A pending operation is waited for and its
        // byte count comes from GetOverlappedResult. On timeout it is cancelled before overlapped
        // and event go out of scope.
        OVERLAPPED overlapped{};
        platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped.hEvent = event.get();
        DWORD moved = 0;
        const BOOL done = write ? ::WriteFile(m_pipe.get(), data, size, &moved, &overlapped)
                                : ::ReadFile(m_pipe.get(), data, size, &moved, &overlapped);
        if (!done) {
            if (::GetLastError() != ERROR_IO_PENDING) return 0;
            if (::WaitForSingleObject(event.get(), 60'000) != WAIT_OBJECT_0) {
                ::CancelIo(m_pipe.get());
                return 0;
            }
            if (!::GetOverlappedResult(m_pipe.get(), &overlapped, &moved, FALSE)) return 0;
        }
        return moved;
    }

    platform::UniqueHandle m_pipe;
    platform::UniqueHandle m_process;
    DWORD m_id = 0;
    bool m_connected = false;
    std::string m_pending;
};

}  // namespace quorvex::test
