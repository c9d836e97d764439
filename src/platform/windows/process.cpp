#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/windows/command_line.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

namespace {

std::string last_error_text() {
    return system_error_text(static_cast<int>(::GetLastError()));
}

// The launcher's standard handles that a child can inherit. Only these are handed on: every other handle
// of the launcher is made non-inheritable, and the list keeps one that a library made inheritable anyway
// from reaching the child.
std::vector<HANDLE> inheritable_standard_handles() {
    std::vector<HANDLE> handles;
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = ::GetStdHandle(which);
        DWORD flags = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetHandleInformation(handle, &flags) ||
            (flags & HANDLE_FLAG_INHERIT) == 0 ||
            std::find(handles.begin(), handles.end(), handle) != handles.end()) {
            continue;
        }
        handles.push_back(handle);
    }
    return handles;
}

class AttributeList {
public:
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (m_initialised) ::DeleteProcThreadAttributeList(list());
    }

    // Nothing when the system refuses the list.
    static std::unique_ptr<AttributeList> with_handles(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        auto attributes = std::unique_ptr<AttributeList>(new AttributeList(size));
        if (!::InitializeProcThreadAttributeList(attributes->list(), 1, 0, &size)) return nullptr;
        attributes->m_initialised = true;
        if (!::UpdateProcThreadAttribute(attributes->list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles.data(), handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return nullptr;
        }
        return attributes;
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
    }

private:
    explicit AttributeList(SIZE_T size) : m_storage(size) {}

    std::vector<std::byte> m_storage;
    bool m_initialised = false;
};

std::expected<ChildProcess, std::string> create_process(const std::filesystem::path& program,
                                                        const ProcessOptions& options,
                                                        ChildProcess (*make)(std::int64_t, std::intptr_t)) {
    std::vector<std::wstring> arguments;
    for (const std::string& argument : options.arguments) {
        auto wide = to_wide(argument);
        if (!wide) return std::unexpected(system_error_text(ERROR_INVALID_PARAMETER));
        arguments.push_back(std::move(*wide));
    }
    std::wstring command_line = build_command_line(program.native(), arguments);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    std::vector<HANDLE> handles = inheritable_standard_handles();
    std::unique_ptr<AttributeList> attributes;
    DWORD flags = 0;
    if (!handles.empty()) {
        attributes = AttributeList::with_handles(handles);
        if (!attributes) return std::unexpected(last_error_text());
        startup.lpAttributeList = attributes->list();
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        // A standard handle that is not handed on is none in the child: its value there would name nothing,
        // or another object of the child's.
        const auto handed_on = [&handles](DWORD which) -> HANDLE {
            const HANDLE handle = ::GetStdHandle(which);
            return std::find(handles.begin(), handles.end(), handle) != handles.end() ? handle : nullptr;
        };
        startup.StartupInfo.hStdInput = handed_on(STD_INPUT_HANDLE);
        startup.StartupInfo.hStdOutput = handed_on(STD_OUTPUT_HANDLE);
        startup.StartupInfo.hStdError = handed_on(STD_ERROR_HANDLE);
        // Says only that the start-up record carries the handle list.
        flags = EXTENDED_STARTUPINFO_PRESENT;
    }
    const wchar_t* directory = options.working_directory ? options.working_directory->c_str() : nullptr;

    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                          handles.empty() ? FALSE : TRUE, flags, nullptr, directory, &startup.StartupInfo,
                          &created)) {
        return std::unexpected(last_error_text());
    }
    UniqueHandle process(created.hProcess);
    // Nothing waits for the first thread; its handle is not needed.
    UniqueHandle(created.hThread).reset();
    return make(created.dwProcessId, reinterpret_cast<std::intptr_t>(process.release()));
}

}  // namespace

void ChildProcess::release() {
    // Closing the handle neither ends nor disturbs the child; the system keeps nothing behind for it.
    if (m_handle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
    m_handle = -1;
    m_id = -1;
}

std::expected<std::optional<std::int32_t>, std::string> ChildProcess::poll_exit_code() {
    if (m_exit_code) {
        return m_exit_code;
    }
    if (m_handle == -1) {
        return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
    }
    const auto process = reinterpret_cast<HANDLE>(m_handle);
    switch (::WaitForSingleObject(process, 0)) {
        case WAIT_TIMEOUT:
            return std::optional<std::int32_t>();
        case WAIT_OBJECT_0: {
            DWORD code = 0;
            if (!::GetExitCodeProcess(process, &code)) {
                return std::unexpected(last_error_text());
            }
            m_exit_code = static_cast<std::int32_t>(code);
            return m_exit_code;
        }
        default:
            return std::unexpected(last_error_text());
    }
}

std::expected<ChildProcess, std::string> start_process(const std::filesystem::path& program,
                                                       const ProcessOptions& options) {
    return create_process(program, options,
                          [](std::int64_t id, std::intptr_t handle) { return ChildProcess(id, handle); });
}

std::expected<ChildProcess, std::string> start_process_from_file(const OpenFile& file,
                                                                 const ProcessOptions& options) {
    // The open file shares only reading, so nobody can have changed, replaced or removed what was read
    // through it: the program at its path is that file.
    return create_process(file.path(), options,
                          [](std::int64_t id, std::intptr_t handle) { return ChildProcess(id, handle); });
}

}  // namespace quorvex::platform
