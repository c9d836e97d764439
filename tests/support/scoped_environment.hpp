#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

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
    // The C runtime's copy of the environment, which getenv reads; an empty value removes the variable.
    static void put(const std::string& name, const std::string& value) {
        ::_putenv_s(name.c_str(), value.c_str());
    }
    static void erase(const std::string& name) {
        ::_putenv_s(name.c_str(), "");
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
        const char* value = ::getenv(name.c_str());
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace quorvex::test
