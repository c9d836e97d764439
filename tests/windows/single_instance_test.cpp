/*
 * Tests the Windows single-instance claim and the message a second start hands to the running
 * instance. The hand-over test round-trips a working directory and arguments through
 * encode_hand_over and decode_hand_over, whose first argument decides which form is read.
 * RunningInstance keeps a first instance alive on a thread of its own, so a claim made on the test
 * thread can hand over its start and be answered. Further tests cover a second start that finds no
 * window and the start description of the test program itself.
 */
#include "platform/windows/single_instance.hpp"

#include <gtest/gtest.h>

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"
#include "windows_fixture.hpp"

namespace quorvex {
namespace {

using platform::SecondStart;
using platform::SingleInstance;
using namespace std::chrono_literals;

TEST(HandOverMessage, NulSeparatedAndPipeSeparatedFormsAreRead) {
    // The empty middle argument and the '|' inside "a|b" show that this form splits only on NUL:
    // the directory and each argument are joined by '\0', so the empty argument appears as two
    // adjacent NULs.
    const SecondStart start{.working_directory = R"(C:\Users\Ana)",
                            .arguments = {R"(C:\Apps\quorvex.exe)", "", "a|b"}};
    const std::string data = platform::encode_hand_over(start);
    EXPECT_EQ(data, std::string(R"(C:\Users\Ana)") + '\0' + R"(C:\Apps\quorvex.exe)" + '\0' + '\0' + "a|b");
    EXPECT_EQ(platform::decode_hand_over(1543, data), start);

    // Read with 1542, the text is split on '|' into the directory and two arguments; read with
    // 1544 or 0, the NUL-separated data yields nothing.
    const auto piped = platform::decode_hand_over(1542, R"(C:\Users\Ana|C:\Apps\quorvex.exe|--x)");
    ASSERT_TRUE(piped);
    EXPECT_EQ(piped->working_directory, R"(C:\Users\Ana)");
    EXPECT_EQ(piped->arguments, (std::vector<std::string>{R"(C:\Apps\quorvex.exe)", "--x"}));

    EXPECT_FALSE(platform::decode_hand_over(1544, data));
    EXPECT_FALSE(platform::decode_hand_over(0, data));
}

// The running instance: its window lives on a thread of its own that pumps messages, as the launcher's main
// thread does.
class RunningInstance {
public:
    // Blocks until the worker thread has made its claim, so first() is settled once the
    // constructor returns.
    explicit RunningInstance(const std::string& identifier) {
        std::promise<bool> claimed;
        // Capturing the local promise by reference holds because the constructor waits on its
        // future until set_value has run.
        m_thread = std::thread([&, identifier] {
            auto instance = SingleInstance::claim(
                identifier, {}, [this](const SecondStart& start) { m_received.push_back(start); });
            // Stored before set_value, so the destructor always has the id to post to.
            m_thread_id = ::GetCurrentThreadId();
            // False both when the claim failed and when another instance already held the
            // identifier.
            claimed.set_value(instance && instance->role() == SingleInstance::Role::first);
            MSG message;
            while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        });
        m_first = claimed.get_future().get();
    }
    // WM_QUIT makes GetMessageW return 0, which ends the pump loop so that join can return.
    ~RunningInstance() {
        ::PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0);
        m_thread.join();
    }

    bool first() const { return m_first; }
    // Read only after a hand-over was answered, which happens after the callback ran.
    const std::vector<SecondStart>& received() const { return m_received; }

private:
    std::thread m_thread;
    // Atomic because the worker writes it and the test thread reads it in the destructor.
    std::atomic<DWORD> m_thread_id = 0;
    bool m_first = false;
    std::vector<SecondStart> m_received;
};

TEST(SingleInstance, ASecondStartHandsItsDirectoryAndArgumentsToTheRunningOne) {
    const std::string identifier = test::unique_name("de.quorvex.test-");
    {
        RunningInstance running(identifier);
        ASSERT_TRUE(running.first());

        const SecondStart start{.working_directory = R"(C:\Users\Ana)",
                                .arguments = {"quorvex.exe", "--ignored"}};
        // The claim is expected to return only after the running instance has answered, which is
        // why received() can be read right after it.
        auto second = SingleInstance::claim(identifier, start, {});
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->role(), SingleInstance::Role::second);
        ASSERT_EQ(running.received().size(), 1u);
        EXPECT_EQ(running.received()[0], start);
    }
    // Once the first instance has ended, the next start is the first again.
    auto next = SingleInstance::claim(identifier, {}, {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->role(), SingleInstance::Role::first);
}

TEST(SingleInstance, ASecondStartWithoutAWindowToFindGivesUpAfterItsTries) {
    const std::string identifier = test::unique_name("de.quorvex.test-");
    // A mutex named from the identifier with "-sim" appended is held and no window exists, so the
    // claim is expected to report the second role with nowhere to hand its start.
    const platform::UniqueHandle mutex(
        ::CreateMutexW(nullptr, TRUE, (*platform::to_wide(identifier) + L"-sim").c_str()));
    ASSERT_TRUE(mutex.valid());
    const auto started = std::chrono::steady_clock::now();
    auto second = SingleInstance::claim(identifier, platform::current_second_start(), {});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->role(), SingleInstance::Role::second);
    // At least 900 ms must pass, showing that the claim kept trying before it gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

TEST(SingleInstance, TheOwnStartIsTheProgramWithItsDirectory) {
    const SecondStart own = platform::current_second_start();
    ASSERT_FALSE(own.arguments.empty());
    // arguments[0] is the program itself, here the test executable.
    EXPECT_TRUE(own.arguments[0].ends_with("quorvex_windows_tests.exe"));
    EXPECT_FALSE(own.working_directory.empty());
}

}  // namespace
}  // namespace quorvex
