#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_environment.hpp"
#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvex::platform {
namespace {

TEST(Environment, ValuesOutsideAsciiAreReadAsUtf8) {
    const std::string name = "QUORVEX_ENVIRONMENT_TEST";
    test::ScopedEnvironment environment;
    environment.set(name, "jürgen:Straße-42 \xF0\x9F\x98\x80");
#ifdef _WIN32
    // The system's own UTF-16 value, so that the test reads what the system holds rather than what a narrow
    // call made of it.
    wchar_t system_value[64] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"QUORVEX_ENVIRONMENT_TEST", system_value, 64), 0u);
    EXPECT_EQ(std::wstring(system_value), L"j\u00FCrgen:Stra\u00DFe-42 \U0001F600");
#endif
    EXPECT_EQ(environment_variable(name), "jürgen:Straße-42 \xF0\x9F\x98\x80");

    environment.remove(name);
    EXPECT_EQ(environment_variable(name), std::nullopt);
    EXPECT_EQ(environment_variable(""), std::nullopt);
}

}  // namespace
}  // namespace quorvex::platform
