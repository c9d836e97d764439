/*
 * Computes SHA-256 through OpenSSL's EVP digest calls: create prepares a context, update feeds it
 * bytes any number of times, and finish writes the digest. The context sits in State behind a
 * unique_ptr with EVP_MD_CTX_free as its deleter.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <utility>

namespace quorvex::platform {

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

std::optional<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

bool Sha256::update(std::span<const std::byte> data) {
    return EVP_DigestUpdate(m_state->context.get(), data.data(), data.size()) == 1;
}

std::optional<Sha256::Digest> Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    // A reported length other than the Digest array's size is a failure, so a returned digest is
    // always fully written.
    if (EVP_DigestFinal_ex(m_state->context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace quorvex::platform
