#include "platform/registry.hpp"

#include <utility>

namespace quorvex::platform {

// Ownership alone is portable; each system's close() lets go of its own kind of key.

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : m_handle(std::exchange(other.m_handle, no_handle)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, no_handle);
    }
    return *this;
}

RegistryKey::~RegistryKey() {
    close();
}

std::expected<RegistryValue, RegistryError> read_registry_value(RegistryRoot root, std::string_view key_path,
                                                                std::string_view value_name) {
    const auto key = RegistryKey::open(root, key_path);
    if (!key) {
        return std::unexpected(key.error());
    }
    return key->read_value(value_name);
}

}  // namespace quorvex::platform
