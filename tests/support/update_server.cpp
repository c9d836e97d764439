/*
 * Starts an HTTPS test server and controls it through files. On POSIX it spawns python3 running
 * update_server.py, with a pipe as its standard input that stays open while the object lives, and
 * reads the first line, "PORT n", from its standard output. On Windows it writes a JSON start
 * request into a spool folder and polls state/server.out for the same line. After start-up both
 * sides use the same layout: served files go below root, the CA is in state/ca.pem, rules go to
 * state/rules.json and the request log is state/requests.jsonl.
 */
#include "support/update_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/random.hpp"
#include "platform/text.hpp"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/environment.hpp"
#include "platform/paths.hpp"

namespace quorvex::test {
namespace {

#ifndef _WIN32
// Reads one byte at a time so nothing after the newline is consumed. Each byte gets its own
// 30-second poll, and the line is returned without its newline.
std::string read_port_line(int descriptor) {
    std::string line;
    for (;;) {
        pollfd waiting{descriptor, POLLIN, 0};
        // Making the certificates and starting python takes well under a second; allow for a busy machine.
        if (poll(&waiting, 1, 30'000) <= 0) throw std::runtime_error("update server did not report its port");
        char c = 0;
        const auto got = read(descriptor, &c, 1);
        // A read interrupted by a signal is retried; zero bytes means the child closed its output
        // before finishing a line.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("update server ended before reporting its port");
        if (c == '\n') return line;
        line += c;
    }
}
#else
// The path as the Linux side sees it: the Z: drive is the Unix root.
std::string unix_path(const std::filesystem::path& path) {
    // Example: "\\?\Z:\tmp\a" loses the prefix, then the drive, giving "\tmp\a" and finally
    // "/tmp/a"; any other drive letter throws.
    std::string text = platform::path_to_utf8(path);
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    if (text.size() < 2 || (text[0] != 'Z' && text[0] != 'z') || text[1] != ':') {
        throw std::runtime_error("not on the Z: drive: " + text);
    }
    text.erase(0, 2);
    for (char& character : text) {
        if (character == '\\') character = '/';
    }
    return text;
}

std::filesystem::path spool_folder() {
    const auto spool = platform::environment_variable("QUORVEX_UPDATE_SERVER_SPOOL");
    // An empty value is treated the same as an unset one.
    if (!spool || spool->empty()) throw std::runtime_error("QUORVEX_UPDATE_SERVER_SPOOL is not set");
    return platform::path_from_utf8(*spool);
}
#endif

void write_text_file(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    auto temporary = path;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        // The flush reports whether all bytes reached the file; the stream closes at the end of
        // this scope, before the rename.
        if (!out.flush()) throw std::runtime_error("cannot write " + platform::path_to_utf8(temporary));
    }
    // The server reads rules on every request; a rename keeps it from seeing half a file.
    std::filesystem::rename(temporary, path);
}

}  // namespace

// Delegates with both options off.
UpdateServer::UpdateServer() : UpdateServer(Options{}) {}

#ifdef _WIN32
// m_root and m_state are derived from m_directory in the initialiser list; this works only because
// m_directory is declared before them and so is constructed first.
UpdateServer::UpdateServer(Options options) : m_root(m_directory / "root"), m_state(m_directory / "state") {
    std::filesystem::create_directories(m_root);
    std::filesystem::create_directories(m_state);
    std::array<std::uint8_t, 8> random{};
    platform::fill_random_bytes(random);
    // The random name keys this server's start and stop files in the shared spool, so servers of
    // parallel tests do not collide.
    m_spool_name = platform::lowercase_hex(random);
    // RSA keys: Wine refuses some valid ECDSA signatures.
    const nlohmann::json request = {{"root", unix_path(m_root)},
                                    {"state", unix_path(m_state)},
                                    {"other_host", options.certificate_for_other_host},
                                    {"rsa", true},
                                    {"tls13_only", options.only_tls_1_3}};
    // Going through write_text_file means the spool watcher sees either no request or the complete
    // request.
    write_text_file(spool_folder() / (m_spool_name + ".start"), request.dump());

    // Making the certificates and starting python takes well under a second; allow for a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::ifstream out(m_state / "server.out");
        std::string line;
        // getline sets eofbit on a last line that has no newline, so requiring good() rejects a
        // line the server is still writing.
        if (std::getline(out, line) && out.good() && line.starts_with("PORT ")) {
            // The number follows "PORT "; for example, "PORT 43117" gives 43117.
            m_port = static_cast<std::uint16_t>(std::stoul(line.substr(5)));
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("update server did not report its port");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

UpdateServer::~UpdateServer() {
    try {
        // The stop file is empty: its name alone tells the spool which server to end. Any failure
        // is swallowed because a destructor must not throw.
        write_text_file(spool_folder() / (m_spool_name + ".stop"), "");
    } catch (...) {
        // The spool ends the server at the latest when the test run ends.
    }
}

#else
UpdateServer::UpdateServer(Options options) : m_root(m_directory / "root"), m_state(m_directory / "state") {
    std::filesystem::create_directories(m_root);
    std::filesystem::create_directories(m_state);

    int to_child[2];
    int from_child[2];
    // Both pipes are close-on-exec so that other spawned children do not inherit them; the
    // descriptors that dup2 creates in the child lose that flag, so python still gets its standard
    // input and output.
    if (pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        throw std::runtime_error("pipe");
    }

    const std::string script = std::string(QUORVEX_SOURCE_DIR) + "/tests/support/update_server.py";
    std::vector<std::string> arguments = {"python3",       script,    "--root",
                                          m_root.string(), "--state", m_state.string()};
    if (options.certificate_for_other_host) arguments.emplace_back("--other-host");
    if (options.only_tls_1_3) arguments.emplace_back("--tls13-only");
    std::vector<char*> argv;
    // argv points into the strings of arguments, so arguments must outlive the spawn; the null
    // entry ends the list.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    pid_t child = -1;
    // posix_spawnp searches PATH for python3 and returns an error number instead of setting errno.
    const int spawned = posix_spawnp(&child, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends at once; if it kept the write end of from_child,
    // read_port_line could never see end of file when the child dies.
    close(to_child[0]);
    close(from_child[1]);
    if (spawned != 0) {
        close(to_child[1]);
        close(from_child[0]);
        throw std::runtime_error("cannot start python3 for the update server");
    }
    m_process = child;
    // The write end stays open for the server's lifetime; closing it, here or when the process
    // ends, gives the child end of file on its standard input.
    m_parent_pipe = to_child[1];

    try {
        const std::string line = read_port_line(from_child[0]);
        close(from_child[0]);
        if (!line.starts_with("PORT ")) throw std::runtime_error("unexpected update server output: " + line);
        m_port = static_cast<std::uint16_t>(std::stoul(line.substr(5)));
    } catch (...) {
        close(from_child[0]);
        kill(m_process, SIGKILL);
        waitpid(m_process, nullptr, 0);
        close(m_parent_pipe);
        throw;
    }
}

UpdateServer::~UpdateServer() {
    // Closes the pipe, sends SIGTERM, then waits until the child has ended so no zombie remains.
    close(m_parent_pipe);
    kill(m_process, SIGTERM);
    waitpid(m_process, nullptr, 0);
}

#endif

std::string UpdateServer::base_url() const {
#ifdef _WIN32
    // Wine's certificate check matches only host names, never the IP addresses a certificate names; the
    // server's certificate names both.
    return "https://localhost:" + std::to_string(m_port);
#else
    return "https://127.0.0.1:" + std::to_string(m_port);
#endif
}

std::filesystem::path UpdateServer::ca_file() const {
    return m_state / "ca.pem";
}

void UpdateServer::put_file(const std::filesystem::path& relative, std::string_view contents) const {
    write_text_file(m_root / relative, contents);
}

// Removing the old entry first keeps at most one rule per path; every change rewrites the whole
// rules file.
void UpdateServer::set_misbehaviour(const std::string& path, const Misbehaviour& misbehaviour) {
    std::erase_if(m_misbehaviours, [&](const auto& entry) { return entry.first == path; });
    m_misbehaviours.emplace_back(path, misbehaviour);
    write_rules();
}

void UpdateServer::clear_misbehaviours() {
    m_misbehaviours.clear();
    write_rules();
}

void UpdateServer::write_rules() const {
    // Optional fields are written only when set, and the paired redirect_status, stall_seconds and
    // endless_seconds only with their trigger, while head_delay, piece_size and piece_delay are
    // always written. For example, a rule with only status 500 becomes
    // {"status":500,"head_delay":0.0,"piece_size":16384,"piece_delay":0.0}.
    nlohmann::json rules = nlohmann::json::object();
    for (const auto& [path, rule] : m_misbehaviours) {
        nlohmann::json entry = nlohmann::json::object();
        if (rule.status) entry["status"] = *rule.status;
        if (rule.body) entry["body"] = *rule.body;
        if (rule.redirect) {
            entry["redirect"] = *rule.redirect;
            entry["redirect_status"] = rule.redirect_status;
        }
        entry["head_delay"] = rule.head_delay_seconds;
        if (rule.cut_after) entry["cut_after"] = *rule.cut_after;
        if (rule.cut_head_after) entry["cut_head_after"] = *rule.cut_head_after;
        if (rule.extra_bytes != 0) entry["extra_bytes"] = rule.extra_bytes;
        if (rule.stall_after) {
            entry["stall_after"] = *rule.stall_after;
            entry["stall_seconds"] = rule.stall_seconds;
        }
        if (rule.endless) {
            entry["endless"] = true;
            entry["endless_seconds"] = rule.endless_seconds;
        }
        if (rule.chunked) entry["chunked"] = true;
        entry["piece_size"] = rule.piece_size;
        entry["piece_delay"] = rule.piece_delay_seconds;
        rules[path] = entry;
    }
    // With no rules this writes "{}".
    write_text_file(m_state / "rules.json", rules.dump());
}

// Rereads the whole log on each call, one JSON object per line; if the file is missing, the result
// is empty, and a line without path, user_agent or target makes at() throw.
std::vector<ServedRequest> UpdateServer::requests() const {
    std::vector<ServedRequest> requests;
    std::ifstream log(m_state / "requests.jsonl");
    std::string line;
    while (std::getline(log, line)) {
        const auto entry = nlohmann::json::parse(line);
        requests.push_back({entry.at("path").get<std::string>(), entry.at("user_agent").get<std::string>(),
                            entry.at("target").get<std::string>()});
    }
    return requests;
}

#ifdef _WIN32
// Binding port zero picks a free loopback port; the socket is closed without listening, so
// connections to that port are refused until something else takes it.
std::string unreachable_base_url() {
    // A port that was just free and is closed again: connecting to it is refused at once.
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::closesocket(probe);
    return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

#else
// Same probe as the Windows version, using POSIX sockets.
std::string unreachable_base_url() {
    // A port that was just free and is closed again: connecting to it is refused at once.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

#endif

}  // namespace quorvex::test
