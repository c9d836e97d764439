#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quorvex::platform {

// SHA-256 over data fed piece by piece, computed by the system's own implementation (OpenSSL's libcrypto
// on Linux, which uses the CPU's SHA instructions; BCrypt on Windows).
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // Nothing when the system cannot provide the algorithm.
    static std::optional<Sha256> create();

    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    // False when the system refuses the data; the digest is then unusable.
    bool update(std::span<const std::byte> data);
    // The digest of everything fed so far; nothing when the system fails. Ends the computation.
    std::optional<Digest> finish();

private:
    struct State;
    explicit Sha256(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

}  // namespace quorvex::platform
