/*
 * Builds fixed sample records for tests: one app with a single release, and a catalog wrapping the
 * given apps. It also supplies both halves of the development key. The verification half is read
 * from the key file in the source tree and parsed, and the signing half signs a catalog's payload
 * into an envelope. Failing to read or parse the key file aborts the program with a message on
 * standard error.
 */
#include "support/catalog_samples.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/paths.hpp"

namespace quorvex::test {

App sample_app(std::string_view id) {
    App app;
    app.id = id;
    app.name = "Beispiel";
    app.description = "Eine App zum Ausprobieren.";
    app.installer = "nsis-per-user";
    app.detect = {.uninstallKey = "Beispiel App", .processName = "beispiel.exe"};
    app.release.version = "1.2.3";
    app.release.notes = "Erste Ausgabe.";
    app.release.publishedAt = "2026-03-01";
    // The setup path follows the id, so id "notes" gives "files/notes/1.2.3/setup.exe"; the size
    // is 1 MiB.
    app.release.file = {.path = "files/" + std::string(id) + "/1.2.3/setup.exe",
                        .size = 1'048'576,
                        .sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
    return app;
}

Catalog sample_catalog(std::string_view channel, std::vector<App> apps, std::uint64_t serial) {
    return Catalog{.schema = 1, .channel = std::string(channel), .serial = serial, .apps = std::move(apps)};
}

std::string development_key_file() {
    const char* const path = QUORVEX_SOURCE_DIR "/config/keys/development.json";
    std::ifstream file(platform::path_from_utf8(path), std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::abort();
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

VerificationKey development_verification_key() {
    auto key = load_verification_key(development_key_file());
    if (!key) {
        std::fprintf(stderr, "development key file: %s\n", key.error().c_str());
        std::abort();
    }
    return std::move(*key);
}

std::string development_envelope(const Catalog& catalog, publisher::EnvelopeForm form) {
    // Made on the first call and reused by every later one.
    static const publisher::SigningKey key = publisher::development_signing_key();
    return publisher::sign_envelope(key, publisher::catalog_payload(catalog), form);
}

}  // namespace quorvex::test
