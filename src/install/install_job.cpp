#include "install/install_job.hpp"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "install/installed_app.hpp"
#include "install/running_check.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

namespace quorvex {

namespace {

// One read's worth; the buffer is allocated once per verification, whatever the file's size.
constexpr std::size_t read_chunk_size = 65'536;

// Removes the download directory when the job ends, however it ends; a failure is left for the next start.
class DownloadDirRemoval {
public:
    explicit DownloadDirRemoval(std::filesystem::path directory) : m_directory(std::move(directory)) {}
    DownloadDirRemoval(const DownloadDirRemoval&) = delete;
    DownloadDirRemoval& operator=(const DownloadDirRemoval&) = delete;
    ~DownloadDirRemoval() {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

private:
    std::filesystem::path m_directory;
};

}  // namespace

std::string fill_message(std::string_view message, std::string_view value) {
    std::string text(message);
    if (const auto position = text.find("{}"); position != std::string::npos) {
        text.replace(position, 2, value);
    }
    return text;
}

std::expected<platform::OpenFile, std::string> verify_installer(const std::filesystem::path& installer,
                                                                const Download& download) {
    auto file = platform::OpenFile::open_for_reading(installer);
    if (!file) {
        return std::unexpected(fill_message(installer_open_failed_message, file.error()));
    }
    auto digest = platform::Sha256::create();
    // Without a working digest nothing can be confirmed, and an unconfirmed installer must not run.
    if (!digest) {
        return std::unexpected(std::string(installer_checksum_message));
    }
    std::vector<std::byte> buffer(read_chunk_size);
    std::uint64_t byte_count = 0;
    for (;;) {
        auto count = file->read(buffer);
        if (!count) {
            return std::unexpected(fill_message(installer_unreadable_message, count.error()));
        }
        if (*count == 0) {
            break;
        }
        if (!digest->update(std::span(buffer).first(*count))) {
            return std::unexpected(std::string(installer_checksum_message));
        }
        byte_count += *count;
    }
    if (byte_count != download.size) {
        return std::unexpected(std::string(installer_checksum_message));
    }
    const auto sum = digest->finish();
    if (!sum || platform::lowercase_hex(*sum) != download.sha256) {
        return std::unexpected(std::string(installer_checksum_message));
    }
    return std::move(*file);
}

std::string setup_exit_code_message(std::int32_t exit_code) {
    return fill_message(setup_error_message, std::to_string(exit_code));
}

std::expected<void, std::string> wait_for_setup(platform::ChildProcess child, const SetupTimings& timings) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto exit_code = child.poll_exit_code();
        if (!exit_code) {
            return std::unexpected(std::move(exit_code.error()));
        }
        if (*exit_code) {
            if (**exit_code == 0) {
                return {};
            }
            return std::unexpected(setup_exit_code_message(**exit_code));
        }
        // The limit itself still counts as within it. The setup is not ended: it may be waiting for the user.
        if (std::chrono::steady_clock::now() - start > timings.limit) {
            return std::unexpected(std::string(setup_not_responding_message));
        }
        std::this_thread::sleep_for(timings.poll_interval);
    }
}

std::expected<void, std::string> run_install_job(InstallJob job, const SetupTimings& timings) {
    const DownloadDirRemoval removal(job.download_dir);

    auto verified = verify_installer(job.installer, job.app.release.file);
    if (!verified) {
        return std::unexpected(std::move(verified.error()));
    }
    // Held open from the check until the setup has ended, so that the checked file, not whatever its path
    // names by then, is the one that runs.
    std::optional<platform::OpenFile> installer_file(std::move(*verified));

    auto running = is_process_running(job.app.detect.processName);
    if (!running) {
        return std::unexpected(std::move(running.error()));
    }
    if (*running) {
        return std::unexpected(fill_message(close_program_message, job.app.name));
    }

    const std::array<std::string, 1> arguments{std::string(silent_argument)};
    auto child = platform::start_process_from_file(*installer_file, {.arguments = arguments});
    if (!child) {
        return std::unexpected(fill_message(setup_start_failed_message, child.error()));
    }
    auto waited = wait_for_setup(std::move(*child), timings);
    installer_file.reset();
    if (!waited) {
        return waited;
    }

    const auto entry = read_uninstall_entry(job.app.detect);
    if (!entry || entry->display_version != job.app.release.version) {
        return std::unexpected(std::string(new_version_missing_message));
    }
    return {};
}

}  // namespace quorvex
