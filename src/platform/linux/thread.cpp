/*
 * Runs a callable on a new system thread, either detached with nothing waiting for it, or with a
 * chosen stack size and joined before returning. A failure to start becomes the system's error
 * text.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "platform/open_file.hpp"

namespace quorvex::platform {

std::expected<void, std::string> start_detached_thread(std::function<void()> work) {
    try {
        // The std::thread constructor throws std::system_error when no thread can be started;
        // after detach nothing waits for the thread or reports its end.
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        // The thread's copy of `work` is already destroyed unrun.
        return std::unexpected(system_error_text(error.code().value()));
    }
    return {};
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                          std::function<void()> work) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(system_error_text(error));
    }
    pthread_t thread;
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    if (error == 0) {
        // The thread gets a pointer to the local `work`, not a copy. That pointer stays valid only
        // because the thread is joined below, before this function returns.
        error = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                (*static_cast<std::function<void()>*>(data))();
                return nullptr;
            },
            &work);
    }
    // Destroyed whether or not creation succeeded; a thread already created is not affected by
    // destroying its attributes.
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(system_error_text(error));
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace quorvex::platform
