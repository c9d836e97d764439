#include "repository/atomic_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace quorvex {
namespace {

#ifdef _WIN32
int open_file(const std::filesystem::path& path, int flags) {
    return _wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long write_some(int descriptor, const char* data, std::size_t size) {
    return _write(descriptor, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
long read_some(int descriptor, char* data, std::size_t size) {
    return _read(descriptor, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int flush_to_disk(int descriptor) {
    return _commit(descriptor);
}
int close_file(int descriptor) {
    return _close(descriptor);
}
#else
int open_file(const std::filesystem::path& path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC, 0666);
}
long write_some(int descriptor, const char* data, std::size_t size) {
    return ::write(descriptor, data, size);
}
long read_some(int descriptor, char* data, std::size_t size) {
    return ::read(descriptor, data, size);
}
int flush_to_disk(int descriptor) {
    return ::fsync(descriptor);
}
int close_file(int descriptor) {
    return ::close(descriptor);
}
#endif

std::error_code last_system_error() {
    return {errno, std::generic_category()};
}

// Owns one open file descriptor; closing reports its error so a failed final write is not lost.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_descriptor >= 0) close_file(m_descriptor);
    }

    int get() const { return m_descriptor; }

    std::expected<void, std::error_code> close() {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        if (close_file(descriptor) != 0) return std::unexpected(last_system_error());
        return {};
    }

private:
    int m_descriptor;
};

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0 && name != "..";
    if (has_extension) {
        name.resize(dot);
    }
    name += ".tmp";
    return target.parent_path() / name;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view contents) {
    std::error_code error;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) return std::unexpected(error);
    }

    const auto temporary = temporary_path_for(target);
    FileDescriptor file(open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC));
    if (file.get() < 0) return std::unexpected(last_system_error());
    while (!contents.empty()) {
        const long written = write_some(file.get(), contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    // Without this a crash shortly after the rename can leave an empty or partial target on
    // file systems that reorder data and metadata writes; the old contents would be lost too.
    while (flush_to_disk(file.get()) != 0) {
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
    if (auto closed = file.close(); !closed) return closed;

    std::filesystem::rename(temporary, target, error);
    if (error) return std::unexpected(error);
    return {};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            std::size_t limit) {
    FileDescriptor file(open_file(path, O_RDONLY));
    if (file.get() < 0) return std::unexpected(last_system_error());
    std::string contents;
    char buffer[16384];
    while (contents.size() < limit) {
        const long got = read_some(file.get(), buffer, std::min(sizeof buffer, limit - contents.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        if (got == 0) break;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    return contents;
}

}  // namespace quorvex
