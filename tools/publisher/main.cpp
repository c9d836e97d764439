// quorvex-publisher: makes key pairs, signs catalog payloads into envelopes and checks envelopes the
// way the launcher does.
//
//   quorvex-publisher keygen <key-file> <secret-key-file>
//   quorvex-publisher sign <secret-key-file> <payload-file> <envelope-file> [--array]
//   quorvex-publisher check <envelope-file> <key-file> <channel>
//
// `check` prints "ok" or the launcher's exact message and exits with 0 only for "ok".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "publisher.hpp"

namespace {

using namespace quorvex::publisher;

constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // A read error (a directory, say) throws from inside the stream buffer instead of setting badbit.
    try {
        std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad()) return std::nullopt;
        return text;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

enum class Readers { everyone, owner_only };

// Never overwrites: a secret key or an envelope that exists already stays as it is. A file for the
// owner only is closed to others before anything is written into it.
bool write_new_file(const std::string& path, std::string_view text, Readers readers = Readers::everyone) {
    std::ofstream file(path, std::ios::binary | std::ios::noreplace);
    if (!file) return false;
    if (readers == Readers::owner_only) {
        std::error_code error;
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
        if (error) return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    return !file.fail();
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
