#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temporary_directory.hpp"

namespace quorvex::test {

// How the server misbehaves for one path. Unset fields keep the normal behaviour.
struct Misbehaviour {
    std::optional<int> status = std::nullopt;            // this status code instead of 200 or 404
    std::optional<std::string> body = std::nullopt;      // this text instead of the file
    std::optional<std::string> redirect = std::nullopt;  // answer with redirect_status and this Location
    int redirect_status = 302;
    double head_delay_seconds = 0;                        // wait before the response head
    std::optional<std::size_t> cut_after = std::nullopt;  // announce the whole length, send this much, close
    std::size_t extra_bytes = 0;                          // send more than the announced length
    std::optional<std::size_t> stall_after = std::nullopt;  // send this much, then stall for stall_seconds
    double stall_seconds = 30;
    bool endless = false;  // an endless body without a length
    double endless_seconds = 60;
    std::size_t piece_size = 16384;  // bytes per write
    double piece_delay_seconds = 0;  // pause between writes
    // The body in chunks instead of with a length; with cut_after, closed without the last chunk.
    bool chunked = false;
    // Send this much of a 200 response head, then close before the head has ended.
    std::optional<std::size_t> cut_head_after = std::nullopt;
};

struct ServedRequest {
    std::string path;
    std::string user_agent;
    std::string target;  // the request line's target exactly as received, query and all
};

// A loopback HTTPS update server (a python3 child process) with a CA made for it at start-up. It
// serves the files below root() and misbehaves per path on request. Stops when destroyed, and
// also when the test process dies (it watches a pipe from us). Windows tests, which run under Wine,
// ask update_server_spool.py for it instead (the folder in $QUORVEX_UPDATE_SERVER_SPOOL).
class UpdateServer {
public:
    struct Options {
        // A certificate that names another host, for host-name verification tests.
        bool certificate_for_other_host = false;
        // Offer TLS 1.3 only.
        bool only_tls_1_3 = false;
    };

    UpdateServer();
    explicit UpdateServer(Options options);
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;
    ~UpdateServer();

    // "https://127.0.0.1:<port>" (on Windows "https://localhost:<port>"), without a trailing slash.
    std::string base_url() const;
    std::uint16_t port() const { return m_port; }
    // The directory whose files are served ("stable.json" is served as /stable.json).
    const std::filesystem::path& root() const { return m_root; }
    // The CA certificate (PEM) that signed the server's certificate.
    std::filesystem::path ca_file() const;

    // Writes a file below root(), creating its directories.
    void put_file(const std::filesystem::path& relative, std::string_view contents) const;
    // Sets the misbehaviour for a request path such as "/stable.json"; takes effect at once.
    void set_misbehaviour(const std::string& path, const Misbehaviour& misbehaviour);
    void clear_misbehaviours();
    // Every request so far, in order.
    std::vector<ServedRequest> requests() const;

private:
    void write_rules() const;

    TemporaryDirectory m_directory;
    std::filesystem::path m_root;
    std::filesystem::path m_state;
    std::vector<std::pair<std::string, Misbehaviour>> m_misbehaviours;
    int m_process = -1;
    int m_parent_pipe = -1;
    std::string m_spool_name;  // Windows: the server's name in the spool of update_server_spool.py
    std::uint16_t m_port = 0;
};

// A loopback address on which nothing listens (connections are refused).
std::string unreachable_base_url();

}  // namespace quorvex::test
