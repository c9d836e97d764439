#include "repository/refresh.hpp"

#include "catalog/envelope.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "repository/atomic_file.hpp"
#include "repository/settings.hpp"

namespace quorvex {
namespace {

// Whether `serial` is below the last one accepted for the channel; no entry means no floor.
bool below_serial_floor(const Settings& settings, const std::string& channel, std::uint64_t serial) {
    const auto floor = settings.serials.find(channel);
    return floor != settings.serials.end() && serial < floor->second;
}

// The main path up to a stored catalog; any failure is the text the fallback keeps.
std::expected<Catalog, std::string> fetch_and_store(const std::filesystem::path& data_dir,
                                                    std::string_view update_server_url,
                                                    const VerificationKey& verification_key,
                                                    const HttpClientSettings& http,
                                                    const std::string& channel) {
    auto client = make_http_client(true, http);
    if (!client) return std::unexpected(client.error());

    const std::string url = std::string(update_server_url) + "/" + channel + ".json";
    auto response = client->get(url);
    if (!response) return std::unexpected(std::string(server_unreachable_message));
    if (response->status() != 200) return std::unexpected(server_error_message(response->status()));

    // One allocation that never moves: pages are only touched as bytes arrive, and the piece that
    // crosses the limit is judged without being kept.
    std::string body;
    body.reserve(max_envelope_size);
    for (;;) {
        auto piece = response->read_piece();
        if (!piece) return std::unexpected(std::string(download_broke_off_message));
        if (piece->empty()) break;
        if (piece->size() > max_envelope_size - body.size())
            return std::unexpected(catalog_too_large_message());
        body.append(*piece);
    }

    auto catalog = verify_catalog_envelope(body, verification_key, channel);
    if (!catalog) return std::unexpected(catalog.error());

    auto settings = read_settings(data_dir);
    if (!settings) return std::unexpected(settings.error());
    if (below_serial_floor(*settings, channel, catalog->serial)) {
        return std::unexpected(std::string(older_catalog_message));
    }

    if (auto written = write_file_atomic(catalog_cache_file(data_dir, channel), body); !written) {
        return std::unexpected(std::string(catalog_not_saved_prefix) +
                               platform::error_code_text(written.error()));
    }
    settings->serials.insert_or_assign(channel, catalog->serial);
    if (auto saved = write_settings(data_dir, *settings); !saved) return std::unexpected(saved.error());
    return *std::move(catalog);
}

// The cached envelope when it still verifies and is not below the channel's floor; the reason
// why it is not used is of no interest to anyone.
std::optional<Catalog> cached_catalog(const std::filesystem::path& data_dir,
                                      const VerificationKey& verification_key, const std::string& channel) {
    // More than the size limit is refused by the verification anyway, so more is never read.
    auto body = platform::read_file(catalog_cache_file(data_dir, channel), max_envelope_size + 1);
    if (!body) return std::nullopt;
    auto catalog = verify_catalog_envelope(*body, verification_key, channel);
    if (!catalog) return std::nullopt;
    auto settings = read_settings(data_dir);
    if (!settings) return std::nullopt;
    if (below_serial_floor(*settings, channel, catalog->serial)) return std::nullopt;
    return *std::move(catalog);
}

}  // namespace

std::string server_error_message(long status) {
    return "Der Update-Server meldet einen Fehler (" + std::to_string(status) + ").";
}

std::filesystem::path catalog_cache_file(const std::filesystem::path& data_dir, std::string_view channel) {
    return platform::path_below(data_dir, "catalog-" + std::string(channel) + ".json");
}

std::expected<void, std::string> refresh_catalog(CatalogCacheLock& catalog_cache,
                                                 const std::filesystem::path& data_dir,
                                                 std::string_view update_server_url,
                                                 const VerificationKey& verification_key,
                                                 const HttpClientSettings& http) {
    // Held across the network wait and every file operation, so that two refreshes never overlap
    // and the cache file and the serial floor are written by one refresh at a time.
    auto cache = catalog_cache.lock();

    auto settings = read_settings(data_dir);
    if (!settings) return std::unexpected(settings.error());
    const std::string channel = settings->channel;

    auto fetched = fetch_and_store(data_dir, update_server_url, verification_key, http, channel);
    if (fetched) {
        *cache = LoadedCatalog{*std::move(fetched), std::nullopt, true};
    } else {
        *cache = LoadedCatalog{cached_catalog(data_dir, verification_key, channel),
                               std::move(fetched.error()), false};
    }
    return {};
}

}  // namespace quorvex
