/*
 * Downloads one catalog installer over HTTP into a new file, streaming the response body piece by
 * piece and checking its length against the size the catalog announced. The file name is the last
 * segment of the catalog path, placed under the download directory. Each failure returns one of
 * the header's German texts, some filled with a status or an error text.
 */
#include "commands/download_installer.hpp"

#include <cstdint>

#include "install/install_job.hpp"
#include "platform/new_file.hpp"
#include "platform/paths.hpp"

namespace quorvex {

std::expected<std::filesystem::path, std::string> download_installer(std::string_view server,
                                                                     const Download& file,
                                                                     const std::filesystem::path& dir,
                                                                     const ProgressReport& report,
                                                                     const HttpClientSettings& http) {
    // For a path "tools/setup.exe" the name is "setup.exe"; a path with no slash is used whole.
    const std::size_t slash = file.path.rfind('/');
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    const std::filesystem::path target = platform::path_below(dir, name);

    auto client = make_http_client(false, http);
    if (!client) return std::unexpected(client.error());
    auto response = client->get(std::string(server) + "/" + file.path);
    if (!response) return std::unexpected(std::string(installer_unreachable_message));
    // Only 200 counts as success; any other status, for example 404, is shown in the message as
    // "Fehler 404".
    if (response->status() != 200) {
        return std::unexpected(
            fill_message(installer_unavailable_message, std::to_string(response->status())));
    }

    auto output = platform::NewFile::create(target);
    if (!output) return std::unexpected(fill_message(save_failed_message, output.error()));

    std::uint64_t done = 0;
    for (;;) {
        auto piece = response->read_piece();
        if (!piece) return std::unexpected(std::string(installer_broke_off_message));
        // An empty piece marks the end of the body.
        if (piece->empty()) break;
        done += piece->size();
        // Judged before writing, so the file never holds more than the catalog announced.
        if (done > file.size) return std::unexpected(std::string(installer_too_large_message));
        if (auto written = output->write(*piece); !written) {
            return std::unexpected(fill_message(save_failed_message, written.error()));
        }
        // Progress carries the running byte total, not the size of this piece.
        report(phase_download, done);
    }
    // A body that ends early, for example 900 of 1000 bytes, fails here, because the loop only
    // catches bodies that are too long.
    if (done != file.size) return std::unexpected(std::string(installer_broke_off_message));
    // Closing is checked too, so a failure that only surfaces at close still fails the download
    // and no path is returned.
    if (auto closed = output->close(); !closed) {
        return std::unexpected(fill_message(save_failed_message, closed.error()));
    }
    return target;
}

}  // namespace quorvex
