#include "platform/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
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

// True when the process has ended, whether or not its parent has collected it yet. A main thread that
// ended before the others leaves the same state behind while the program still runs; the count of
// threads, which still includes it, tells the two apart.
bool has_ended(int proc, const std::string& prefix) {
    const auto stat = read_small_file(proc, prefix + "stat", 1024);
    if (!stat) {
        return true;
    }
    // The fields after the command name, which may itself hold ") ": the state first, the number of
    // threads 17 fields later.
    const std::size_t name_end = stat->rfind(") ");
    if (name_end == std::string::npos) {
        return true;
    }
    std::string_view fields = std::string_view(*stat).substr(name_end + 2);
    const char state = fields.empty() ? '?' : fields.front();
    if (state != 'Z' && state != 'X') {
        return false;
    }
    for (int skipped = 0; skipped < 17; ++skipped) {
        const std::size_t space = fields.find(' ');
        if (space == std::string_view::npos) {
            return true;
        }
        fields.remove_prefix(space + 1);
    }
    unsigned long threads = 0;
    std::from_chars(fields.data(), fields.data() + fields.size(), threads);
    return threads <= 1;
}

// The executable's file name of one process. The exe link names the program itself; where it cannot
// be read (another user's process, a kernel thread) the first command-line field and then comm stand
// in for it (comm last, because the kernel cuts it to 15 bytes). Nothing when the process is gone,
// and nothing when it has ended but its parent has not collected it yet: it has neither an exe link
// nor a command line then, only its comm, and it no longer runs.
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
    if (has_ended(proc, prefix)) {
        return std::nullopt;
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
