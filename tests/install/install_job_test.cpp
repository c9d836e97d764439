#include "install/install_job.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "job_fixture.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::make_app;
using test::process_alive;
using test::process_gone;
using test::read_text_file;
using test::write_text_file;

constexpr SetupTimings short_timings{.poll_interval = 20ms, .limit = 300ms};

class InstallJobTest : public test::JobFixture {
protected:
    void SetUp() override {
        JobFixture::SetUp();
        m_download_dir = root() / "downloads" / "0123456789abcdef01234567";
        m_app = make_app("notes", "1.2.3");
        m_location = root() / "apps" / "notes";
    }

    // The download of the app: a fake setup with `plan`, described by the app's release.
    std::filesystem::path download(std::string_view plan) {
        auto installer = place_fake_setup(m_download_dir / "setup.exe", plan);
        describe_installer(m_app, installer);
        return installer;
    }

    // A plan that writes the app's entry for `version` and records its arguments.
    std::string registering_plan(std::string_view version) const {
        return "record=" + record_path().string() + "\nkey=" + m_app.detect.uninstallKey +
               "\nvalue=DisplayVersion=" + std::string(version) +
               "\nvalue=InstallLocation=" + m_location.string() +
               "\ncreate_file=" + (m_location / m_app.detect.processName).string() + "\n";
    }

    std::filesystem::path record_path() const { return root() / "arguments.txt"; }

    std::expected<void, std::string> run(const std::filesystem::path& installer,
                                         const SetupTimings& timings = short_timings) {
        return run_install_job(
            InstallJob{.app = m_app, .installer = installer, .download_dir = m_download_dir}, timings);
    }

    App m_app;
    std::filesystem::path m_download_dir;
    std::filesystem::path m_location;
};

TEST_F(InstallJobTest, VerifyAcceptsExactSizeAndDigestOverManyChunks) {
    const auto installer = root() / "big.exe";
    std::string contents(3 * 65'536 + 7, '\0');
    for (std::size_t index = 0; index < contents.size(); ++index) {
        contents[index] = static_cast<char>(index * 131 % 251);
    }
    write_text_file(installer, contents);
    describe_installer(m_app, installer);
    auto file = verify_installer(installer, m_app.release.file);
    ASSERT_TRUE(file) << file.error();

    write_text_file(root() / "empty.exe", "");
    describe_installer(m_app, root() / "empty.exe");
    EXPECT_TRUE(verify_installer(root() / "empty.exe", m_app.release.file));
}

TEST_F(InstallJobTest, VerifyRefusesAnyDifferenceWithTheChecksumMessage) {
    const auto installer = root() / "setup.exe";
    write_text_file(installer, "the setup program");
    describe_installer(m_app, installer);
    const Download good = m_app.release.file;

    struct Case {
        std::string name;
        Download download;
    };
    std::string upper_case = good.sha256;
    for (char& digit : upper_case) {
        digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    }
    std::string one_digit_off = good.sha256;
    one_digit_off.back() = one_digit_off.back() == '0' ? '1' : '0';
    const Case cases[] = {
        {"one byte short", {good.path, good.size - 1, good.sha256}},
        {"one byte long", {good.path, good.size + 1, good.sha256}},
        {"digest in upper case", {good.path, good.size, upper_case}},
        {"one digit of the digest", {good.path, good.size, one_digit_off}},
        {"empty digest", {good.path, good.size, ""}},
    };
    for (const Case& test_case : cases) {
        const auto result = verify_installer(installer, test_case.download);
        ASSERT_FALSE(result) << test_case.name;
        EXPECT_EQ(result.error(), installer_checksum_message) << test_case.name;
    }

    // The same size with one byte changed on disk.
    write_text_file(installer, "the setup progran");
    const auto changed = verify_installer(installer, good);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), installer_checksum_message);
}

TEST_F(InstallJobTest, VerifyReportsOpenAndReadFailuresWithTheSystemText) {
    // What is not a regular file is refused when it is opened, and a named pipe without a writer does not
    // make the open wait.
    const auto pipe = root() / "pipe.exe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto device = root() / "zero.exe";
    std::filesystem::create_symlink("/dev/zero", device);
    const std::pair<std::filesystem::path, int> refused[] = {
        {root() / "missing.exe", ENOENT}, {root(), EISDIR}, {pipe, EINVAL}, {device, EINVAL}};
    for (const auto& [path, error] : refused) {
        const auto result = verify_installer(path, m_app.release.file);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(),
                  fill_message(installer_open_failed_message, platform::system_error_text(error)))
            << path;
    }

    // A regular file whose first read fails.
    const auto unreadable = verify_installer("/proc/self/mem", m_app.release.file);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(),
              fill_message(installer_unreadable_message, platform::system_error_text(EIO)));
}

