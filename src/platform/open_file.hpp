#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quorvex::platform {

// The system's own text for an error number, as it goes into the "{}" of a message.
std::string system_error_text(int error_number);

// A file opened for reading only; only a regular file opens. On Windows others may only read it while it is
// open (FILE_SHARE_READ). On Linux others are not kept out: starting a program from this open file rather
// than from its path keeps the path from being swapped, but another process of the same user can still write
// into the file itself.
class OpenFile {
public:
    // Failure: the system's error text.
    static std::expected<OpenFile, std::string> open_for_reading(const std::filesystem::path& path);

    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    // Reads up to buffer.size() bytes from the current position; 0 means the end of the file.
    // Failure: the system's error text.
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer);

    const std::filesystem::path& path() const { return m_path; }

    // The descriptor (Linux) or handle value (Windows); stays owned by this object.
    std::intptr_t native_handle() const { return m_handle; }

private:
    OpenFile(std::intptr_t handle, std::filesystem::path path);
    void close();

    std::intptr_t m_handle;
    std::filesystem::path m_path;
};

}  // namespace quorvex::platform
