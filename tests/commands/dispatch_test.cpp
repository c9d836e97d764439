/*
 * Checks the command dispatcher and the parts it answers through: which command names it takes,
 * how it refuses bad arguments or a missing state, how a Reply answers only once, how JSON strings
 * and message placeholders are written, and what a dropped blocking job answers. Most tests run on
 * CommandFixture's in-process application and send commands the way the page does. The Reply, JSON
 * writer and message tests need no fixture. A few tests build their own Invocation so that they
 * can inspect the reply after dispatch_command returns.
 */
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/busy_guard.hpp"
#include "catalog/json_writer.hpp"
#include "commands/messages.hpp"

namespace quorvex::test {
namespace {

class DispatchTest : public CommandFixture {};

// Each name is a near miss of overview (capital letter, extra space, cut short), another spelling
// of a command, or empty. dispatch_command must return false and leave the reply unanswered, so
// that the caller answers it itself.
TEST_F(DispatchTest, OnlyTheSevenNamesExactlyAreHandledAndAnythingElseIsLeftUntouched) {
    // Registers the state first, so a refusal here cannot come from a missing state.
    state();
    for (const std::string name :
         {"Overview", "overview ", " overview", "overvie", "over", "installApp", ""}) {
        std::promise<Answer> promise;
        auto future = promise.get_future();
        Invocation invocation{.command = name,
                              .arguments = nlohmann::json::object(),
                              .window_label = "main",
                              .reply = Reply(name, std::make_unique<RecordingChannel>(std::move(promise)))};
        EXPECT_FALSE(dispatch_command(application, invocation)) << name;
        EXPECT_FALSE(invocation.reply.answered()) << name;
        // The test answers in place of the caller. Otherwise the reply would be dropped unanswered
        // and reject with its task-ended text (see ReplyTest).
        invocation.reply.reject(command_not_found_text(invocation.command));
        EXPECT_EQ(future.get().payload, command_not_found_text(name));
    }
}

TEST_F(DispatchTest, AMissingOrWronglyTypedArgumentIsRefusedBeforeAnythingRuns) {
    publish({served_app("notes")});
    // A published catalog and a pending notice let the test check afterwards that no refusal got
    // as far as the work: no server request, no cached catalog, and the notice still pending.
    make_state({}, Notice{.text = "Hinweis.", .error = false});
    // Each case names the key the refusal must quote. The cases are missing keys, wrong types (the
    // text "true" or 1 where a bool is due, null or 7 for an id), and "Channel" written with a
    // capital, which counts as missing.
    const struct {
        std::string command;
        nlohmann::json arguments;
        std::string key;
    } cases[] = {
        {"overview", nlohmann::json::object(), "refresh"},
        {"overview", {{"refresh", "true"}}, "refresh"},
        {"overview", {{"refresh", 1}}, "refresh"},
        {"set_channel", {{"channel", 1}}, "channel"},
        {"set_channel", {{"Channel", "beta"}}, "channel"},
        {"install_app", {{"id", "notes"}}, "version"},
        {"install_app", {{"id", nullptr}, {"version", "1.2.3"}}, "id"},
        {"uninstall_app", {{"id", 7}}, "id"},
        {"launch_app", nlohmann::json::object(), "id"},
        {"update_launcher", {{"version", true}}, "version"},
    };
    for (const auto& entry : cases) {
        const Answer answer = call(entry.command, entry.arguments);
        EXPECT_FALSE(answer.ok) << entry.command << " " << entry.arguments;
        // The refusal quotes both the key and the command between German quotation marks „…“.
        EXPECT_NE(answer.payload.find("„" + entry.key + "“"), std::string::npos) << answer;
        EXPECT_NE(answer.payload.find("„" + entry.command + "“"), std::string::npos) << answer;
        // A refused command must never leave the busy guard taken.
        EXPECT_FALSE(state().busy_flag.load());
    }
    // Nothing was refreshed and the notice is still pending.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(state().catalog_cache.lock()->has_value());
    EXPECT_TRUE(state().pending_notice.lock()->has_value());
}

TEST_F(DispatchTest, ProgressIgnoresUnrelatedKeysAndAnswersTheRecordInItsOrder) {
    // progress ignores keys it does not read. With no record set, it answers JSON null.
    EXPECT_EQ(call("progress", {{"id", 5}, {"extra", "x"}}).payload, "null");
    set_progress(state(), Progress{.id = "notes", .phase = phase_download, .done = 5, .total = 9});
    const Answer answer = call("progress");
    EXPECT_TRUE(answer.ok);
    // The fields come out in the order id, phase, done, total, and phase_download is written as
    // the text "download".
    EXPECT_EQ(answer.payload, R"({"id":"notes","phase":"download","done":5,"total":9})");
}

// This test calls dispatch_command directly instead of send, so state() never runs and no AppState
// is registered. The dispatcher still takes progress and rejects it with a text naming the
// argument "state" and the command.
TEST_F(DispatchTest, WithoutARegisteredStateTheAnswerNamesTheArgumentAndTheCommand) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    Invocation invocation{.command = "progress",
                          .arguments = nlohmann::json::object(),
                          .window_label = "main",
                          .reply = Reply("progress", std::make_unique<RecordingChannel>(std::move(promise)))};
    ASSERT_TRUE(dispatch_command(application, invocation));
    EXPECT_EQ(future.get().payload, state_not_managed_text("state", "progress"));
}

// Three replies write into one vector. The first resolves and then rejects, and the rejection is
// ignored. The second is destroyed unanswered. The third is replaced by move assignment and then
// answered. This gives four entries: the resolve, install_app's task-ended text, progress's
// task-ended text from the overwritten reply, and set_channel's resolve.
TEST(ReplyTest, TheFirstAnswerWinsAndAReplyDroppedOrOverwrittenUnansweredRejects) {
    std::vector<Answer> answers;
    struct Collect : ReplyChannel {
        explicit Collect(std::vector<Answer>& into) : m_into(into) {}
        void send(bool ok, std::string payload) override { m_into.push_back({ok, std::move(payload)}); }
        std::vector<Answer>& m_into;
    };
    {
        Reply reply("overview", std::make_unique<Collect>(answers));
        reply.resolve("null");
        reply.reject("zu spät");
        EXPECT_TRUE(reply.answered());
    }
    { Reply dropped("install_app", std::make_unique<Collect>(answers)); }
    {
        Reply overwritten("progress", std::make_unique<Collect>(answers));
        overwritten = Reply("set_channel", std::make_unique<Collect>(answers));
        overwritten.resolve("null");
    }
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[1].payload, task_ended_text("install_app"));
    EXPECT_EQ(answers[2].payload, task_ended_text("progress"));
    EXPECT_TRUE(answers[3].ok);
}

