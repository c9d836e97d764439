#include "platform/process.hpp"

#include <utility>

namespace quorvex::platform {

// Ownership alone is portable; each system's release() says what letting go of a child means there.

ChildProcess::ChildProcess(std::int64_t id, std::intptr_t handle) : m_id(id), m_handle(handle) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_id(std::exchange(other.m_id, -1)),
      m_handle(std::exchange(other.m_handle, -1)),
      m_exit_code(std::exchange(other.m_exit_code, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        m_id = std::exchange(other.m_id, -1);
        m_handle = std::exchange(other.m_handle, -1);
        m_exit_code = std::exchange(other.m_exit_code, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    release();
}

}  // namespace quorvex::platform
