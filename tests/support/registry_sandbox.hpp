#pragma once

#include <stdlib.h>

#include <filesystem>

#include "support/temporary_directory.hpp"

namespace quorvex::test {

// A private stand-in registry for one test: both hive roots point into a fresh temporary directory
// for as long as the object lives. Child processes started meanwhile inherit the roots.
class RegistrySandbox {
public:
    RegistrySandbox() {
        ::setenv("QUORVEX_REGISTRY_HKCU", current_user_root().c_str(), 1);
        ::setenv("QUORVEX_REGISTRY_HKLM", local_machine_root().c_str(), 1);
    }
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;
    ~RegistrySandbox() {
        ::unsetenv("QUORVEX_REGISTRY_HKCU");
        ::unsetenv("QUORVEX_REGISTRY_HKLM");
    }

    std::filesystem::path current_user_root() const { return m_directory / "HKEY_CURRENT_USER"; }
    std::filesystem::path local_machine_root() const { return m_directory / "HKEY_LOCAL_MACHINE"; }

private:
    TemporaryDirectory m_directory;
};

}  // namespace quorvex::test
