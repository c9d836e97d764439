#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Set by the quorvex_repository target for everything that links it; the client settings' layout
// depends on it, so a target that does not link the library must not use this header.
#ifndef QUORVEX_TEST_TRUST
#error "QUORVEX_TEST_TRUST is not defined: link quorvex_repository"
#endif

namespace quorvex {

inline constexpr std::string_view connection_setup_failed_message =
    "Die Verbindung konnte nicht vorbereitet werden.";

// The time limits every client gets. Tests shorten them; the launcher uses the defaults.
struct HttpClientSettings {
    // Name resolution, TCP connection and TLS handshake together.
    std::chrono::milliseconds connect_limit{std::chrono::seconds(15)};
    // Each wait for data from the server (the response head or the next piece of the body).
    std::chrono::milliseconds read_limit{std::chrono::seconds(30)};
    // From sending the request until the last byte of the body, for clients made with `limited`.
    std::chrono::milliseconds request_limit{std::chrono::seconds(20)};
#if QUORVEX_TEST_TRUST
    // Trust the CA certificates in this file instead of the system's store. Exists only in builds
    // with tests or for development, so that a release build cannot trust anything else.
    std::filesystem::path trusted_ca_file;
#endif
};

// Why a request or a body read failed. Callers never show the detail; they use their own sentence.
struct HttpFailure {
    std::string detail;
};

class HttpTransfer;

// One response: its status code, then its body piece by piece. Only one piece is held at a time,
// so a caller can stop early or stream a large body without it ever being held whole.
class HttpResponse {
public:
    explicit HttpResponse(std::unique_ptr<HttpTransfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    long status() const;

    // The next piece of the body; an empty piece means the body has ended. The bytes stay valid
    // until the next call.
    std::expected<std::string_view, HttpFailure> read_piece();

private:
    std::unique_ptr<HttpTransfer> m_transfer;
};

// A configured client: user agent, time limits, https only (redirects included), proxies from the
// environment, certificate and host name always verified.
class HttpClient {
public:
    struct Handle;

    HttpClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds read_limit);
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends a GET request and waits for the response head. A failure here means no response came:
    // no connection, a TLS failure, a limit ran out or the address is unusable.
    std::expected<HttpResponse, HttpFailure> get(const std::string& url) const;

private:
    // The configured handle that every request starts from.
    std::unique_ptr<Handle> m_handle;
    std::chrono::milliseconds m_read_limit;
};

// `limited`: whether the whole request gets the request limit (catalog requests) or none (downloads).
std::expected<HttpClient, std::string> make_http_client(bool limited,
                                                        const HttpClientSettings& settings = {});

// "Quorvex/0.3.0": the product name, a slash and the launcher's version.
std::string http_user_agent();

}  // namespace quorvex
