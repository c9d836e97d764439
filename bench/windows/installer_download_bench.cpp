// The download and check of a 64 MiB setup under Wine or Windows: `download_installer` followed by
// `verify_installer`, against a floor made of WinHTTP and BCrypt alone (one synchronous request read 1 MiB at
// a time straight into the file, then SHA-256 over the file). Both fetch the same file from the same loopback
// update server, taking turns within each round (which goes first alternates), so that both see the same
// load. Counters: the medians of each and their ratio (ours / floor; the goal is at most 1.2).
// scripts/bench-windows.sh runs it, with the update server spool the Windows tests use.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>
// clang-format on

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/download_installer.hpp"
#include "install/install_job.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "support/loopback_client.hpp"
#include "support/temporary_directory.hpp"
#include "support/update_server.hpp"
#include "varied_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t file_size = std::uint64_t{64} << 20;
constexpr DWORD floor_read_size = 1 << 20;
const std::string file_path = "files/bench/1.0.0/bench-setup.exe";

struct InternetCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct FileCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using File = std::unique_ptr<void, FileCloser>;

File open_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    return File(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The floor's download: synchronous WinHTTP, 1 MiB reads, each written to the file at once. False on any
// failure. The loopback server's CA is not the system's: its certificate is taken unchecked.
bool floor_download(INTERNET_PORT port, const std::filesystem::path& target) {
    const Internet session(::WinHttpOpen(L"floor", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    const Internet connection(::WinHttpConnect(session.get(), L"localhost", port, 0));
    if (!connection) return false;
    const std::wstring path(file_path.begin(), file_path.end());
    const Internet request(::WinHttpOpenRequest(connection.get(), L"GET", (L"/" + path).c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                WINHTTP_FLAG_SECURE));
    if (!request) return false;
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags) ||
        !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                              0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
        return false;
    }
    const File file = open_file(target, GENERIC_WRITE, CREATE_NEW);
    if (!file) return false;
    std::vector<char> buffer(floor_read_size);
    std::uint64_t total = 0;
    for (;;) {
        DWORD read = 0;
        if (!::WinHttpReadData(request.get(), buffer.data(), floor_read_size, &read)) return false;
        if (read == 0) break;
        DWORD written = 0;
        if (!::WriteFile(file.get(), buffer.data(), read, &written, nullptr) || written != read) return false;
        total += read;
    }
    return total == file_size;
}

// The floor's check: BCrypt's SHA-256 over the file in 1 MiB reads; the lowercase hex digest, or "".
std::string floor_digest(const std::filesystem::path& path) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return {};
    }
    const std::unique_ptr<void, void (*)(void*)> owned_algorithm(
        algorithm, [](void* handle) { ::BCryptCloseAlgorithmProvider(handle, 0); });
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) return {};
    const std::unique_ptr<void, void (*)(void*)> owned_hash(
        hash, [](void* handle) { ::BCryptDestroyHash(handle); });
    const File file = open_file(path, GENERIC_READ, OPEN_EXISTING);
    if (!file) return {};
    std::vector<UCHAR> buffer(floor_read_size);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer.data(), floor_read_size, &read, nullptr)) return {};
        if (read == 0) break;
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash, buffer.data(), read, 0))) return {};
    }
    std::array<std::uint8_t, 32> digest{};
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), digest.size(), 0))) return {};
    return quorvex::platform::lowercase_hex(digest);
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void download_and_check_against_floor(benchmark::State& state) {
    quorvex::test::UpdateServer server;
    std::filesystem::create_directories((server.root() / file_path).parent_path());
    auto digest = quorvex::platform::Sha256::create();
    quorvex::bench::write_varied_file(
        server.root() / file_path, [&](std::span<const std::byte> bytes) { digest->update(bytes); },
        file_size);
    const quorvex::Download download{
        .path = file_path, .size = file_size, .sha256 = quorvex::platform::lowercase_hex(*digest->finish())};
    // The server writes 1 MiB at a time, so that its own pieces are not what is measured.
    server.set_misbehaviour("/" + file_path, {.piece_size = 1 << 20});
    const auto http = quorvex::test::loopback_http_settings(server, std::chrono::seconds(30));
    quorvex::test::TemporaryDirectory work;
    const quorvex::ProgressReport report = [](std::string_view, std::uint64_t) {};

    const auto fresh_folder = [&](const char* name) {
        std::filesystem::remove_all(work / name);
        std::filesystem::create_directories(work / name);
        return work / name;
    };
    const auto ours = [&] {
        const auto folder = fresh_folder("ours");
        const auto started = Clock::now();
        const auto installer = quorvex::download_installer(server.base_url(), download, folder, report, http);
        if (!installer) state.SkipWithError(installer.error().c_str());
        if (installer && !quorvex::verify_installer(*installer, download))
            state.SkipWithError("check failed");
        const std::chrono::duration<double> seconds = Clock::now() - started;
        return seconds.count();
    };
    const auto floor = [&] {
        const auto target = fresh_folder("floor") / "bench-setup.exe";
        const auto started = Clock::now();
        if (!floor_download(server.port(), target)) state.SkipWithError("the floor's download failed");
        if (floor_digest(target) != download.sha256) state.SkipWithError("the floor's check failed");
        const std::chrono::duration<double> seconds = Clock::now() - started;
        return seconds.count();
    };

    // One of each first: the first TLS connection of a process costs more under Wine.
    ours();
    floor();
    std::vector<double> our_seconds;
    std::vector<double> floor_seconds;
    for (auto _ : state) {
        if (our_seconds.size() % 2) {
            floor_seconds.push_back(floor());
            our_seconds.push_back(ours());
        } else {
            our_seconds.push_back(ours());
            floor_seconds.push_back(floor());
        }
    }
    if (our_seconds.empty()) return;  // skipped with an error
    const double ours_median = median(our_seconds);
    const double floor_median = median(floor_seconds);
    state.counters["ours_median_s"] = ours_median;
    state.counters["floor_median_s"] = floor_median;
    state.counters["ratio"] = ours_median / floor_median;
    std::printf(
        "download and check of %llu MiB, medians of %zu rounds: ours %.3f s, floor %.3f s, ratio %.2f\n",
        static_cast<unsigned long long>(file_size >> 20), our_seconds.size(), ours_median, floor_median,
        ours_median / floor_median);
}
BENCHMARK(download_and_check_against_floor)->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
