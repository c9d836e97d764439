#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvex::framework {

// One file of the front end as the build embeds it: Brotli-compressed, with the size it decodes to.
struct Asset {
    std::string_view path;  // with a leading "/", e.g. "/index.html"
    std::span<const std::uint8_t> compressed;
    std::size_t decoded_size = 0;
};

// The embedded front end, ordered by path (the generator sorts it).
using AssetTable = std::span<const Asset>;

// The entry whose path equals `path` exactly, or none. No normalisation happens here: the table
// is the only source, so a path that is not in it names nothing.
const Asset* find_asset(AssetTable table, std::string_view path);

// The asset's bytes. Fails with a short reason when the data does not decode to exactly the
// stored size.
std::expected<std::string, std::string> decode_asset(const Asset& asset);

// The content type served for a path, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace quorvex::framework
