#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry_writing.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"
#ifndef _WIN32
#include "platform/linux/stand_in_registry.hpp"
#endif

namespace quorvex::test {

#ifdef _WIN32
// On Windows the registry is the real one of the suite's private Wine prefix, which every test program
// shares: tests use key names of their own and name here the keys to delete when the object goes.
class RegistrySandbox {
public:
    RegistrySandbox() = default;
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;
    ~RegistrySandbox() {
        for (const std::string& key : m_current_user_keys) {
            (void)platform::registry_writing::delete_key(platform::RegistryRoot::current_user, key);
        }
    }

    void delete_at_end(std::string current_user_key) const {
        m_current_user_keys.push_back(std::move(current_user_key));
    }

private:
    mutable std::vector<std::string> m_current_user_keys;
};
#else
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

    // The whole stand-in goes with the object.
    void delete_at_end(const std::string&) const {}

private:
    TemporaryDirectory m_directory;
    ScopedEnvironment m_environment;
};
#endif

}  // namespace quorvex::test
