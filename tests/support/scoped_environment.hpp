#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#ifdef _WIN32
#include "platform/windows/wide_text.hpp"
#endif

namespace quorvex::test {

// Sets or removes environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                put(it->first, *it->second);
            } else {
                erase(it->first);
            }
        }
    }

    void set(const std::string& name, const std::string& value) {
        save(name);
        put(name, value);
    }
    void remove(const std::string& name) {
        save(name);
        erase(name);
    }

private:
#ifdef _WIN32
    // Through the wide calls, which reach the system's UTF-16 environment as it is (the narrow ones go
    // through the ANSI code page); the C runtime passes them on to the system. An empty value removes the
    // variable.
    static void put(const std::string& name, const std::string& value) {
        ::_wputenv_s(platform::to_wide_replacing(name).c_str(), platform::to_wide_replacing(value).c_str());
    }
    static void erase(const std::string& name) {
        ::_wputenv_s(platform::to_wide_replacing(name).c_str(), L"");
    }
#else
    static void put(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void erase(const std::string& name) {
        ::unsetenv(name.c_str());
    }
#endif

    void save(const std::string& name) {
        m_saved.emplace_back(name, platform::environment_variable(name));
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace quorvex::test
