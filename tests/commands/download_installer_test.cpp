/*
 * Tests download_installer against the loopback update server. The file lands in the given folder
 * under the last piece of its path, progress reports rise to the size, and each kind of server
 * misbehaviour ends in its own German message. The fixture serves a 100 000-byte body for one
 * catalog entry. Every call goes through one download helper, which records each reported count
 * and checks that the phase is download. Tests that loop over cases reset the folder and the
 * reports themselves, because fixture members persist between iterations.
 */
#include "commands/download_installer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "command_fixture.hpp"
#include "support/slow_relay.hpp"

namespace quorvex::test {
namespace {

class DownloadInstallerTest : public CommandFixture {
protected:
    DownloadInstallerTest() {
        const std::string body(100'000, 'i');
        server.put_file(file.path, body);
        // file.size matches the served body. Tests that serve a different body set it again.
        file.size = body.size();
        std::filesystem::create_directories(dir());
    }

    std::filesystem::path dir() const { return root() / "action"; }

    std::expected<std::filesystem::path, std::string> download() {
        // Uses the state's HTTP limits (3 s read limit) against the server directly. The overload
        // lets a test aim at a relay with other limits.
        return download(server.base_url(), state().limits.http);
    }

    std::expected<std::filesystem::path, std::string> download(std::string_view server_url,
                                                               const HttpClientSettings& http) {
        return download_installer(
            server_url, file, dir(),
            [&](std::string_view phase, std::uint64_t done) {
                EXPECT_EQ(phase, "download");
                reports.push_back(done);
            },
            http);
    }

    Download file{.path = "files/notes/1.2.3/notes-setup.exe", .size = 0, .sha256 = ""};
    std::vector<std::uint64_t> reports;
};

TEST_F(DownloadInstallerTest, ABodyOfExactlyTheSizeIsStoredUnderTheLastPieceOfThePath) {
    const auto path = download();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir() / "notes-setup.exe");
    EXPECT_EQ(read_text_file(*path), std::string(100'000, 'i'));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), file.size);
    // Reported counts never go down.
    EXPECT_TRUE(std::ranges::is_sorted(reports));
}

TEST_F(DownloadInstallerTest, EveryFailureHasItsMessageAndTheFileNeverHoldsMoreThanTheSize) {
    const struct {
        Misbehaviour misbehaviour;
        std::string message;
        bool file_created;
    } cases[] = {
        {{.cut_after = 50'000}, std::string(installer_broke_off_message), true},
        {{.status = 404}, "Der Installer ist nicht verfügbar (Fehler 404).", false},
        {{.status = 204}, "Der Installer ist nicht verfügbar (Fehler 204).", false},
        {{.redirect = "https://127.0.0.1:1/x", .redirect_status = 301},
         std::string(installer_unreachable_message),
         false},
        {{.stall_after = 10'000, .stall_seconds = 10}, std::string(installer_broke_off_message), true},
    };
    // A cut after 50 000 bytes, or a 10 s stall (longer than the 3 s read limit), leaves a partial
    // file. Status 404 or 204, or a redirect to an unreachable port, creates none. Where a file
    // exists, it holds no more than the size, and the last report equals its length.
    for (const auto& entry : cases) {
        std::filesystem::remove_all(dir());
        std::filesystem::create_directories(dir());
        reports.clear();
        server.set_misbehaviour("/" + file.path, entry.misbehaviour);
        const auto path = download();
        EXPECT_EQ(error_of(path), entry.message);
        const auto target = dir() / "notes-setup.exe";
        EXPECT_EQ(std::filesystem::exists(target), entry.file_created) << entry.message;
        if (entry.file_created) {
            EXPECT_LE(std::filesystem::file_size(target), file.size);
            EXPECT_EQ(reports.empty() ? 0 : reports.back(), std::filesystem::file_size(target));
        }
    }
}

TEST_F(DownloadInstallerTest, ABodyOneByteLongerThanTheCatalogSaysStopsBeforeWritingThePieceThatGoesOver) {
    // Longer than one piece of any client (1 MiB at most), so that pieces come before the one that goes over.
    const std::string body(2'500'000, 'i');
    server.put_file(file.path, body);
    // The catalog size is one byte less than the 2 500 000-byte body. Served in 4096-byte pieces,
    // the download must fail with the too-large message. The file stays below the size, so the
    // piece that runs over was never written, and the last report matches what was written.
    file.size = body.size() - 1;
    server.set_misbehaviour("/" + file.path, {.piece_size = 4096});
    EXPECT_EQ(error_of(download()), installer_too_large_message);
    const auto written = std::filesystem::file_size(dir() / "notes-setup.exe");
    EXPECT_LT(written, file.size);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), written);
}

TEST_F(DownloadInstallerTest, OnASlowLinkEachWaitForDataHasTheReadLimitAndTheProgressMoves) {
    // Longer than the largest piece a client hands on (1 MiB), so that a piece that had to come whole
    // within one read limit could not.
    std::string body(1'100'000, '\0');
    // Byte values cycle through 0 to 250, so a piece that is missing, repeated or misplaced
    // changes the content and fails the whole-body comparison.
    for (std::size_t index = 0; index < body.size(); ++index) body[index] = static_cast<char>(index % 251);
    server.put_file(file.path, body);
    file.size = body.size();
    // 4 KiB every 10 ms: the download takes several seconds, while no wait for data comes near the limit.
    const SlowRelay relay(server.port(), 4096, 10ms);
    const std::string base = server.base_url();
    HttpClientSettings http = state().limits.http;
    // The relay passes 4096 bytes per 10 ms, about 400 000 bytes per second, so the 1 100 000
    // bytes take close to 3 s. That is far beyond the 1 s read limit, so the test passes only if
    // the limit applies to each wait and not to the whole transfer.
    http.read_limit = 1s;

    // Keeps the server URL up to and including its last colon and appends the relay's port, so the
    // same host and certificate are used.
    const auto path = download(base.substr(0, base.rfind(':') + 1) + std::to_string(relay.port()), http);
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(read_text_file(*path) == body);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), file.size);
    EXPECT_TRUE(std::ranges::is_sorted(reports));
    // The progress moves while the bytes trickle in, not only once a large piece is full.
    EXPECT_GE(std::ranges::count_if(reports, [&](std::uint64_t done) { return done < file.size; }), 8);
}

TEST_F(DownloadInstallerTest, AnExistingFileIsNeverOverwritten) {
    write_text_file(dir() / "notes-setup.exe", "old");
    // The download will not write over a file of that name. The error starts with the storage
    // prefix and the old content survives.
    EXPECT_TRUE(error_of(download()).starts_with("Speichern fehlgeschlagen: ")) << error_of(download());
    EXPECT_EQ(read_text_file(dir() / "notes-setup.exe"), "old");
}

}  // namespace
}  // namespace quorvex::test
