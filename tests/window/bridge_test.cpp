#include <gtest/gtest.h>

#include "commands/host.hpp"
#include "support/window_session.hpp"

namespace quorvex::test {
namespace {

// Calls a command from the page and reports how the promise settled, and with what.
std::string call_script(const std::string& command, const std::string& arguments) {
    return "try { return {resolved: await window.__QUORVEX_INTERNALS__.invoke(" + command + ", " + arguments +
           ")}; } catch (reason) { return {rejected: reason, type: typeof reason}; }";
}

class WindowTest : public ::testing::Test {
protected:
    XServer server{false};
    LauncherHome home;
};

TEST_F(WindowTest, BridgeResolvesWithTheValueAndRejectsWithThePlainText) {
    Launcher launcher(server, home);
    ASSERT_TRUE(launcher.wait_painted()) << launcher.diagnostics();

    EXPECT_EQ(launcher.eval(call_script("'progress'", "{unrelated: 1}")),
              (nlohmann::json{{"resolved", nullptr}}));

    const nlohmann::json missing = launcher.eval(call_script("'overview'", "{}"));
    EXPECT_EQ(missing.value("type", ""), "string") << missing;
    EXPECT_EQ(missing.value("rejected", ""), invalid_argument_text("refresh", "overview", "Der Wert fehlt."))
        << missing;

    for (const char* name : {"Overview", "overview ", "plugin:window|close", ""}) {
        const nlohmann::json refused = launcher.eval(call_script(nlohmann::json(name).dump(), "{}"));
        EXPECT_EQ(refused.value("rejected", ""), command_not_allowed_text(name)) << refused;
        EXPECT_EQ(refused.value("type", ""), "string");
    }
}

}  // namespace
}  // namespace quorvex::test
