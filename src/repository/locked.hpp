#pragma once

#include <mutex>
#include <utility>

namespace quorvex {

// A value that is only reached while its lock is held. `lock()` waits for the one holder at a time
// and gives access until the returned guard goes out of scope.
template <class T>
class Locked {
public:
    class Guard {
    public:
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }

    private:
        friend class Locked;
        Guard(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    Locked() = default;
    explicit Locked(T value) : m_value(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    Guard lock() { return Guard(m_mutex, m_value); }

private:
    std::mutex m_mutex;
    T m_value;
};

}  // namespace quorvex