TEST(JsonWriterTest, StringsAreAlwaysValidUtf8AndEscaped) {
    const struct {
        std::string input;
        std::string written;
    } cases[] = {
        {"Grüße „x“", "\"Grüße „x“\""},
        {"a\"b\\c\n\t\x01\x1f", R"("a\"b\\c\n\t\u0001\u001f")"},
        {"/home/\xff\xfe/x", "\"/home/\xEF\xBF\xBD\xEF\xBF\xBD/x\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut-off sequence
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate is no character
        {std::string("a\0b", 3), R"("a\u0000b")"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(json_string(entry.input), entry.written);
        EXPECT_TRUE(nlohmann::json::accept(json_string(entry.input)));
    }
}

TEST_F(DispatchTest, ARejectionWithAPathOfAnyBytesIsValidUtf8) {
    // The folder name holds a byte that is not UTF-8, and a settings file of just "{" cannot be
    // parsed. The rejection must quote the path with that byte replaced.
    const auto folder = root() / "da\xfft";
    write_text_file(folder / "settings.json", "{");
    AppState broken(server.base_url(), development_verification_key(), folder, {}, std::nullopt,
                    state().limits);
    TestApplication other;
    // The state lives on the stack, so it is handed over with a deleter that does nothing. The
    // wait for running tasks at the end keeps its tasks from outliving it.
    other.states().manage(std::shared_ptr<AppState>(&broken, [](AppState*) {}));
    const Answer answer = call_with(other, "overview", {{"refresh", false}});
    EXPECT_EQ(answer.payload, "Die Einstellungen sind beschädigt: " + path_to_utf8(root() / "da\xEF\xBF\xBDt") +
                                  "/settings.json");
    EXPECT_TRUE(eventually([&] { return other.running_tasks() == 0; }));
}

TEST(MessagesTest, PlaceholdersAreFilledInOnePass) {
    // Values are inserted without being scanned again, so their own {} stays. When the values run
    // out, the remaining placeholders are left as they are.
    EXPECT_EQ(fill_placeholders("{} lässt sich nicht starten: {}", {"App {}", "Datei {} fehlt"}),
              "App {} lässt sich nicht starten: Datei {} fehlt");
    EXPECT_EQ(fill_placeholders("Nur {} und {}", {"eins"}), "Nur eins und {}");
}

TEST_F(DispatchTest, AJobThatTheRunTimeDropsAnswersTheRunTimesTextAndReleasesTheGuard) {
    App app = served_app("notes");
    publish({app});
    plan_install(app, "1.2.3");
    // spawn_blocking now throws the install job away before it runs. The command must still be
    // answered, with the run time's cancellation text, and must release the busy guard and the
    // progress record.
    application.drop_blocking_jobs = true;
    const Answer answer = call("install_app", {{"id", "notes"}, {"version", "1.2.3"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "task install_app job was cancelled");
    EXPECT_FALSE(state().busy_flag.load());
    EXPECT_EQ(call("progress").payload, "null");
}

}  // namespace
}  // namespace quorvex::test
