#include "repository/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <optional>

#include "platform/text.hpp"

namespace quorvex {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

bool curl_ready() {
    // libcurl's process-wide set-up must happen once before the first handle; a function-local
    // static makes that thread-safe without a global object.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    return initialised == CURLE_OK;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return platform::equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

long milliseconds(std::chrono::milliseconds duration) {
    return static_cast<long>(duration.count());
}

// Every setting a client's requests share. False when libcurl refuses one of them.
bool configure(CURL* easy, bool limited, const HttpClientSettings& settings, const std::string& user_agent) {
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A proxy tunnel's own response head is not the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(settings.connect_limit));
    set(CURLOPT_TIMEOUT_MS, limited ? milliseconds(settings.request_limit) : 0L);
#if QUORVEX_TEST_TRUST
    if (!settings.trusted_ca_file.empty()) {
        set(CURLOPT_CAINFO, settings.trusted_ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
#endif
    return ok;
}

}  // namespace

struct HttpClient::Handle {
    CurlEasy easy;
};

// One request on its own easy handle, driven by a multi handle on the caller's thread. The body
// callback keeps at most one piece; when the caller has not taken it yet the transfer is paused,
// so memory stays bounded whatever the server sends.
class HttpTransfer {
public:
    HttpTransfer(CurlEasy easy, CurlMulti multi, std::chrono::milliseconds read_limit)
        : m_easy(std::move(easy)), m_multi(std::move(multi)), m_read_limit(read_limit) {}
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;
    ~HttpTransfer() {
        if (m_added) curl_multi_remove_handle(m_multi.get(), m_easy.get());
    }

    std::expected<void, HttpFailure> start(const std::string& url) {
        CURL* easy = m_easy.get();
        if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header) != CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) != CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body) != CURLE_OK ||
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) != CURLE_OK) {
            return std::unexpected(HttpFailure{"the request could not be configured"});
        }
        if (curl_multi_add_handle(m_multi.get(), easy) != CURLM_OK) {
            return std::unexpected(HttpFailure{"the request could not be started"});
        }
        m_added = true;
        m_wait_start = Clock::now();
        return pump([this] { return m_head_complete; });
    }

    long status() const { return m_status; }

    std::expected<std::string_view, HttpFailure> read_piece() {
        // A piece that came with the head has not been handed out yet; any other is done with.
        if (m_piece_handed_out || m_piece.empty()) {
            m_piece.clear();
            m_wait_start = Clock::now();
            if (m_paused) {
                m_paused = false;
                // May hand over the held-back piece at once, through on_body.
                if (curl_easy_pause(m_easy.get(), CURLPAUSE_CONT) != CURLE_OK) {
                    return std::unexpected(HttpFailure{"the transfer could not be resumed"});
                }
            }
            if (auto waited = pump([this] { return !m_piece.empty(); }); !waited) {
                return std::unexpected(waited.error());
            }
        }
        m_piece_handed_out = true;
        return std::string_view(m_piece);
    }

private:
    // Drives the transfer until `ready` holds or the transfer has ended. A failed transfer is a
    // failure unless `ready` already holds; the read limit runs for each wait for server data.
    template <class Ready>
    std::expected<void, HttpFailure> pump(Ready ready) {
        for (;;) {
            if (ready()) return {};
            if (m_result) {
                if (*m_result != CURLE_OK) return std::unexpected(HttpFailure{curl_easy_strerror(*m_result)});
                // libcurl reports success also when the server closed the connection inside a head; a head
                // that did not end is no response.
                if (!m_last_head_ended) return std::unexpected(HttpFailure{"the response head did not end"});
                finish_head();
                return {};
            }
            int running = 0;
            if (curl_multi_perform(m_multi.get(), &running) != CURLM_OK) {
                return std::unexpected(HttpFailure{"the transfer could not be driven"});
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) m_result = message->data.result;
            }
            if (ready() || m_result) continue;

            const auto now = Clock::now();
            if (!m_request_sent) {
                // The read limit covers waiting for the server, not the connection set-up, which
                // has its own limit.
                curl_off_t pretransfer = 0;
                if (curl_easy_getinfo(m_easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
                    pretransfer > 0) {
                    m_request_sent = true;
                    m_wait_start = now;
                }
            }
            const auto waited = now - m_wait_start;
            if (m_request_sent && waited >= m_read_limit) {
                return std::unexpected(HttpFailure{"no data from the server within the read limit"});
            }
            auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(m_read_limit - waited);
            if (!m_request_sent) timeout = std::chrono::milliseconds(50);
            timeout = std::clamp(timeout, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
            if (curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(timeout.count()), nullptr) !=
                CURLM_OK) {
                return std::unexpected(HttpFailure{"the transfer could not wait for data"});
            }
        }
    }

    void finish_head() {
        if (m_head_complete) return;
        m_head_complete = true;
        long code = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code);
        m_status = code;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<HttpTransfer*>(user);
        const std::string_view line(data, size * count);
        self.m_wait_start = Clock::now();
        if (starts_with_ignoring_case(line, "HTTP/")) {
            self.m_location_seen = false;
            self.m_last_head_ended = false;
        } else if (starts_with_ignoring_case(line, "location:")) {
            self.m_location_seen = true;
        } else if (line == "\r\n" || line == "\n") {
            self.m_last_head_ended = true;
            long code = 0;
            curl_easy_getinfo(self.m_easy.get(), CURLINFO_RESPONSE_CODE, &code);
            // Heads without a final code (informational ones) and redirects that will be followed
            // are not the response; other heads are final once they end (a body may never come).
            const bool informational = code < 200;
            const bool redirect = code >= 300 && code < 400 && self.m_location_seen;
            if (!informational && !redirect) self.finish_head();
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<HttpTransfer*>(user);
        const std::size_t length = size * count;
        if (!self.m_piece.empty()) {
            self.m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self.finish_head();
        self.m_piece.assign(data, length);
        self.m_wait_start = Clock::now();
        return length;
    }

    CurlEasy m_easy;
    CurlMulti m_multi;
    std::chrono::milliseconds m_read_limit;
    bool m_added = false;
    bool m_request_sent = false;
    bool m_head_complete = false;
    bool m_location_seen = false;
    bool m_last_head_ended = false;
    bool m_paused = false;
    bool m_piece_handed_out = false;
    long m_status = 0;
    std::optional<CURLcode> m_result;
    std::string m_piece;
    Clock::time_point m_wait_start;
};

#include "repository/http_client_members.inc"

std::expected<HttpResponse, HttpFailure> HttpClient::get(const std::string& url) const {
    CurlEasy easy(curl_easy_duphandle(m_handle->easy.get()));
    CurlMulti multi(curl_multi_init());
    if (!easy || !multi) return std::unexpected(HttpFailure{"the request could not be prepared"});
    auto transfer = std::make_unique<HttpTransfer>(std::move(easy), std::move(multi), m_read_limit);
    if (auto started = transfer->start(url); !started) return std::unexpected(started.error());
    return HttpResponse(std::move(transfer));
}

std::expected<HttpClient, std::string> make_http_client(bool limited, const HttpClientSettings& settings) {
    if (!curl_ready()) return std::unexpected(std::string(connection_setup_failed_message));
    auto handle = std::make_unique<HttpClient::Handle>(CurlEasy(curl_easy_init()));
    if (!handle->easy || !configure(handle->easy.get(), limited, settings, http_user_agent())) {
        return std::unexpected(std::string(connection_setup_failed_message));
    }
    return HttpClient(std::move(handle), settings.read_limit);
}

}  // namespace quorvex
