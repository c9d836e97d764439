/*
 * Starts a copy of a given program under a chosen file name, so the running process carries that
 * name, and keeps it running until the object is destroyed. The constructor copies the file into
 * the directory, makes it runnable and starts it with the given arguments. id() and path() expose
 * the process id and the copy's path, and the destructor kills and reaps the process.
 */
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "platform/paths.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn so the child gets the current environment.
extern char** environ;
#endif

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex::test {

// A real child process running a copy of `program` under the file name `name` in `directory`, so that
// the process list shows that name. It is killed and reaped when the object goes.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::filesystem::path& directory,
                   const std::string& name, std::vector<std::string> arguments)
        : m_path(directory / name) {
        // An existing file of that name is replaced.
        std::filesystem::copy_file(program, m_path, std::filesystem::copy_options::overwrite_existing);
#ifdef _WIN32
        std::vector<std::wstring> wide_arguments;
        for (const std::string& argument : arguments)
            wide_arguments.push_back(platform::to_wide(argument).value());
        std::wstring command_line = platform::build_command_line(m_path.wstring(), wide_arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION information{};
        if (!::CreateProcessW(m_path.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &information)) {
            throw std::runtime_error("cannot start " + platform::path_to_utf8(m_path));
        }
        ::CloseHandle(information.hThread);
        m_process.reset(information.hProcess);
        m_id = information.dwProcessId;
#else
        // Replaces the copy's permissions with read, write and execute for the owner only, so it
        // can be run whatever the source's mode.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
        std::vector<char*> argv;
        std::string program_text = m_path.string();
        argv.push_back(program_text.data());
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // glibc's posix_spawn returns only after the child has executed the program.
        if (::posix_spawn(&m_id, program_text.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + program_text);
        }
#endif
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // The child is killed unconditionally, even if it has ended; on Windows the wait is bounded at
    // ten seconds, while waitpid blocks until the child is reaped.
    ~RunningProgram() {
#ifdef _WIN32
        ::TerminateProcess(m_process.get(), 1);
        ::WaitForSingleObject(m_process.get(), 10'000);
#else
        ::kill(m_id, SIGKILL);
        int status = 0;
        ::waitpid(m_id, &status, 0);
#endif
    }

#ifdef _WIN32
    // The system's process id of the child.
    unsigned long id() const {
        return m_id;
    }
#else
    pid_t id() const {
        return m_id;
    }
#endif
    // The copy that runs, at directory/name.
    const std::filesystem::path& path() const {
        return m_path;
    }

private:
    std::filesystem::path m_path;
#ifdef _WIN32
    platform::UniqueHandle m_process;
    unsigned long m_id = 0;
#else
    pid_t m_id = -1;
#endif
};

}  // namespace quorvex::test
