#pragma once

#include <gtest/gtest.h>
#include <sodium.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "catalog/records.hpp"
#include "install/installed_app.hpp"
#include "platform/paths.hpp"
#include "platform/registry_writing.hpp"
#include "platform/text.hpp"
#include "support/files.hpp"
#include "support/registry_sandbox.hpp"
#include "support/temporary_directory.hpp"
#ifdef _WIN32
#include "platform/windows/unique_handle.hpp"
#endif

// Shared by the tests of the install jobs and the commands: a private temporary folder per test, a registry
// of the test's own (on Linux a stand-in inside the folder, inherited by every child through the environment;
// on Windows keys of the test's own in the real one), fake setups copied from the build, and apps to match.
namespace quorvex::test {

// The fake setup of this build (on Windows found through Wine's Z: drive, the Unix root).
inline std::filesystem::path fake_setup_program() {
#ifdef _WIN32
    return platform::path_from_utf8("Z:" QUORVEX_BINARY_DIR "/tools/fake-setup/quorvex_fake_setup.exe")
        .make_preferred();
#else
    return QUORVEX_BINARY_DIR "/tools/fake-setup/quorvex_fake_setup";
#endif
}

// The digest by libsodium, which the launcher's own check (OpenSSL, BCrypt) does not use.
inline std::string sha256_hex(const std::filesystem::path& path) {
    const std::string contents = read_text_file(path);
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(contents.data()),
                       contents.size());
    return platform::lowercase_hex(digest);
}

inline std::string random_suffix() {
    std::random_device device;
    std::ostringstream text;
    text << std::hex << device() << device();
    return text.str();
}

// Waits up to `limit` for `condition`, looking every 10 ms.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

#ifndef _WIN32
// A process that runs and is neither a zombie nor gone.
inline bool process_alive(pid_t pid) {
    const std::string status = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = status.rfind(')');
    return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
}

inline bool process_gone(pid_t pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Whether this process has a descriptor open on `file` (a canonical path), also after the file was deleted.
inline bool process_holds_file(const std::filesystem::path& file) {
    std::error_code error;
    for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        const std::string target = std::filesystem::read_symlink(descriptor.path(), link_error).string();
        if (target == file.string() || target == file.string() + " (deleted)") {
            return true;
        }
    }
    return false;
}
#endif

inline App make_app(std::string id, std::string version) {
    App app;
    app.id = id;
    app.name = "App " + id;
    app.description = "Description of " + id;
    app.installer = "nsis-per-user";
    app.detect.uninstallKey = "Key-" + id;
    app.detect.processName = id + ".exe";
    app.release.version = std::move(version);
    app.release.notes = "Notes of " + id;
    app.release.publishedAt = "2025-01-02";
    app.release.file.path = "files/" + id + "/setup.exe";
    return app;
}

class JobFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // Only a process that still runs a program from this test's folder is ended, never a reused id.
        for (const pid_t pid : m_started) {
#ifdef _WIN32
            const platform::UniqueHandle process(::OpenProcess(
                PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
            if (!process.valid()) continue;
            std::wstring image(32'768, L'\0');
            DWORD length = static_cast<DWORD>(image.size());
            if (::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length) &&
                std::filesystem::path(image.substr(0, length)).wstring().starts_with(root().wstring())) {
                ::TerminateProcess(process.get(), 1);
            }
#else
            if (read_text_file("/proc/" + std::to_string(pid) + "/cmdline").find(root().string()) == 0) {
                ::kill(pid, SIGKILL);
            }
#endif
        }
    }

    const std::filesystem::path& root() const {
        return m_directory.path();
    }
    const test::RegistrySandbox& registry() const {
        return m_registry;
    }

    // Copies the fake setup to `destination` with `plan` beside it. Like a download it has no execute bit.
    std::filesystem::path place_fake_setup(const std::filesystem::path& destination, std::string_view plan,
                                           bool executable = false) {
        std::filesystem::create_directories(destination.parent_path());
        // A copy started from the same path may still be running, and a running program cannot be written
        // over (ETXTBSY); a new file at the path can take its place.
        std::filesystem::remove(destination);
        std::filesystem::copy_file(fake_setup_program(), destination);
        std::filesystem::permissions(
            destination, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
        write_text_file(plan_beside(destination), plan);
        return destination;
    }

    // Remembers a process that a test started and that must not outlive it.
    void kill_at_end(pid_t pid) {
        m_started.push_back(pid);
    }

    // The process id that a plan's pid= step wrote, once it is there.
    pid_t wait_for_pid(const std::filesystem::path& pid_file) {
        EXPECT_TRUE(eventually([&] { return !read_text_file(pid_file).empty(); }));
        const pid_t pid = static_cast<pid_t>(std::stol(read_text_file(pid_file)));
        kill_at_end(pid);
        return pid;
    }

    // Writes an app's uninstall entry as a setup would, with the main program in `location`.
    void register_app(std::string_view uninstall_key, std::string_view version,
                      const std::filesystem::path& location, std::string_view process_name,
                      std::optional<std::string> uninstaller = std::nullopt) {
        const std::string key = std::string(uninstall_key_path) + "\\" + std::string(uninstall_key);
        using platform::RegistryRoot;
        namespace writing = platform::registry_writing;
        m_registry.delete_at_end(key);
        ASSERT_TRUE(writing::write_string_value(RegistryRoot::current_user, key, "DisplayVersion", version));
        ASSERT_TRUE(writing::write_string_value(RegistryRoot::current_user, key, "InstallLocation",
                                                platform::path_to_utf8(location)));
        if (uninstaller) {
            ASSERT_TRUE(writing::write_string_value(RegistryRoot::current_user, key, "UninstallString",
                                                    *uninstaller));
        }
        write_text_file(location / process_name, "program");
    }

    // The release's download record matching the file.
    static void describe_installer(App& app, const std::filesystem::path& installer) {
        app.release.file.size = std::filesystem::file_size(installer);
        app.release.file.sha256 = sha256_hex(installer);
    }

private:
    test::TemporaryDirectory m_directory;
    test::RegistrySandbox m_registry;
    std::vector<pid_t> m_started;
};

}  // namespace quorvex::test
