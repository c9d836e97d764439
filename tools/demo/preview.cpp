// A terminal preview of the launcher's main job while its window does not exist yet: it starts the way the
// launcher does (built-in key, data folder, administrator policy), refreshes the user's catalog from the
// update server and prints what the overview would show.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "build_config.hpp"
#include "catalog/verification_key.hpp"
#include "install/app_status.hpp"
#include "install/overview_rows.hpp"
#include "install/self_update.hpp"
#include "install/visibility_policy.hpp"
#include "platform/known_folders.hpp"
#include "repository/refresh.hpp"
#include "repository/settings.hpp"

namespace {

using namespace quorvex;

// overview_rows also takes a null catalog; the count is kept only to print a placeholder when it
// yields no rows.
void print_rows(const Catalog* catalog, const VisibilityPolicy& policy) {
    std::size_t count = 0;
    for (const AppRow& row : overview_rows(catalog, policy)) {
        ++count;
        // The installed version shows as "-" when none is known, and the running and uninstall
        // notes appear only when set.
        std::cout << "  " << row.name << " (" << row.id << ")\n"
                  << "    offered " << row.version << ", installed " << row.installed.value_or("-")
                  << ", status " << app_status_text(row.status) << (row.running ? ", running" : "")
                  << (row.canUninstall ? ", can uninstall" : "") << "\n";
    }
    if (count == 0) std::cout << "  (no apps shown)\n";
}

// Prints nothing without a catalog, without the launcher's own entry in it, or when
// self_update_offer finds no offer for the built version.
void print_self_update(const Catalog* catalog) {
    if (catalog == nullptr) return;
    const auto own = std::ranges::find(catalog->apps, own_app_id, &App::id);
    if (own == catalog->apps.end()) return;
    // The note about the copy is added when runs_from_installation says this program is not the
    // installed one.
    if (const auto offer = self_update_offer(*own, build_config::version)) {
        std::cout << "Launcher update " << offer->version << (offer->mandatory ? " (mandatory)" : "")
                  << (runs_from_installation(*own) ? "" : "; this copy does not run from its installation")
                  << "\n";
    }
}

}  // namespace

// Ends with 1 when the key cannot be loaded, the local data folder is unknown or the refresh
// returns an error, and with 0 otherwise.
int main(int argc, char** argv) {
    HttpClientSettings http;
#if QUORVEX_TEST_TRUST
    // Development builds trust the demo server's own CA, named on the command line.
    if (argc == 3 && std::strcmp(argv[1], "--trust-ca") == 0) http.trusted_ca_file = argv[2];
#else
    (void)argc;
    (void)argv;
#endif
    const auto key = load_verification_key(build_config::built_in_key_file);
    if (!key) {
        std::cerr << key.error() << "\n";
        return 1;
    }
    const auto local = platform::local_app_data_folder();
    if (!local) {
        std::cerr << "No local application data folder.\n";
        return 1;
    }
    // The data folder is the identifier's folder below the local application data folder, the one
    // the launcher uses.
    const std::filesystem::path data_dir = *local / std::string(build_config::identifier);
    const VisibilityPolicy policy = read_visibility_policy();

    std::cout << build_config::product_name << " " << build_config::version << ", update server "
              << build_config::update_server_url << ", key " << key->key_id << "\n"
              << "Data folder " << data_dir.string() << "\n";

    CatalogCacheLock cache;
    // Only an error returned by refresh_catalog ends the preview; a refresh that ends offline is
    // reported below through the online flag and last_error.
    if (auto refreshed = refresh_catalog(cache, data_dir, build_config::update_server_url, *key, http);
        !refreshed) {
        std::cerr << refreshed.error() << "\n";
        return 1;
    }
    // If the settings cannot be read, the channel is printed as "?".
    const auto settings = read_settings(data_dir);
    const auto loaded = cache.lock();
    // The catalog stays null when no state or no catalog was loaded, and both printers below
    // handle null.
    const Catalog* catalog = (*loaded && (*loaded)->catalog) ? &*(*loaded)->catalog : nullptr;
    std::cout << "Channel " << (settings ? settings->channel : "?") << ", "
              << ((*loaded)->online ? "fresh from the server" : "offline") << "\n";
    if ((*loaded)->last_error) std::cout << "Warning: " << *(*loaded)->last_error << "\n";
    if (catalog != nullptr) std::cout << "Catalog serial " << catalog->serial << "\n";
    print_rows(catalog, policy);
    print_self_update(catalog);
    return 0;
}
