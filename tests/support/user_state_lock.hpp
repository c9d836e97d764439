#pragma once

#ifdef _WIN32
#include <windows.h>

#include <stdexcept>

#include "platform/windows/unique_handle.hpp"

namespace quorvex::test {

// Under Wine all test programs share one prefix, and with it the user's local application data folder and the
// machine policy that every launcher start reads. A test that uses the one or writes the other holds this
// lock, a mutex of the prefix named for it, for as long as the object lives; such tests then run one at a
// time, whichever programs they belong to.
class UserStateLock {
public:
    UserStateLock() : m_mutex(::CreateMutexW(nullptr, FALSE, L"quorvex-tests-user-state")) {
        if (!m_mutex.valid()) throw std::runtime_error("no user state lock");
        // A holder that was killed leaves the mutex abandoned, which hands it over all the same.
        const DWORD waited = ::WaitForSingleObject(m_mutex.get(), 240'000);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) throw std::runtime_error("user state lock");
    }
    UserStateLock(const UserStateLock&) = delete;
    UserStateLock& operator=(const UserStateLock&) = delete;
    ~UserStateLock() { ::ReleaseMutex(m_mutex.get()); }

private:
    platform::UniqueHandle m_mutex;
};

}  // namespace quorvex::test
#endif
