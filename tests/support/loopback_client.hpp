#pragma once

#include <chrono>

#include "repository/http_client.hpp"
#include "support/update_server.hpp"

namespace quorvex::test {

// Client settings that trust the loopback server's CA, with limits short enough for tests that
// wait for them to run out (`limit` for the connection, each read and the whole request).
inline HttpClientSettings loopback_http_settings(const UpdateServer& server,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    HttpClientSettings settings;
    settings.connect_limit = limit;
    settings.read_limit = limit;
    settings.request_limit = limit;
    settings.trusted_ca_file = server.ca_file();
    return settings;
}

}  // namespace quorvex::test
