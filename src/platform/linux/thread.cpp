#include "platform/thread.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/open_file.hpp"

namespace quorvex::platform {

std::expected<void, std::string> start_detached_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        // The thread's copy of `work` is already destroyed unrun.
        return std::unexpected(system_error_text(error.code().value()));
    }
    return {};
}

}  // namespace quorvex::platform
