#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace quorvex::platform {
namespace {

using namespace std::chrono_literals;

// Started one after the other, as the commands start their tasks; a thread lost while it starts shows as a
// promise that is never kept. On a loaded machine MinGW's detached POSIX threads lost one within a few
// hundred starts.
TEST(DetachedThread, EveryThreadRunsItsWork) {
    for (int index = 0; index < 2'000; ++index) {
        std::promise<int> ran;
        auto future = ran.get_future();
        ASSERT_TRUE(start_detached_thread([&ran, index] { ran.set_value(index); }));
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "thread " << index << " never ran";
        EXPECT_EQ(future.get(), index);
    }
}

TEST(DetachedThread, TheWorkIsReleasedOnItsThreadAfterItRan) {
    auto owned = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = owned;
    std::promise<int> ran;
    auto future = ran.get_future();
    ASSERT_TRUE(start_detached_thread([&ran, owned = std::move(owned)] { ran.set_value(*owned); }));
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), 7);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(watch.expired());
}

// Fills `size` bytes of the stack it runs on; deeper than a default thread's stack (8 MiB on Linux, 1 MiB on
// Windows), so only a thread with the stack asked for survives it.
[[gnu::noinline]] void use_stack(std::size_t size) {
    auto* bytes = static_cast<volatile char*>(__builtin_alloca(size));
    for (std::size_t index = 0; index < size; index += 4096) {
        bytes[index] = 1;
    }
    bytes[size - 1] = 1;
}

TEST(ThreadWithStack, TheWorkRunsOnAThreadOfItsOwnWithTheStackAskedForAndIsWaitedFor) {
    std::thread::id ran_on;
    ASSERT_TRUE(run_on_thread_with_stack(24 * 1024 * 1024, [&] {
        use_stack(12 * 1024 * 1024);
        ran_on = std::this_thread::get_id();
    }));
    EXPECT_NE(ran_on, std::thread::id());
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvex::platform
