/*
 * Starts the probe helper from a copy of its file in a temporary directory and asks it through
 * pipes for the path it reports for itself, before and after the file is replaced by a rename or
 * removed. Probe owns the child and both pipe streams, and it kills and reaps the child when
 * destroyed. replace_file copies the built probe beside the target and renames it over the target.
 * The cases include a file name that ends like the system's mark, and a case where another file
 * takes the marked name after the replacement; in both the reported path must stay the start path.
 */
#include "platform/program_path.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temporary_directory.hpp"

extern char** environ;

namespace quorvex::test {
namespace {

namespace fs = std::filesystem;

// QUORVEX_BINARY_DIR must expand to a string literal, because it is joined to the rest by
// adjacent-literal concatenation.
const fs::path probe_program = QUORVEX_BINARY_DIR "/tests/quorvex_program_path_probe";

// The probe started from its own file; it says its path whenever asked.
class Probe {
public:
    explicit Probe(const fs::path& program) {
        int to_child[2];
        int from_child[2];
        // O_CLOEXEC keeps every pipe end out of the child except the two that dup2 places on 0 and
        // 1, since dup2 does not copy the flag. Without it, the child would also hold the write
        // end of its own input.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const int started = ::posix_spawn(&m_id, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_input = ::fdopen(to_child[1], "w");
        m_output = ::fdopen(from_child[0], "r");
        if (started != 0) {
            throw std::runtime_error("cannot start " + path);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    // SIGKILL followed by waitpid ends and reaps the child, so no probe is left running from one
    // case into the next.
    ~Probe() {
        std::fclose(m_input);
        std::fclose(m_output);
        ::kill(m_id, SIGKILL);
        int status = 0;
        ::waitpid(m_id, &status, 0);
    }

    // Sends one line and reads one line back. The probe answers each input line with exactly one
    // line, so each question gets its own answer. fgets gives null once the probe has closed its
    // output, and that becomes "no answer".
    std::string path() {
        std::fputs("?\n", m_input);
        std::fflush(m_input);
        char line[4096] = {};
        if (std::fgets(line, sizeof(line), m_output) == nullptr) return "no answer";
        std::string answer = line;
        if (answer.ends_with('\n')) answer.pop_back();
        return answer;
    }

private:
    pid_t m_id = -1;
    FILE* m_input = nullptr;
    FILE* m_output = nullptr;
};

// An update puts a new file in the old one's place: written beside it, then renamed over it.
void replace_file(const fs::path& path) {
    // The new file is written beside the old one and renamed over it. This leaves the running
    // program's old file unlinked rather than writing into the file it runs from.
    const fs::path next = path.string() + ".new";
    fs::copy_file(probe_program, next);
    fs::rename(next, path);
}

TEST(RunningProgramPath, StaysTheStartPathWhenTheFileIsReplacedOrRemoved) {
    struct Case {
        std::string name;  // the program's file name
        std::function<void(const fs::path&)> change;
    };
    const std::vector<Case> cases = {
        {"quorvex", nullptr},
        {"quorvex", replace_file},
        {"quorvex", [](const fs::path& path) { fs::remove(path); }},
        // A name that really ends like the system's mark is kept, replaced or not.
        {"quorvex (deleted)", nullptr},
        {"quorvex (deleted)", replace_file},
        {"quorvex (deleted)", [](const fs::path& path) { fs::remove(path); }},
    };
    // Each case gets its own directory and probe. The first answer is checked before any change,
    // so the answer after the change is compared with a path already known to be right.
    for (const Case& c : cases) {
        TemporaryDirectory directory;
        const fs::path program = directory.path() / c.name;
        fs::copy_file(probe_program, program);
        Probe probe(program);
        EXPECT_EQ(probe.path(), program.string()) << c.name;
        if (c.change) {
            c.change(program);
            EXPECT_EQ(probe.path(), program.string()) << c.name << ", changed";
        }
    }
}

// Another file under the marked name does not make a replaced program's path end in the mark.
TEST(RunningProgramPath, AnotherFileUnderTheMarkedNameIsNotTheProgram) {
    TemporaryDirectory directory;
    const fs::path program = directory.path() / "quorvex";
    fs::copy_file(probe_program, program);
    Probe probe(program);
    replace_file(program);
    // The marked name now exists as a separate file next to the replaced program, and the probe
    // must still report the plain start path.
    fs::copy_file(probe_program, directory.path() / "quorvex (deleted)");
    EXPECT_EQ(probe.path(), program.string());
}

}  // namespace
}  // namespace quorvex::test
