#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/unique_fd.hpp"

extern char** environ;

namespace quorvex::platform {

namespace {

void write_error_and_exit(int pipe_descriptor, int error_number) {
    // Only async-signal-safe calls are allowed between fork and exec in a program with threads.
    ssize_t ignored = ::write(pipe_descriptor, &error_number, sizeof error_number);
    (void)ignored;
    ::_exit(127);
}

// Marks every descriptor above the standard streams close-on-exec, so that the program gets standard input,
// output and error and nothing else of the launcher: libcurl, for one, makes its sockets without that mark,
// and a refresh that runs at the same time must not hand its connection on. Marked rather than closed, so
// that the error pipe and the program's own file stay usable until the exec. Runs in the child after fork.
void keep_only_standard_streams() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // Kernels before 5.11 lack the call or the flag: each descriptor up to the limit by hand.
    struct rlimit limit = {};
    const rlim_t highest =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t descriptor = 3; descriptor < highest; ++descriptor) {
        const int flags = ::fcntl(static_cast<int>(descriptor), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(static_cast<int>(descriptor), F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

// A script ("#!") started from its open file is read by its interpreter through /dev/fd/N, so that one
// descriptor must survive the exec; a binary needs none.
bool is_script(int descriptor) {
    char start[2] = {};
    ssize_t count = 0;
    do {
        count = ::pread(descriptor, start, sizeof start, 0);
    } while (count < 0 && errno == EINTR);
    return count == 2 && start[0] == '#' && start[1] == '!';
}

std::int32_t exit_code_from_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return -1;
}

// Exactly one of `program` (run by path) or `program_descriptor` (run from the open file) is used.
std::expected<std::int64_t, std::string> spawn(const std::filesystem::path& program, int program_descriptor,
                                               const ProcessOptions& options) {
    std::vector<std::string> argument_storage;
    argument_storage.reserve(options.arguments.size() + 1);
    argument_storage.push_back(program.string());
    argument_storage.insert(argument_storage.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argument_pointers;
    for (std::string& argument : argument_storage) {
        argument_pointers.push_back(argument.data());
    }
    argument_pointers.push_back(nullptr);
    const std::string working_directory =
        options.working_directory ? options.working_directory->string() : std::string();
    const bool keep_program_descriptor = program_descriptor >= 0 && is_script(program_descriptor);

    int pipe_descriptors[2];
    if (::pipe2(pipe_descriptors, O_CLOEXEC) != 0) {
        return std::unexpected(system_error_text(errno));
    }
    UniqueFd read_end(pipe_descriptors[0]);
    UniqueFd write_end(pipe_descriptors[1]);

    const pid_t child = ::fork();
    if (child < 0) {
        return std::unexpected(system_error_text(errno));
    }
    if (child == 0) {
        // The child starts with no blocked signals and no ignored ones, as a freshly started program would;
        // the launcher's own choices (an ignored SIGPIPE, say) are not passed on.
        sigset_t empty_set;
        sigemptyset(&empty_set);
        sigprocmask(SIG_SETMASK, &empty_set, nullptr);
        struct sigaction default_action = {};
        default_action.sa_handler = SIG_DFL;
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            sigaction(signal_number, &default_action, nullptr);
        }
        if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) {
            write_error_and_exit(write_end.get(), errno);
        }
        keep_only_standard_streams();
        if (keep_program_descriptor && ::fcntl(program_descriptor, F_SETFD, 0) != 0) {
            write_error_and_exit(write_end.get(), errno);
        }
        if (program_descriptor >= 0) {
            ::syscall(SYS_execveat, program_descriptor, "", argument_pointers.data(), environ, AT_EMPTY_PATH);
        } else {
            ::execve(argument_pointers[0], argument_pointers.data(), environ);
        }
        write_error_and_exit(write_end.get(), errno);
    }

    write_end.reset();
    int child_error = 0;
    ssize_t received = 0;
    do {
        received = ::read(read_end.get(), &child_error, sizeof child_error);
    } while (received < 0 && errno == EINTR);
    if (received == 0) {
        return child;
    }
    // The child failed before running the program (or the pipe did): collect it and report why.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_error_text(received == sizeof child_error ? child_error : EIO));
}

}  // namespace

void ChildProcess::release() {
    if (m_id <= 0 || m_exit_code) {
        m_id = -1;
        return;
    }
    const auto pid = static_cast<pid_t>(m_id);
    m_id = -1;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != 0) {
        return;
    }
    // The child keeps running on its own; a waiting thread collects its exit whenever it comes, so that it
    // does not stay behind as a zombie for the rest of the launcher's life.
    try {
        std::thread([pid] {
            int ignored_status = 0;
            while (::waitpid(pid, &ignored_status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread the zombie stays until the launcher ends; nothing else is lost.
    }
}

std::expected<std::optional<std::int32_t>, std::string> ChildProcess::poll_exit_code() {
    if (m_exit_code) {
        return m_exit_code;
    }
    if (m_id <= 0) {
        return std::unexpected(system_error_text(ECHILD));
    }
    for (;;) {
        int status = 0;
        const pid_t result = ::waitpid(static_cast<pid_t>(m_id), &status, WNOHANG);
        if (result == 0) {
            return std::optional<std::int32_t>();
        }
        if (result > 0) {
            m_exit_code = exit_code_from_status(status);
            return m_exit_code;
        }
        if (errno != EINTR) {
            return std::unexpected(system_error_text(errno));
        }
    }
}

std::expected<ChildProcess, std::string> start_process(const std::filesystem::path& program,
                                                       const ProcessOptions& options) {
    auto id = spawn(program, -1, options);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    return ChildProcess(*id);
}

std::expected<ChildProcess, std::string> start_process_from_file(const OpenFile& file,
                                                                 const ProcessOptions& options) {
    const int descriptor = static_cast<int>(file.native_handle());
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0) {
        return std::unexpected(system_error_text(errno));
    }
    // A download is written without execute permission. Only the owner's bit is added, and through the open
    // file, so it lands on exactly the file that was read; a file of another owner is left as it is.
    if ((status.st_mode & S_IXUSR) == 0 && status.st_uid == ::geteuid() &&
        ::fchmod(descriptor, (status.st_mode & 07777) | S_IXUSR) != 0) {
        return std::unexpected(system_error_text(errno));
    }
    auto id = spawn(file.path(), descriptor, options);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    return ChildProcess(*id);
}

}  // namespace quorvex::platform
