#pragma once

#include <stdlib.h>

#include <filesystem>

#include "platform/linux/stand_in_registry.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex::test {

// A private stand-in registry for one test: both hive roots point into a fresh temporary directory
// for as long as the object lives. Child processes started meanwhile inherit the roots.
class RegistrySandbox {
public:
    RegistrySandbox() {
        ::setenv(platform::stand_in::current_user_variable, current_user_root().c_str(), 1);
        ::setenv(platform::stand_in::local_machine_variable, local_machine_root().c_str(), 1);
    }
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;
    ~RegistrySandbox() {
        ::unsetenv(platform::stand_in::current_user_variable);
        ::unsetenv(platform::stand_in::local_machine_variable);
    }

    std::filesystem::path current_user_root() const { return m_directory / "HKEY_CURRENT_USER"; }
    std::filesystem::path local_machine_root() const { return m_directory / "HKEY_LOCAL_MACHINE"; }

private:
    TemporaryDirectory m_directory;
};

}  // namespace quorvex::test
