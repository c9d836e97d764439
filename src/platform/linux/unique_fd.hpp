#pragma once

#include <unistd.h>

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex::platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int descriptor) : m_descriptor(descriptor) {}
    UniqueFd(UniqueFd&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_descriptor, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_descriptor; }
    bool valid() const { return m_descriptor >= 0; }
    int release() { return std::exchange(m_descriptor, -1); }
    void reset(int descriptor = -1) {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
        m_descriptor = descriptor;
    }

private:
    int m_descriptor = -1;
};

// Reads until the end of the file or `limit` bytes, continuing after interruptions; the errno on failure.
std::expected<std::string, int> read_all(int descriptor,
                                         std::size_t limit = std::numeric_limits<std::size_t>::max());

// Writes all of `bytes`, continuing after interruptions and short writes; the errno on failure, else 0. A
// write that stores nothing is a failure (EIO).
int write_all(int descriptor, std::string_view bytes);

}  // namespace quorvex::platform
