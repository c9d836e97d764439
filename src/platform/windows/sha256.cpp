/*
 * Computes SHA-256 digests through the system's CNG provider. create opens the algorithm and a
 * hash object into a State owned by unique_ptr, update feeds data in, and finish produces the
 * digest. State's destructor destroys the hash before closing the provider it came from. A Sha256
 * can be moved but not copied.
 */
#include "platform/sha256.hpp"

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <utility>

namespace quorvex::platform {

// Null handles mean not opened, so the destructor frees only what create obtained. For example,
// when creating the hash fails, only the provider is closed.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (hash != nullptr) ::BCryptDestroyHash(hash);
        if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

std::optional<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    // When either call fails, returning drops state, and its destructor frees whatever did open.
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0))) {
        return std::nullopt;
    }
    return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

bool Sha256::update(std::span<const std::byte> data) {
    while (!data.empty()) {
        // Chunks of at most 1 GiB keep each length within a ULONG; a 2.5 GiB span takes three
        // calls.
        const auto count = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
        // BCryptHashData does not write through its input pointer; it is declared without const.
        auto* bytes = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data()));
        if (!BCRYPT_SUCCESS(::BCryptHashData(m_state->hash, bytes, count, 0))) {
            return false;
        }
        data = data.subspan(count);
    }
    return true;
}

std::optional<Sha256::Digest> Sha256::finish() {
    Digest digest{};
    // The output length passed is the Digest array's size. A failure gives nothing rather than a
    // partly filled digest.
    if (!BCRYPT_SUCCESS(
            ::BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace quorvex::platform
