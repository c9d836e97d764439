#include "platform/registry.hpp"

namespace quorvex::platform {

std::expected<RegistryValue, RegistryError> read_registry_value(RegistryRoot root, std::string_view key_path,
                                                                std::string_view value_name) {
    const auto key = RegistryKey::open(root, key_path);
    if (!key) {
        return std::unexpected(key.error());
    }
    return key->read_value(value_name);
}

}  // namespace quorvex::platform
