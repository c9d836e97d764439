#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::platform {

// A file created new for writing only: creation fails when a file of that name exists already. Other
// processes may read, write and delete it while it is open. Closed when the object goes.
class NewFile {
public:
    // Failure: the system's error text.
    static std::expected<NewFile, std::string> create(const std::filesystem::path& path);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // Writes all of `bytes`: a partial write is continued, an interrupted one retried, a write that stores
    // nothing is a failure. Failure: the system's error text.
    std::expected<void, std::string> write(std::string_view bytes);

    // Closes the file; a failed close can be the first report of a failed write. Failure: the system's
    // error text.
    std::expected<void, std::string> close();

private:
    explicit NewFile(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle;
};

}  // namespace quorvex::platform
