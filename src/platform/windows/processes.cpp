#include "platform/processes.hpp"

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <cwchar>

#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

namespace {

class ToolhelpSnapshot final : public ProcessSnapshot {
public:
    explicit ToolhelpSnapshot(UniqueHandle snapshot) : m_snapshot(std::move(snapshot)) {}

    std::optional<std::string> first() override {
        m_entry = PROCESSENTRY32W{};
        m_entry.dwSize = sizeof m_entry;
        if (!::Process32FirstW(m_snapshot.get(), &m_entry)) {
            return std::nullopt;
        }
        return name();
    }

    std::optional<std::string> next() override {
        if (!::Process32NextW(m_snapshot.get(), &m_entry)) {
            return std::nullopt;
        }
        return name();
    }

private:
    // Up to the first NUL, and never past the field's end even when the system left no NUL in it.
    std::string name() const {
        const std::size_t limit = sizeof m_entry.szExeFile / sizeof m_entry.szExeFile[0];
        std::size_t length = 0;
        while (length < limit && m_entry.szExeFile[length] != L'\0') {
            ++length;
        }
        return from_wide(std::wstring_view(m_entry.szExeFile, length));
    }

    UniqueHandle m_snapshot;
    PROCESSENTRY32W m_entry{};
};

}  // namespace

std::unique_ptr<ProcessSnapshot> take_process_snapshot() {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        return nullptr;
    }
    return std::make_unique<ToolhelpSnapshot>(std::move(snapshot));
}

}  // namespace quorvex::platform
