#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quorvex::test {

// A real child process running a copy of `program` under the file name `name` in `directory`, so that
// the process list shows that name. It is killed and reaped when the object goes.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::filesystem::path& directory,
                   const std::string& name, std::vector<std::string> arguments)
        : m_path(directory / name) {
        std::filesystem::copy_file(program, m_path, std::filesystem::copy_options::overwrite_existing);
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
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() {
        ::kill(m_id, SIGKILL);
        int status = 0;
        ::waitpid(m_id, &status, 0);
    }

    pid_t id() const { return m_id; }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    pid_t m_id = -1;
};

}  // namespace quorvex::test
