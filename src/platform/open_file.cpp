#include "platform/open_file.hpp"

#include <utility>

namespace quorvex::platform {

// Ownership alone is portable; each system's close() lets go of its own kind of handle.

OpenFile::OpenFile(std::intptr_t handle, std::filesystem::path path)
    : m_handle(handle), m_path(std::move(path)) {}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_path(std::move(other.m_path)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

OpenFile::~OpenFile() {
    close();
}

}  // namespace quorvex::platform
