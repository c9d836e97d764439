/*
 * Tests the publisher library and the built publisher program. run_publisher starts the program
 * with posix_spawn, with standard input and error on /dev/null and standard output in stdout.txt
 * in the test's temporary directory, then returns the exit status and that output. One test checks
 * that the development signing key matches the committed key file and survives a round trip
 * through the secret key file text. The other runs keygen, sign and check in order, each step
 * using the files the one before wrote, and pins exit status and output per check case: 0 with
 * "ok", 1 with the launcher's message, 2 with no output when a file or argument is wrong.
 */
#include "publisher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/content_rules.hpp"
#include "catalog/envelope.hpp"
#include "catalog/verification_key.hpp"
#include "support/catalog_samples.hpp"
#include "support/files.hpp"
#include "support/temporary_directory.hpp"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace quorvex {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when the program cannot be started or does not exit normally.
    int exit_status = -1;
    std::string output;
};

// Runs the real publisher program with no standard input, its standard output in a file and its
// complaints discarded.
Outcome run_publisher(const test::TemporaryDirectory& directory, std::vector<std::string> arguments) {
    const std::string output_path = (directory / "stdout.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from /dev/null, so the program can never wait for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncated on each run; all runs in one directory share stdout.txt, so the output read
    // afterwards belongs to this run only.
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Copied into a std::string because argv needs writable char pointers;
    // QUORVEX_PUBLISHER_PROGRAM is the program path given at build time.
    std::string program = QUORVEX_PUBLISHER_PROGRAM;
    std::vector<char*> argv{program.data()};
    // arguments is taken by value so its strings can lend writable buffers to argv, and they live
    // until the spawn returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int started = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    // On a failed spawn the outcome keeps exit status -1 and empty output.
    if (started != 0) return outcome;
    int status = 0;
    // waitpid is retried while a signal interrupts it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal leaves exit_status at -1.
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    outcome.output = test::read_text_file(output_path);
    return outcome;
}

TEST(Publisher, DevelopmentKeyPairsWithTheCommittedKeyFile) {
    const publisher::SigningKey key = publisher::development_signing_key();
    EXPECT_EQ(publisher::key_file_text(key), test::development_key_file());
    // Reading the secret key text back must give the same secret key and key id.
    const auto again = publisher::read_secret_key_file(publisher::secret_key_file_text(key));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->secret_key, key.secret_key);
    EXPECT_EQ(again->key_id, key.key_id);

    std::string wrong = publisher::secret_key_file_text(key);
    // Changes the first character of the first key id occurrence in the secret file text ('0'
    // becomes '1', anything else '0'), so id and key no longer agree and reading must fail.
    wrong[wrong.find(key.key_id)] = key.key_id[0] == '0' ? '1' : '0';
    EXPECT_FALSE(publisher::read_secret_key_file(wrong));
}

TEST(Publisher, CheckPrintsTheLaunchersMessage) {
    const test::TemporaryDirectory directory;
    const std::string key_path = (directory / "key.json").string();
    const std::string secret_path = (directory / "secret.json").string();

    // keygen writes the public and the secret key file and prints the new key id followed by a
    // newline.
    const Outcome made = run_publisher(directory, {"keygen", key_path, secret_path});
    ASSERT_EQ(made.exit_status, 0);
    const auto key = load_verification_key(test::read_text_file(key_path));
    ASSERT_TRUE(key);
    EXPECT_EQ(made.output, key->key_id + "\n");
    // The secret key file must carry no group or other permission bits.
    EXPECT_EQ(fs::status(secret_path).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    // An existing secret key is never overwritten.
    const std::string secret = test::read_text_file(secret_path);
    // keygen exits with 2 when the secret key file already exists.
    EXPECT_EQ(run_publisher(directory, {"keygen", key_path, secret_path}).exit_status, 2);
    EXPECT_EQ(test::read_text_file(secret_path), secret);

    const fs::path payload = directory / "payload.json";
    test::write_text_file(
        payload, publisher::catalog_payload(test::sample_catalog("beta", {test::sample_app("alpha")})));
    const std::string envelope_path = (directory / "envelope.json").string();
    const std::string array_path = (directory / "array.json").string();
    // sign writes an object envelope by default and an array envelope with "--array".
    ASSERT_EQ(run_publisher(directory, {"sign", secret_path, payload.string(), envelope_path}).exit_status,
              0);
    ASSERT_EQ(
        run_publisher(directory, {"sign", secret_path, payload.string(), array_path, "--array"}).exit_status,
        0);
    EXPECT_EQ(test::read_text_file(array_path).front(), '[');

    // The committed development key is not the freshly made one, so checking with it is a
    // signature mismatch.
    const std::string development_key_path = QUORVEX_SOURCE_DIR "/config/keys/development.json";
    const fs::path broken_key_path = directory / "broken.json";
    // A trailing "x" makes the key file unreadable, reported with the built-in key message.
    test::write_text_file(broken_key_path, test::read_text_file(key_path) + "x");
    const std::string wrong_channel = invalid_catalog_message(content_label::wrong_channel);
    const std::string mismatch = invalid_catalog_message(envelope_reason::signature_mismatch);

    const struct {
        std::vector<std::string> arguments;
        int exit_status;
        std::string output;
    } cases[] = {
        {{"check", envelope_path, key_path, "beta"}, 0, "ok\n"},
        {{"check", array_path, key_path, "beta"}, 0, "ok\n"},
        {{"check", envelope_path, key_path, "stable"}, 1, wrong_channel + "\n"},
        {{"check", envelope_path, development_key_path, "beta"}, 1, mismatch + "\n"},
        {{"check", envelope_path, broken_key_path.string(), "beta"},
         1,
         std::string(invalid_built_in_key_message) + "\n"},
        {{"check", (directory / "missing.json").string(), key_path, "beta"}, 2, ""},
        {{"check", directory.path().string(), key_path, "beta"}, 2, ""},
        {{"check", envelope_path, directory.path().string(), "beta"}, 2, ""},
        {{"check", envelope_path, key_path}, 2, ""},
    };
    // Every case has at least three arguments, so indices 1 and 2 exist and tell the cases apart
    // on failure.
    for (const auto& test : cases) {
        const Outcome outcome = run_publisher(directory, test.arguments);
        EXPECT_EQ(outcome.exit_status, test.exit_status) << test.arguments[1] << " " << test.arguments[2];
        EXPECT_EQ(outcome.output, test.output) << test.arguments[1] << " " << test.arguments[2];
    }
}

}  // namespace
}  // namespace quorvex
