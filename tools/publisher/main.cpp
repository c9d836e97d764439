// quorvex-publisher: makes key pairs, signs catalog payloads into envelopes and checks envelopes the
// way the launcher does.
//
//   quorvex-publisher keygen <key-file> <secret-key-file>
//   quorvex-publisher sign <secret-key-file> <payload-file> <envelope-file> [--array]
//   quorvex-publisher check <envelope-file> <key-file> <channel>
//
// `check` prints "ok" or the launcher's exact message and exits with 0 only for "ok".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "publisher.hpp"

namespace {

using namespace quorvex::publisher;

constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

std::optional<std::string> read_file(const std::string& path) {
    auto text = quorvex::platform::read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

enum class Readers { everyone, owner_only };

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Never overwrites: a secret key or an envelope that exists already stays as it is. A file for the
// owner only gets its permissions when it is created: a later change would leave a descriptor that
// another user opened in between able to read what is written.
bool write_new_file(const std::string& path, std::string_view text, Readers readers = Readers::everyone) {
    const mode_t mode = readers == Readers::owner_only ? S_IRUSR | S_IWUSR : 0666;
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0) return false;
    std::unique_ptr<std::FILE, FileClose> file(::fdopen(descriptor, "wb"));
    if (!file) {
        ::close(descriptor);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    return std::fclose(file.release()) == 0 && written;
}

int report(const char* what, const std::string& path) {
    std::fprintf(stderr, "quorvex-publisher: %s: %s\n", what, path.c_str());
    return exit_usage;
}

int keygen(const std::string& key_path, const std::string& secret_path) {
    const SigningKey key = make_signing_key();
    if (!write_new_file(secret_path, secret_key_file_text(key), Readers::owner_only))
        return report("cannot create", secret_path);
    if (!write_new_file(key_path, key_file_text(key))) return report("cannot create", key_path);
    std::printf("%s\n", key.key_id.c_str());
    return 0;
}

int sign(const std::string& secret_path, const std::string& payload_path, const std::string& envelope_path,
         EnvelopeForm form) {
    const std::optional<std::string> secret = read_file(secret_path);
    if (!secret) return report("cannot read", secret_path);
    const auto key = read_secret_key_file(*secret);
    if (!key) return report(key.error().c_str(), secret_path);
    const std::optional<std::string> payload = read_file(payload_path);
    if (!payload) return report("cannot read", payload_path);
    if (!write_new_file(envelope_path, sign_envelope(*key, *payload, form))) {
        return report("cannot create", envelope_path);
    }
    return 0;
}

int check(const std::string& envelope_path, const std::string& key_path, const std::string& channel) {
    const std::optional<std::string> envelope = read_file(envelope_path);
    if (!envelope) return report("cannot read", envelope_path);
    const std::optional<std::string> key_file = read_file(key_path);
    if (!key_file) return report("cannot read", key_path);
    const std::string verdict = check_envelope(*envelope, *key_file, channel);
    std::printf("%s\n", verdict.c_str());
    return verdict == check_passed ? 0 : exit_refused;
}

int usage() {
    std::fputs(
        "usage: quorvex-publisher keygen <key-file> <secret-key-file>\n"
        "       quorvex-publisher sign <secret-key-file> <payload-file> <envelope-file> [--array]\n"
        "       quorvex-publisher check <envelope-file> <key-file> <channel>\n",
        stderr);
    return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
    if (arguments.size() < 2) return usage();
    const std::string_view command = arguments[1];
    if (command == "keygen" && arguments.size() == 4) return keygen(arguments[2], arguments[3]);
    if (command == "sign" && (arguments.size() == 5 || arguments.size() == 6)) {
        EnvelopeForm form = EnvelopeForm::object;
        if (arguments.size() == 6) {
            if (std::string_view(arguments[5]) != "--array") return usage();
            form = EnvelopeForm::array;
        }
        return sign(arguments[2], arguments[3], arguments[4], form);
    }
    if (command == "check" && arguments.size() == 5) return check(arguments[2], arguments[3], arguments[4]);
    return usage();
}
