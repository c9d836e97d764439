#include "repository/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <optional>

#include "platform/text.hpp"
#include "repository/redirect_location.hpp"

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

// Redirects are followed by hand, so that only these statuses send the request elsewhere: 300 (a choice for
// the user) and 304 (an answer to a conditional request, which the launcher never makes) are answers of their
// own, and libcurl would follow any 3xx with a Location.
constexpr long redirect_limit = 10;

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every setting a client's requests share. False when libcurl refuses one of them.
bool configure(CURL* easy, const HttpClientSettings& settings, const std::string& user_agent) {
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, user_agent.c_str());
    // Every hop of a redirect is a request of its own, so this holds for them too.
    set(CURLOPT_PROTOCOLS_STR, "https");
    // A proxy tunnel's own response head is not the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(settings.connect_limit));
    // A limited request gets the time left of its limit for each hop (HttpClient::get).
    set(CURLOPT_TIMEOUT_MS, 0L);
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
    bool limited = false;
    std::chrono::milliseconds request_limit{};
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

    // Where a redirect that is followed leads (an absolute address, resolved by libcurl), or nothing when
    // the response is the answer.
    std::optional<std::string> redirect_target() const {
        if (!m_following) return std::nullopt;
        char* target = nullptr;
        if (curl_easy_getinfo(m_easy.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
            target == nullptr) {
            return std::nullopt;
        }
        return std::string(target);
    }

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
            self.m_following = false;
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
            self.m_following = is_followed_redirect(code) && self.m_location_seen;
            if (!informational && !self.m_following) self.finish_head();
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<HttpTransfer*>(user);
        const std::size_t length = size * count;
        // The body of a redirect that is followed is nobody's.
        if (self.m_following) return length;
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
    bool m_following = false;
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
    std::optional<Clock::time_point> deadline;
    if (m_handle->limited) deadline = Clock::now() + m_handle->request_limit;
    // libcurl leaves a fragment out of the request itself; it is dropped here too, so that no hop carries it.
    std::string current(without_fragment(url));
    for (long hop = 0; hop <= redirect_limit; ++hop) {
        CurlEasy easy(curl_easy_duphandle(m_handle->easy.get()));
        CurlMulti multi(curl_multi_init());
        if (!easy || !multi) return std::unexpected(HttpFailure{"the request could not be prepared"});
        if (deadline) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (remaining.count() <= 0)
                return std::unexpected(HttpFailure{"the whole-request limit ran out"});
            if (curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, milliseconds(remaining)) != CURLE_OK) {
                return std::unexpected(HttpFailure{"the request could not be configured"});
            }
        }
        auto transfer = std::make_unique<HttpTransfer>(std::move(easy), std::move(multi), m_read_limit);
        if (auto started = transfer->start(current); !started) return std::unexpected(started.error());
        if (auto target = transfer->redirect_target()) {
            current = std::string(without_fragment(*target));
            continue;
        }
        return HttpResponse(std::move(transfer));
    }
    return std::unexpected(HttpFailure{"too many redirects"});
}

std::expected<HttpClient, std::string> make_http_client(bool limited, const HttpClientSettings& settings) {
    if (!curl_ready()) return std::unexpected(std::string(connection_setup_failed_message));
    auto handle =
        std::make_unique<HttpClient::Handle>(CurlEasy(curl_easy_init()), limited, settings.request_limit);
    if (!handle->easy || !configure(handle->easy.get(), settings, http_user_agent())) {
        return std::unexpected(std::string(connection_setup_failed_message));
    }
    return HttpClient(std::move(handle), settings.read_limit);
}

}  // namespace quorvex
