#include "platform/thread.hpp"

#include <process.h>
#include <windows.h>

#include <memory>
#include <utility>

#include "platform/open_file.hpp"
#include "platform/windows/unique_handle.hpp"

namespace quorvex::platform {

namespace {

unsigned __stdcall run_work(void* argument) noexcept {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return 0;
}

unsigned __stdcall run_borrowed_work(void* argument) noexcept {
    (*static_cast<std::function<void()>*>(argument))();
    return 0;
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    // _beginthreadex rather than CreateThread, so the C run time is set up for the thread.
    const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &run_work, owned.get(), 0, nullptr);
    if (thread == 0) {
        const DWORD error = ::GetLastError();
        return std::unexpected(
            system_error_text(static_cast<int>(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY)));
    }
    // The thread owns the work now; closing the handle neither ends nor waits for it.
    owned.release();
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return {};
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                          std::function<void()> work) {
    // The size is the stack's reservation, as a program's own main thread has it; committed as it grows.
    const std::uintptr_t thread =
        ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), &run_borrowed_work, &work,
                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        const DWORD error = ::GetLastError();
        return std::unexpected(
            system_error_text(static_cast<int>(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY)));
    }
    const UniqueHandle handle(reinterpret_cast<HANDLE>(thread));
    ::WaitForSingleObject(handle.get(), INFINITE);
    return {};
}

}  // namespace quorvex::platform