// What runs is the file that was checked, whatever happens to its path in between.
TEST_F(InstallJobTest, VerifiedFileRunsEvenWhenItsPathChanges) {
    const auto replacement = root() / "replacement.sh";
    const auto replacement_ran = root() / "replacement-ran";
    write_text_file(replacement, "#!/bin/sh\ntouch '" + replacement_ran.string() + "'\n");
    std::filesystem::permissions(replacement, std::filesystem::perms(0755));

    struct Case {
        std::string name;
        void (*change)(const std::filesystem::path& installer, const std::filesystem::path& replacement);
    };
    const Case cases[] = {
        {"deleted", [](const auto& installer, const auto&) { std::filesystem::remove(installer); }},
        {"renamed", [](const auto& installer,
                       const auto&) { std::filesystem::rename(installer, installer.string() + ".old"); }},
        {"replaced", [](const auto& installer, const auto& other) {
             std::filesystem::copy_file(other, installer.string() + ".new");
             std::filesystem::rename(installer.string() + ".new", installer);
         }}};
    for (const Case& test_case : cases) {
        std::filesystem::remove(record_path());
        const auto installer = download("record=" + record_path().string() + "\n");
        auto file = verify_installer(installer, m_app.release.file);
        ASSERT_TRUE(file) << test_case.name;
        test_case.change(installer, replacement);

        const std::array<std::string, 1> arguments{"/S"};
        auto child = platform::start_process_from_file(*file, {.arguments = arguments});
        ASSERT_TRUE(child) << test_case.name << ": " << child.error();
        EXPECT_TRUE(wait_for_setup(std::move(*child), short_timings)) << test_case.name;
        EXPECT_EQ(read_text_file(record_path()), "/S\n") << test_case.name;
        EXPECT_FALSE(std::filesystem::exists(replacement_ran)) << test_case.name;
        std::filesystem::remove_all(m_download_dir);
    }
}

TEST_F(InstallJobTest, ExitCodesAreReportedAsSigned32BitNumbers) {
    EXPECT_EQ(setup_exit_code_message(static_cast<std::int32_t>(0xC0000005u)),
              "Das Setup meldet einen Fehler (-1073741819).");
    EXPECT_EQ(setup_exit_code_message(1), "Das Setup meldet einen Fehler (1).");

    // A real child: an exit status, and an end by a signal as its negated number.
    const std::pair<std::string, std::string> cases[] = {
        {"exit=1\n", "Das Setup meldet einen Fehler (1)."},
        {"exit=255\n", "Das Setup meldet einen Fehler (255)."},
        {"signal=11\n", "Das Setup meldet einen Fehler (-11)."},
    };
    for (const auto& [plan, message] : cases) {
        const auto program = place_fake_setup(root() / "child.exe", plan, true);
        const std::array<std::string, 1> arguments{"/S"};
        auto child = platform::start_process(program, {.arguments = arguments});
        ASSERT_TRUE(child) << child.error();
        const auto result = wait_for_setup(std::move(*child), short_timings);
        ASSERT_FALSE(result) << plan;
        EXPECT_EQ(result.error(), message);
    }
}

TEST_F(InstallJobTest, InstallsAndRemovesTheDownloadDir) {
    const auto installer = download(registering_plan("1.2.3"));
    const auto result = run(installer);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text_file(record_path()), "/S\n");
    EXPECT_FALSE(std::filesystem::exists(m_download_dir));
}

// The checked file stays open while the setup runs, so that on Windows nobody can replace it meanwhile, and
// is closed once the setup has ended.
TEST_F(InstallJobTest, HoldsTheInstallerOpenUntilTheSetupHasEnded) {
    const auto pid_file = root() / "setup.pid";
    const auto go = root() / "go";
    const auto installer =
        download(registering_plan("1.2.3") + "pid=" + pid_file.string() + "\nwait_for=" + go.string() + "\n");
    const auto canonical_installer = std::filesystem::canonical(installer);
    std::expected<void, std::string> result;
    std::thread job([&] { result = run(installer, {.poll_interval = 20ms, .limit = 20s}); });
    wait_for_pid(pid_file);
    EXPECT_TRUE(test::process_holds_file(canonical_installer)) << "closed before the setup ended";
    write_text_file(go, "");
    job.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(test::process_holds_file(canonical_installer)) << "left open after the job";
}

