#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/records.hpp"
#include "catalog/verification_key.hpp"
#include "repository/http_client.hpp"
#include "repository/locked.hpp"

namespace quorvex {

inline constexpr std::string_view server_unreachable_message =
    "Der Update-Server ist nicht erreichbar. Prüfe deine Internetverbindung.";
inline constexpr std::string_view download_broke_off_message = "Das Laden brach ab.";
inline constexpr std::string_view older_catalog_message =
    "Der Server liefert einen älteren Katalog als schon bekannt. Er wird nicht verwendet.";
inline constexpr std::string_view catalog_not_saved_prefix = "Katalog nicht gespeichert: ";

// "Der Update-Server meldet einen Fehler (404)."
std::string server_error_message(long status);

// The outcome of the last finished refresh. `online` true means a catalog and no error; `online`
// false means an error text, with or without a catalog (from the cache file).
struct LoadedCatalog {
    std::optional<Catalog> catalog;
    std::optional<std::string> last_error;
    bool online = false;
};

// None until a refresh has finished (at start and right after a channel switch).
using CatalogCache = std::optional<LoadedCatalog>;

// The catalog cache behind its lock; a refresh holds the lock for its whole run.
using CatalogCacheLock = Locked<CatalogCache>;

// "catalog-stable.json": the last accepted envelope of a channel, byte for byte as received.
std::filesystem::path catalog_cache_file(const std::filesystem::path& data_dir, std::string_view channel);

// Fetches, verifies and stores the catalog of the channel in the settings. Network, signature and
// storage failures fall back to the cache file and are kept as the cache's error; only an
// unreadable settings file is returned. `http` carries the client's limits (and, in test builds,
// the CA to trust).
std::expected<void, std::string> refresh_catalog(CatalogCacheLock& catalog_cache,
                                                 const std::filesystem::path& data_dir,
                                                 std::string_view update_server_url,
                                                 const VerificationKey& verification_key,
                                                 const HttpClientSettings& http = {});

}  // namespace quorvex
