#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The records of a catalog payload, fields in declaration order (the order of the array form).
namespace quorvex {

struct Detect {
    std::string uninstallKey;
    std::string processName;
};

struct Download {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};

struct Release {
    std::string version;
    std::string notes;
    std::string publishedAt;
    std::optional<std::string> minimumVersion;
    Download file;
};

struct App {
    std::string id;
    std::string name;
    std::string description;
    std::string installer;
    Detect detect;
    Release release;
};

struct Catalog {
    std::uint32_t schema = 0;
    std::string channel;
    std::uint64_t serial = 0;
    std::vector<App> apps;
};

// The launcher's own catalog entry.
inline constexpr std::string_view own_app_id = "quorvex";

}  // namespace quorvex
