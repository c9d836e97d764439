// Publishes the demo catalog for the preview: copies a stand-in setup program under each app's download
// path and signs a catalog for both channels with the development key. Demo side only.
#include <openssl/evp.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "publisher.hpp"

namespace {

using namespace quorvex;

// Returns true on success; write_file_flushed gives a falsy result when it succeeds, hence the
// negation, and a failed folder creation stops before any write.
bool write_file(const std::filesystem::path& path, const std::string& contents) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return !error && !platform::write_file_flushed(path, contents);
}

// EVP_Digest reports the digest length in length, 32 bytes for SHA-256, so the result is 64
// lowercase hex digits.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return platform::lowercase_hex(std::span(digest, length));
}

// One app of the demo catalog; a null minimum_version leaves the release without a minimum
// version.
struct DemoApp {
    const char* id;
    const char* name;
    const char* description;
    const char* version;
    const char* minimum_version;
    const char* setup_name;
};

}  // namespace

// Exit codes: 2 for wrong usage or an unreadable or empty setup program, 1 when a file cannot be
// written, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quorvex-demo-publish <server-root> <setup-program>\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const auto read = platform::read_file(argv[2]);
    // A failed read and an empty file both end with the same message.
    const std::string setup = read ? *read : std::string();
    if (setup.empty()) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }

    const DemoApp demo_apps[] = {
        {"notizen", "Notizen", "Schnelle Notizen, sauber sortiert.", "1.3.0", "1.1.0", "notizen-setup.exe"},
        {"datenwerk", "DatenWerk", "Tabellen und Auswertungen für kleine Teams.", "2.0.1", nullptr,
         "datenwerk-setup.exe"},
        {"malbrett", "Malbrett", "Zeichnen und Skizzieren.", "0.9.4", nullptr, "malbrett-setup.exe"},
        {"quorvex", "Quorvex", "Der Launcher selbst.", "0.4.0", nullptr, "quorvex-setup.exe"},
    };
    // Both channels list the same apps and point at the same setup paths, so the second pass
    // rewrites the files the first pass wrote.
    for (const char* channel : {"stable", "beta"}) {
        Catalog catalog{.schema = 1, .channel = channel, .serial = 1, .apps = {}};
        for (const DemoApp& demo : demo_apps) {
            App app;
            app.id = demo.id;
            app.name = demo.name;
            app.description = demo.description;
            app.installer = "nsis-per-user";
            // Detection uses the display name as uninstall key and the id plus ".exe" as process
            // name, for example "notizen.exe".
            app.detect = {.uninstallKey = demo.name, .processName = std::string(demo.id) + ".exe"};
            app.release.version = demo.version;
            app.release.notes = "Fehler behoben und schneller gestartet.";
            app.release.publishedAt = "2026-12-01";
            if (demo.minimum_version != nullptr) app.release.minimumVersion = demo.minimum_version;
            // For the first app this gives "files/notizen/1.3.0/notizen-setup.exe", relative to
            // the server root.
            app.release.file.path =
                std::string("files/") + demo.id + "/" + demo.version + "/" + demo.setup_name;
            // Size and digest are those of the one setup program, so every app's release carries
            // the same pair.
            app.release.file.size = setup.size();
            app.release.file.sha256 = sha256_hex(setup);
            if (!write_file(root / app.release.file.path, setup)) return 1;
            catalog.apps.push_back(std::move(app));
        }
        // The catalog payload is signed with the development key, and the envelope is written as
        // "stable.json" or "beta.json" at the server root.
        const std::string envelope = publisher::sign_envelope(publisher::development_signing_key(),
                                                              publisher::catalog_payload(catalog));
        if (!write_file(root / (std::string(channel) + ".json"), envelope)) return 1;
    }
    return 0;
}