TEST_F(InstallJobTest, ReportsEveryFailureAndAlwaysRemovesTheDownloadDir) {
    struct Case {
        std::string name;
        std::string plan;
        bool damage_download;
        std::string message;
    };
    const std::string registering = registering_plan("1.2.3");
    const Case cases[] = {
        {"another version registered", registering_plan("1.2.3.0"), false,
         std::string(new_version_missing_message)},
        {"version with a leading space", registering_plan(" 1.2.3"), false,
         std::string(new_version_missing_message)},
        {"no main program in the install location",
         "key=" + m_app.detect.uninstallKey +
             "\nvalue=DisplayVersion=1.2.3\nvalue=InstallLocation=" + m_location.string() + "\n",
         false, std::string(new_version_missing_message)},
        {"no entry at all", "", false, std::string(new_version_missing_message)},
        {"exit code 1", registering + "exit=1\n", false, "Das Setup meldet einen Fehler (1)."},
        {"checksum differs", registering, true, std::string(installer_checksum_message)},
    };
    for (const Case& test_case : cases) {
        std::filesystem::remove_all(registry().current_user_root());
        std::filesystem::remove_all(m_location);
        std::filesystem::remove(record_path());
        const auto installer = download(test_case.plan);
        const auto canonical_installer = std::filesystem::canonical(installer);
        if (test_case.damage_download) {
            m_app.release.file.size += 1;
        }
        const auto result = run(installer);
        ASSERT_FALSE(result) << test_case.name;
        EXPECT_EQ(result.error(), test_case.message) << test_case.name;
        EXPECT_FALSE(std::filesystem::exists(m_download_dir)) << test_case.name;
        EXPECT_FALSE(test::process_holds_file(canonical_installer)) << test_case.name;
        if (test_case.damage_download) {
            EXPECT_FALSE(std::filesystem::exists(record_path())) << "a damaged setup must not run";
        }
    }
}

TEST_F(InstallJobTest, RefusesWhileTheAppRunsWithoutStartingTheSetup) {
    m_app.detect.processName = "qv" + test::random_suffix().substr(0, 6) + ".exe";
    const auto program =
        place_fake_setup(root() / "running" / m_app.detect.processName, "sleep_ms=20000\n", true);
    auto running = platform::start_process(program, {});
    ASSERT_TRUE(running) << running.error();
    kill_at_end(static_cast<pid_t>(running->id()));
    ASSERT_TRUE(eventually([&] { return process_alive(static_cast<pid_t>(running->id())); }));

    const auto result = run(download(registering_plan("1.2.3")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Bitte schließe App notes zuerst. Es wird nie ungefragt beendet.");
    EXPECT_FALSE(std::filesystem::exists(record_path()));
    EXPECT_FALSE(std::filesystem::exists(m_download_dir));
}

TEST_F(InstallJobTest, ReportsASetupThatCannotStart) {
    std::filesystem::create_directories(m_download_dir);
    const auto installer = m_download_dir / "setup.exe";
    write_text_file(installer, "no program at all, just text");
    describe_installer(m_app, installer);
    const auto result = run(installer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fill_message(setup_start_failed_message, platform::system_error_text(ENOEXEC)));
    EXPECT_FALSE(std::filesystem::exists(m_download_dir));
}

// A setup that overruns its limit is reported and left running; it is never ended by the launcher, and once
// it ends on its own it leaves no zombie behind.
TEST_F(InstallJobTest, OverrunningSetupIsLeftRunning) {
    const auto pid_file = root() / "setup.pid";
    const auto installer = download("pid=" + pid_file.string() + "\nsleep_ms=30000\n");
    const auto started = std::chrono::steady_clock::now();
    const auto result = run(installer);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), setup_not_responding_message);
    EXPECT_GE(elapsed, short_timings.limit);
    EXPECT_LT(elapsed, 5s);
    EXPECT_FALSE(std::filesystem::exists(m_download_dir));

    const pid_t pid = wait_for_pid(pid_file);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(process_alive(pid));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "the ended setup stays a zombie";
}

}  // namespace
}  // namespace quorvex
