#pragma once

#include <filesystem>

#include "platform/linux/stand_in_registry.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"

namespace quorvex::test {

// A private stand-in registry for one test: both hive roots point into a fresh temporary directory
// for as long as the object lives. Child processes started meanwhile inherit the roots.
class RegistrySandbox {
public:
    RegistrySandbox() {
        m_environment.set(platform::stand_in::current_user_variable, current_user_root().string());
        m_environment.set(platform::stand_in::local_machine_variable, local_machine_root().string());
    }

    std::filesystem::path current_user_root() const { return m_directory / "HKEY_CURRENT_USER"; }
    std::filesystem::path local_machine_root() const { return m_directory / "HKEY_LOCAL_MACHINE"; }

private:
    TemporaryDirectory m_directory;
    ScopedEnvironment m_environment;
};

}  // namespace quorvex::test
