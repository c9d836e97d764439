#include <brotli/decode.h>

#include "framework/assets.hpp"

// Apart from the table's other functions: the only part that needs the Brotli decoder.
namespace quorvex::framework {

std::expected<std::string, std::string> decode_asset(const Asset& asset) {
    std::string decoded(asset.decoded_size, '\0');
    std::size_t size = decoded.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                reinterpret_cast<std::uint8_t*>(decoded.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) {
        return std::unexpected("the embedded file " + std::string(asset.path) + " is damaged");
    }
    return decoded;
}

}  // namespace quorvex::framework
