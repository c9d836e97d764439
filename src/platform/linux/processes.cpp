#include "platform/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/linux/unique_fd.hpp"

namespace quorvex::platform {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Up to `limit` bytes of a small /proc file; nothing when it cannot be read.
std::optional<std::string> read_small_file(int directory, const std::string& path, std::size_t limit) {
    const UniqueFd file(::openat(directory, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    auto contents = read_all(file.get(), limit);
    if (!contents) {
        return std::nullopt;
    }
    return std::move(*contents);
}

// The executable's file name of one process. The exe link names the program itself; where it cannot
// be read (another user's process, a kernel thread) the first command-line field and then comm stand
// in for it (comm last, because the kernel cuts it to 15 bytes). Nothing when the process is gone.
std::optional<std::string> executable_name(int proc, std::string_view pid) {
    const std::string prefix = std::string(pid) + "/";
    std::array<char, 4096> target{};
    const ssize_t length = ::readlinkat(proc, (prefix + "exe").c_str(), target.data(), target.size());
    if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
        std::string_view link(target.data(), static_cast<std::size_t>(length));
        // A program whose file was replaced or removed while it runs is still that program.
        constexpr std::string_view deleted_mark = " (deleted)";
        if (link.ends_with(deleted_mark)) {
            link.remove_suffix(deleted_mark.size());
        }
        const std::string_view name = base_name(link);
        if (!name.empty()) {
            return std::string(name);
        }
    }
    if (const auto command_line = read_small_file(proc, prefix + "cmdline", 4096)) {
        const std::string_view first_field(command_line->c_str());
        const std::string_view name = base_name(first_field);
        if (!name.empty()) {
            return std::string(name);
        }
    }
    if (auto comm = read_small_file(proc, prefix + "comm", 64); comm && !comm->empty()) {
        if (comm->back() == '\n') {
            comm->pop_back();
        }
        return std::move(*comm);
    }
    return std::nullopt;
}

bool is_process_directory(std::string_view name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

class ProcSnapshot final : public ProcessSnapshot {
public:
    explicit ProcSnapshot(DIR* directory) : m_directory(directory) {}

    std::optional<std::string> first() override {
        ::rewinddir(m_directory.get());
        return next();
    }

    std::optional<std::string> next() override {
        const int proc = ::dirfd(m_directory.get());
        while (const dirent* entry = ::readdir(m_directory.get())) {
            const std::string_view name(entry->d_name);
            if (!is_process_directory(name)) {
                continue;
            }
            // A process that ended during the walk is skipped.
            if (auto executable = executable_name(proc, name)) {
                return executable;
            }
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<DIR, DirectoryCloser> m_directory;
};

}  // namespace

std::unique_ptr<ProcessSnapshot> take_process_snapshot() {
    DIR* directory = ::opendir("/proc");
    if (directory == nullptr) {
        return nullptr;
    }
    return std::make_unique<ProcSnapshot>(directory);
}

}  // namespace quorvex::platform
