#include "platform/registry.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

namespace {

RegistryError error_from_code(LSTATUS status) {
    switch (status) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return RegistryError::not_found;
        default:
            return RegistryError::failed;
    }
}

HKEY root_key(RegistryRoot root) {
    return root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The first buffer is large enough for every value the launcher reads in practice.
constexpr DWORD first_buffer_size = 2048;

}  // namespace

std::expected<RegistryKey, RegistryError> RegistryKey::open(RegistryRoot root, std::string_view path) {
    const auto wide_path = to_wide(path);
    if (!wide_path) {
        return std::unexpected(RegistryError::failed);
    }
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(root_key(root), wide_path->c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
        return std::unexpected(error_from_code(status));
    }
    return RegistryKey(reinterpret_cast<std::intptr_t>(key));
}

void RegistryKey::close() noexcept {
    if (m_handle != no_handle) {
        // A failure to close changes nothing for the reader.
        ::RegCloseKey(reinterpret_cast<HKEY>(m_handle));
        m_handle = no_handle;
    }
}

std::expected<RegistryValue, RegistryError> RegistryKey::read_value(std::string_view name) const {
    const auto wide_name = to_wide(name);
    if (!wide_name) {
        return std::unexpected(RegistryError::failed);
    }
    RegistryValue value;
    value.data.resize(first_buffer_size);
    // The value may grow between the call that reports its size and the next read: read again, at the newly
    // reported size, for as long as the system says the data does not fit.
    for (;;) {
        DWORD type = REG_NONE;
        auto size = static_cast<DWORD>(value.data.size());
        const LSTATUS status = ::RegQueryValueExW(reinterpret_cast<HKEY>(m_handle), wide_name->c_str(),
                                                  nullptr, &type, value.data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            value.data.resize(std::max<std::size_t>(size, value.data.size() + 1));
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return std::unexpected(error_from_code(status));
        }
        value.type = type;
        value.data.resize(size);
        return value;
    }
}

}  // namespace quorvex::platform
