/*
 * Creates a directory with a unique name in the system temporary folder and stores its canonical
 * path. On POSIX this uses mkdtemp; on Windows it draws random hexadecimal names until one can be
 * created. The destructor gives the owner full access to every directory below the path and then
 * removes the whole tree, ignoring every error.
 */
#include "support/temporary_directory.hpp"

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/random.hpp"
#include "platform/text.hpp"

namespace quorvex::test {

TemporaryDirectory::TemporaryDirectory() {
#ifdef _WIN32
    // No mkdtemp: a random name, created only if it does not exist yet.
    for (int attempt = 0;; ++attempt) {
        std::array<std::uint8_t, 8> random{};
        platform::fill_random_bytes(random);
        const auto candidate =
            std::filesystem::temp_directory_path() / ("quorvex-test-" + platform::lowercase_hex(random));
        // create_directory returns false when the name already exists, so a collision only leads
        // to another draw; the loop gives up after 101 failed tries, which are attempts 0 to 100.
        if (std::filesystem::create_directory(candidate)) {
            m_path = std::filesystem::canonical(candidate);
            return;
        }
        if (attempt == 100) throw std::runtime_error("no fresh temporary directory");
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so afterwards pattern holds the path of the
    // directory it created.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    m_path = std::filesystem::canonical(pattern);
#endif
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Tests may leave read-only directories behind; give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace quorvex::test
