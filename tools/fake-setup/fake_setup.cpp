// A stand-in for an app's setup or uninstaller. It does what the plan beside it says: the file named like the
// program as it was started (its first argument) with ".plan" appended. A copy that runs where no plan lies
// beside it (a setup downloaded into a fresh folder) takes its plan from the folder named by the inherited
// variable QUORVEX_FAKE_SETUP_PLANS: the file named like the program's file name with ".plan" appended. Each
// line of the plan is one step, `name=value` or a bare `name`, carried out in order; empty lines and lines
// starting with '#' are skipped.
//
//   record=PATH          write the arguments received (without the program), one per line, to PATH
//   pid=PATH             write the own process id to PATH
//   cwd=PATH             write the working directory to PATH
//   key=NAME             the uninstall entry the next steps work on (under the current user's Uninstall key)
//   value=NAME=TEXT      write the entry's value NAME as a text (REG_SZ)
//   delete_value=NAME    remove the entry's value NAME
//   delete_key           remove the entry with all its values
//   create_file=PATH     create (or empty) a file, with its parent folders
//   delete_file=PATH     remove a file
//   copy_self=PATH       copy this program to PATH (with its parent folders), executable, as an installed
//                        program
//   sleep_ms=N           wait N milliseconds
//   wait_for=PATH        wait until PATH exists (at most 30 seconds, then end with 200)
//   detach               end now with exit code 0 and carry out the remaining steps in the background (Linux)
//   signal=N             end by the signal N (Linux)
//   std_handles=PATH     write the values of the standard input, output and error handles, one per line, to
//                        PATH (Windows)
//   exit=N               end with exit code N (decimal or 0x hex, may be negative; the system keeps what
//                        it can of it: on Linux only the low 8 bits)
//
// On Windows the registry steps write the real registry; on Linux the stand-in's folders. Paths and texts in
// the plan are UTF-8, as are the arguments it records, on both systems.
//
// Without an exit step the program ends with 0 after the last step. A plan that cannot be read or carried out
// ends it with 200 and a line on standard error.
#include <signal.h>
#include <unistd.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/paths.hpp"
#include "platform/program_path.hpp"
#ifdef _WIN32
#include "platform/windows/registry_writer.hpp"
namespace registry_writer = quorvex::platform::windows_registry;
#else
#include "platform/linux/stand_in_registry.hpp"
namespace registry_writer = quorvex::platform::stand_in;
#endif

namespace {

constexpr int plan_failed_exit_code = 200;
constexpr std::string_view uninstall_key_path = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

[[noreturn]] void fail(const std::string& text) {
    std::cerr << "fake setup: " << text << '\n';
    std::exit(plan_failed_exit_code);
}

using quorvex::platform::path_from_utf8;
using quorvex::platform::path_to_utf8;

void write_file(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    if (!file.flush()) {
        fail("cannot write " + path_to_utf8(path));
    }
}

void check(const std::expected<void, std::string>& result) {
    if (!result) {
        fail(result.error());
    }
}

long parse_number(const std::string& text) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') {
        fail("not a number: " + text);
    }
    return number;
}

}  // namespace

int main(int argument_count, char** argument_values) {
    using quorvex::platform::RegistryRoot;
    const std::vector<std::string> arguments =
        quorvex::platform::program_arguments(argument_count, argument_values);

    std::filesystem::path plan_path = path_from_utf8(arguments[0] + ".plan");
    const auto plans = quorvex::platform::environment_variable("QUORVEX_FAKE_SETUP_PLANS");
    if (!std::filesystem::exists(plan_path) && plans) {
        plan_path = path_from_utf8(*plans) / path_from_utf8(arguments[0]).filename();
        plan_path += ".plan";
    }
    std::ifstream plan_file(plan_path);
    if (!plan_file) {
        fail("no plan at " + path_to_utf8(plan_path));
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(plan_file, line);) {
        lines.push_back(line);
    }

    std::string key;
    const auto entry_path = [&key] {
        if (key.empty()) {
            fail("no key= step before a registry step");
        }
        return std::string(uninstall_key_path) + key;
    };

    for (const std::string& line : lines) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        const std::filesystem::path value_path = path_from_utf8(value);
        if (name == "record") {
            std::string text;
            for (std::size_t index = 1; index < arguments.size(); ++index) {
                text += arguments[index];
                text += '\n';
            }
            write_file(value_path, text);
        } else if (name == "pid") {
#ifdef _WIN32
            write_file(value_path, std::to_string(::_getpid()));
#else
            write_file(value_path, std::to_string(::getpid()));
#endif
        } else if (name == "cwd") {
            write_file(value_path, path_to_utf8(std::filesystem::current_path()));
        } else if (name == "key") {
            key = value;
        } else if (name == "value") {
            const std::size_t separator = value.find('=');
            if (separator == std::string::npos) {
                fail("value= needs NAME=TEXT");
            }
            check(registry_writer::write_string_value(RegistryRoot::current_user, entry_path(),
                                                      value.substr(0, separator),
                                                      value.substr(separator + 1)));
        } else if (name == "delete_value") {
            check(registry_writer::delete_value(RegistryRoot::current_user, entry_path(), value));
        } else if (name == "delete_key") {
            check(registry_writer::delete_key(RegistryRoot::current_user, entry_path()));
        } else if (name == "create_file") {
            std::error_code ignored;
            std::filesystem::create_directories(value_path.parent_path(), ignored);
            write_file(value_path, "");
        } else if (name == "delete_file") {
            std::error_code error;
            if (!std::filesystem::remove(value_path, error)) {
                fail("cannot delete " + value);
            }
        } else if (name == "copy_self") {
            std::error_code error;
            std::filesystem::create_directories(value_path.parent_path(), error);
#ifdef _WIN32
            // Under Wine /proc/self/exe would name Wine's own loader.
            const auto self = quorvex::platform::running_program_path();
#else
            // The link also reads a program file that was deleted after the start.
            const std::expected<std::filesystem::path, std::string> self = "/proc/self/exe";
#endif
            if (self) {
                std::filesystem::copy_file(*self, value_path,
                                           std::filesystem::copy_options::overwrite_existing, error);
            }
            if (!self || error) {
                fail("cannot copy to " + value);
            }
            std::filesystem::permissions(value_path, std::filesystem::perms(0755), error);
        } else if (name == "sleep_ms") {
            std::this_thread::sleep_for(std::chrono::milliseconds(parse_number(value)));
        } else if (name == "wait_for") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!std::filesystem::exists(value_path)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    fail("waited in vain for " + value);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
#ifdef _WIN32
        } else if (name == "std_handles") {
            std::string text;
            for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
                text += std::to_string(reinterpret_cast<std::uintptr_t>(::GetStdHandle(which))) + '\n';
            }
            write_file(value_path, text);
#endif
#ifndef _WIN32
        } else if (name == "detach") {
            const pid_t child = ::fork();
            if (child < 0) {
                fail("cannot fork");
            }
            if (child > 0) {
                std::_Exit(0);
            }
        } else if (name == "signal") {
            const int signal_number = static_cast<int>(parse_number(value));
            ::signal(signal_number, SIG_DFL);
            ::raise(signal_number);
            fail("still alive after signal " + value);
#endif
        } else if (name == "exit") {
            std::exit(static_cast<int>(parse_number(value)));
        } else {
            fail("unknown step: " + line);
        }
    }
    return 0;
}
