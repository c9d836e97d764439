#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

// Reading the registry: a value's type number and its raw data bytes, read whole. What the bytes mean
// is decided above this layer, by the same rules on every backend.
namespace quorvex::platform {

enum class RegistryRoot { current_user, local_machine };

// `not_found` is a key or value that does not exist (on Windows the codes 2, 3, 15, 53 and 67); every
// other failure, such as denied access, is `failed`.
enum class RegistryError { not_found, failed };

// Type numbers as the registry stores them.
namespace registry_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t multi_sz = 7;
inline constexpr std::uint32_t qword = 11;
}  // namespace registry_type

struct RegistryValue {
    std::uint32_t type = registry_type::none;
    std::vector<std::uint8_t> data;
};

// An open key, closed when the object goes. Key paths separate their components with '\'.
class RegistryKey {
public:
    // Opens an existing key for reading.
    static std::expected<RegistryKey, RegistryError> open(RegistryRoot root, std::string_view path);

    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    std::expected<RegistryValue, RegistryError> read_value(std::string_view name) const;

private:
    explicit RegistryKey(std::intptr_t handle) : m_handle(handle) {}
    void close() noexcept;

    static constexpr std::intptr_t no_handle = -1;
    std::intptr_t m_handle = no_handle;  // the backend's key handle
};

// Opens the key, reads one value and closes the key again.
std::expected<RegistryValue, RegistryError> read_registry_value(RegistryRoot root, std::string_view key_path,
                                                                std::string_view value_name);

}  // namespace quorvex::platform
