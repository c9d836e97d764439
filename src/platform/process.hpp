#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/open_file.hpp"

namespace quorvex::platform {

// How a started program is run: its arguments after the program itself, each passed separately, and the
// working directory (none: the caller's own). Environment and standard streams are always inherited; no other
// handle or descriptor of the launcher is.
struct ProcessOptions {
    std::span<const std::string> arguments{};
    std::optional<std::filesystem::path> working_directory{};
};

// A started child process. It is owned: the handles are released when it is destroyed, but a child that still
// runs is never ended; on Linux its exit is still collected in the background so that it leaves no zombie.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Looks without waiting: nothing while the child runs, otherwise its exit code as a signed 32-bit number.
    // On Linux a child ended by a signal reports the negated signal number (SIGSEGV: -11), which no exit
    // status can be. Failure: the system's error text.
    std::expected<std::optional<std::int32_t>, std::string> poll_exit_code();

    // The system's process id.
    std::int64_t id() const { return m_id; }

private:
    friend std::expected<ChildProcess, std::string> start_process(const std::filesystem::path&,
                                                                  const ProcessOptions&);
    friend std::expected<ChildProcess, std::string> start_process_from_file(const OpenFile&,
                                                                            const ProcessOptions&);
    explicit ChildProcess(std::int64_t id, std::intptr_t handle = -1);
    void release();

    std::int64_t m_id;
    std::intptr_t m_handle;  // the process handle on Windows; -1 where the id is all there is
    std::optional<std::int32_t> m_exit_code;
};

// Starts the program at `program`. Failure: the system's error text.
std::expected<ChildProcess, std::string> start_process(const std::filesystem::path& program,
                                                       const ProcessOptions& options);

// Starts the program held by an open file, so that renaming, replacing or deleting its path meanwhile changes
// nothing. On Windows the file's read-only sharing also keeps anyone from writing into it, so the bytes that
// were read through it are the bytes that run; on Linux another process of the same user can still write
// into the file itself between the check and the start. The program sees the file's path as its own name.
// On Linux a file without its owner's execute permission gets that one permission bit added through the open
// file, because the system runs no file without it; a script ("#!") also keeps the open file as one more
// descriptor, through which its interpreter reads it. Failure: the system's error text.
std::expected<ChildProcess, std::string> start_process_from_file(const OpenFile& file,
                                                                 const ProcessOptions& options);

}  // namespace quorvex::platform
