// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide_text.hpp"
#include "repository/body_pacer.hpp"
#include "repository/http_client.hpp"
#include "repository/proxy_choice.hpp"
#include "repository/redirect_location.hpp"

namespace quorvex {
namespace {

using Clock = std::chrono::steady_clock;

// Redirects are followed by hand, so that each hop is checked: https only, and at most this many.
constexpr int redirect_limit = 10;
struct InternetCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

struct StoreCloser {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using CertificateStore = std::unique_ptr<void, StoreCloser>;

std::wstring widen(std::string_view text) {
    // Addresses are percent-encoded and header values the launcher makes are ASCII before they get here.
    std::wstring wide;
    for (const char character : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(character)));
    return wide;
}

std::string narrow(std::wstring_view text) {
    std::string ascii;
    for (const wchar_t character : text)
        ascii.push_back(character < 0x80 ? static_cast<char>(character) : '?');
    return ascii;
}

HttpFailure failure(std::string_view what) {
    return HttpFailure{std::string(what) + " (" + std::to_string(::GetLastError()) + ")"};
}

int clamp_milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(std::clamp<std::int64_t>(duration.count(), 1, 0x7FFFFFFF));
}

// The certificates of a PEM file in a memory store; nothing when the file holds none.
std::optional<CertificateStore> load_certificates(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    CertificateStore store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) return std::nullopt;
    constexpr std::string_view end_marker = "-----END CERTIFICATE-----";
    std::size_t added = 0;
    for (std::size_t start = text.find("-----BEGIN CERTIFICATE-----"); start != std::string::npos;
         start = text.find("-----BEGIN CERTIFICATE-----", start + 1)) {
        const std::size_t end = text.find(end_marker, start);
        if (end == std::string::npos) break;
        const std::string pem = text.substr(start, end + end_marker.size() - start);
        DWORD size = 0;
        if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                    nullptr, &size, nullptr, nullptr)) {
            continue;
        }
        std::vector<BYTE> der(size);
        if (::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                   der.data(), &size, nullptr, nullptr) &&
            ::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            ++added;
        }
    }
    if (added == 0) return std::nullopt;
    return store;
}

// Why the server's certificate does not chain up to one of `trusted`, or nothing when it does. WinHTTP itself
// has already checked the host name and the dates; only the root is not the system's.
std::optional<std::string> chain_fault(HINTERNET request, HCERTSTORE trusted) {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) ||
        server == nullptr) {
        return "the server's certificate is not available";
    }
    const std::unique_ptr<const CERT_CONTEXT, decltype(&::CertFreeCertificateContext)> owned_server(
        server, &::CertFreeCertificateContext);
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, server, nullptr, trusted, &parameters, 0, nullptr, &chain)) {
        return "no chain could be built";
    }
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&::CertFreeCertificateChain)> owned_chain(
        chain, &::CertFreeCertificateChain);
    constexpr DWORD tolerated = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                CERT_TRUST_IS_OFFLINE_REVOCATION;
    if ((chain->TrustStatus.dwErrorStatus & ~tolerated) != 0 || chain->cChain == 0 ||
        chain->rgpChain[0]->cElement == 0) {
        return "the chain has faults " + std::to_string(chain->TrustStatus.dwErrorStatus);
    }
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    PCCERT_CONTEXT found =
        ::CertFindCertificateInStore(trusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    if (found == nullptr) return "the chain ends at another root";
    ::CertFreeCertificateContext(found);
    return std::nullopt;
}

struct Address {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

// Only absolute https addresses are used.
std::optional<Address> parse_https_address(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) {
        return std::nullopt;
    }
    Address address;
    address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    address.port = parts.nPort;
    address.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    address.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (address.path.empty()) address.path = L"/";
    return address;
}

// The statuses that send the request elsewhere. 300 (a choice for the user) and 304 (an answer to a
// conditional request, which the launcher never makes) are answers of their own.
bool is_followed_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

// A header value as its bytes came. WinHTTP widens a header by the system's code page, one character for each
// byte (shown under Wine, bytes that the code page leaves undefined included); the same code page gives the
// bytes back.
std::string header_bytes(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    return bytes;
}

// A proxy in the form WinHTTP takes ("host:port"), with the credentials it sends separately.
struct NamedProxy {
    std::wstring server;
    std::wstring user;
    std::wstring password;
};

// The environment's proxy is an address as curl reads it ("http://user:password@host:port/"); WinHTTP takes
// only "host:port" and speaks plain HTTP to a proxy, so any other scheme (SOCKS, TLS to the proxy) fails
// here, with a reason of its own, rather than each request failing somewhere inside WinHTTP. The user's
// Internet settings are in WinHTTP's own form already.
std::expected<std::optional<NamedProxy>, HttpFailure> named_proxy(const ProxyChoice& choice) {
    if (choice.server.empty()) return std::nullopt;
    if (!choice.from_environment) return NamedProxy{widen(choice.server), {}, {}};
    const auto address = read_proxy_address(choice.server);
    if (!address) return std::unexpected(HttpFailure{std::string(proxy_not_an_address_message)});
    if (address->scheme != "http")
        return std::unexpected(HttpFailure{unsupported_proxy_message(address->scheme)});
    const auto user = platform::to_wide(address->user);
    const auto password = platform::to_wide(address->password);
    if (!user || !password) return std::unexpected(HttpFailure{std::string(proxy_not_an_address_message)});
    return NamedProxy{widen(address->host + ":" + std::to_string(address->port)), *user, *password};
}

// The proxy's user name and password, for WinHTTP to answer the proxy's challenge with. They go to the proxy
// only, never inside the tunnel to the server.
bool set_proxy_credentials(HINTERNET request, NamedProxy& proxy) {
    return ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, proxy.user.data(),
                              static_cast<DWORD>(proxy.user.size())) != FALSE &&
           ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, proxy.password.data(),
                              static_cast<DWORD>(proxy.password.size())) != FALSE;
}

// An asynchronous session that connects directly, or through `proxy` ("host:port"). Nothing when it cannot be
// opened or configured.
InternetHandle open_session(const std::wstring* proxy) {
    InternetHandle session(::WinHttpOpen(
        widen(http_user_agent()).c_str(),
        proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        proxy ? proxy->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) return {};
    // The option lists the protocols allowed, it sets no minimum. Systems before TLS 1.3 refuse its flag;
    // there TLS 1.2 alone is what is left.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                                sizeof protocols)) {
            return {};
        }
    }
    return session;
}

std::string environment_value(const char* name) {
    return platform::environment_variable(name).value_or(std::string());
}

// The proxy settings that apply now: the environment's, then the user's Windows Internet settings.
ProxySources proxy_sources() {
    ProxySources sources;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (sources.environment_proxy.empty()) sources.environment_proxy = environment_value(name);
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (sources.environment_no_proxy.empty()) sources.environment_no_proxy = environment_value(name);
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (::WinHttpGetIEProxyConfigForCurrentUser(&user)) {
        if (user.lpszProxy != nullptr) sources.user_proxy = narrow(user.lpszProxy);
        if (user.lpszProxyBypass != nullptr) sources.user_bypass = narrow(user.lpszProxyBypass);
        for (wchar_t* text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
            if (text != nullptr) ::GlobalFree(text);
        }
    }
    return sources;
}

}  // namespace

struct HttpClient::Handle {
    InternetHandle session;
    bool limited = false;
    HttpClientSettings settings;
    std::optional<CertificateStore> trusted;
};

namespace {

// What WinHTTP reports about the one operation that a request has running. Its callback runs on WinHTTP's
// threads, possibly before the call that started the operation has returned and after the request has been
// given up; so this lives until WinHTTP says the request handle is gone, and holds the body's piece that
// WinHTTP reads into.
struct Completion {
    Completion(std::chrono::milliseconds read_limit, std::optional<Clock::time_point> deadline)
        : pacer(BodyPacing{.read_limit = read_limit, .deadline = deadline}, clock) {}

    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool request_sent = false;
    DWORD error = ERROR_SUCCESS;

    SteadyPacerClock clock;
    BodyPacer pacer;
};
using CompletionLink = std::shared_ptr<Completion>;

void finish(Completion& completion, DWORD error) {
    {
        const std::lock_guard lock(completion.mutex);
        completion.finished = true;
        completion.error = error;
    }
    completion.changed.notify_all();
}

// The body's two steps on one request handle; WinHTTP reports their ends to the callback.
class WinHttpBody final : public BodySource {
public:
    explicit WinHttpBody(HINTERNET request) : m_request(request) {}

    std::expected<void, unsigned long> ask() override {
        if (::WinHttpQueryDataAvailable(m_request, nullptr)) return {};
        return std::unexpected(::GetLastError());
    }

    std::expected<void, unsigned long> read(char* into, std::size_t size) override {
        if (::WinHttpReadData(m_request, into, static_cast<DWORD>(size), nullptr)) return {};
        return std::unexpected(::GetLastError());
    }

private:
    HINTERNET m_request;
};

void CALLBACK on_request_status(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID information,
                                DWORD length) {
    if (context == 0) return;
    auto* link = reinterpret_cast<CompletionLink*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete link;
        return;
    }
    Completion& completion = **link;
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT) {
        {
            const std::lock_guard lock(completion.mutex);
            completion.request_sent = true;
        }
        completion.changed.notify_all();
        return;
    }
    WinHttpBody body(request);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            return finish(completion, ERROR_SUCCESS);
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            return completion.pacer.ready(body, *static_cast<const DWORD*>(information));
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            return completion.pacer.arrived(body, length);
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError;
            if (error == ERROR_SUCCESS) error = ERROR_WINHTTP_INTERNAL_ERROR;
            // A failure while no step of the body runs is the failure of the step the caller waits for.
            if (!completion.pacer.failed(error)) finish(completion, error);
            return;
        }
        default:
            return;
    }
}

}  // namespace

// One request on its own connection and request handles. WinHTTP runs it asynchronously and the caller's
// thread waits for each step, so a limit can span several of WinHTTP's own steps (name resolution,
// connection, handshake and sending are one wait) and ends the request when it runs out, whichever step is
// running.
class HttpTransfer {
public:
    HttpTransfer(std::chrono::milliseconds read_limit, std::optional<Clock::time_point> deadline)
        : m_read_limit(read_limit),
          m_deadline(deadline),
          m_completion(std::make_shared<Completion>(read_limit, deadline)) {}
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // `session` is the client's, or `proxy_session` (a session of this request's own) where one is given.
    std::expected<void, HttpFailure> open(HINTERNET session, InternetHandle proxy_session,
                                          const Address& address) {
        m_proxy_session = std::move(proxy_session);
        if (m_proxy_session) session = m_proxy_session.get();
        m_connection.reset(::WinHttpConnect(session, address.host.c_str(), address.port, 0));
        if (!m_connection) return std::unexpected(failure("no connection could be prepared"));
        m_request.reset(::WinHttpOpenRequest(m_connection.get(), L"GET", address.path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             WINHTTP_FLAG_SECURE));
        if (!m_request) return std::unexpected(failure("the request could not be prepared"));
        if (::WinHttpSetStatusCallback(m_request.get(), &on_request_status,
                                       WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                           WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                       0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            return std::unexpected(failure("the request could not be prepared"));
        }
        // From here on WinHTTP owns one link to the completion, which it gives back when the handle closes.
        auto* link = new CompletionLink(m_completion);
        m_context = reinterpret_cast<DWORD_PTR>(link);
        if (!::WinHttpSetOption(m_request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &m_context,
                                sizeof m_context)) {
            delete link;
            m_context = 0;
            return std::unexpected(failure("the request could not be prepared"));
        }
        return {};
    }

    HINTERNET request() const { return m_request.get(); }
    long status() const { return m_status; }
    void set_status(long status) { m_status = status; }
    void set_expected_length(std::optional<std::uint64_t> length) { m_expected_length = length; }

    // `limit`, shortened to what is left of the whole-request limit; nothing when that has run out.
    std::optional<std::chrono::milliseconds> within_deadline(std::chrono::milliseconds limit) const {
        if (!m_deadline) return limit;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - Clock::now());
        if (remaining.count() <= 0) return std::nullopt;
        return std::min(limit, remaining);
    }

    // Name resolution, connection, TLS handshake and sending the request share the connect limit. Some
    // WinHTTPs (Wine's) also wait for the response head before they report the request as sent; that wait
    // is the read limit's.
    std::expected<void, HttpFailure> send(std::chrono::milliseconds connect_limit) {
        const auto limit = within_deadline(connect_limit);
        if (!limit) return std::unexpected(HttpFailure{"the whole-request limit ran out"});
        const DWORD_PTR context = m_context;
        return complete(
            "the request could not be sent", *limit,
            [context](HINTERNET request) {
                return ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                            WINHTTP_NO_REQUEST_DATA, 0, 0, context);
            },
            [this] { return within_deadline(m_read_limit); });
    }

    std::expected<void, HttpFailure> receive_head() {
        const auto limit = within_deadline(m_read_limit);
        if (!limit) return std::unexpected(HttpFailure{"the whole-request limit ran out"});
        return complete("no response head", *limit,
                        [](HINTERNET request) { return ::WinHttpReceiveResponse(request, nullptr); });
    }

    std::expected<std::string_view, HttpFailure> read_piece() {
        if (m_ended) return std::string_view();
        if (!m_request) return std::unexpected(HttpFailure{"the request was given up"});
        WinHttpBody body(m_request.get());
        const auto piece = m_completion->pacer.next_piece(body);
        if (!piece) {
            if (piece.error().out_of_time) return give_up("the body could not be read");
            return std::unexpected(
                HttpFailure{"the body could not be read (" + std::to_string(piece.error().error) + ")"});
        }
        if (piece->empty()) return end_of_body();
        m_received += piece->size();
        return *piece;
    }

private:
    // Ends the request; WinHTTP cancels what it was doing.
    std::unexpected<HttpFailure> give_up(std::string_view what) {
        m_request.reset();
        return std::unexpected(HttpFailure{std::string(what) + ": a time limit ran out"});
    }

    std::expected<std::string_view, HttpFailure> end_of_body() {
        // A connection that closed before the announced length is a broken body, not its end.
        if (m_expected_length && m_received != *m_expected_length) {
            return std::unexpected(HttpFailure{"the body ended before its announced length"});
        }
        m_ended = true;
        return std::string_view();
    }

    // Starts one operation and waits at most `limit` for WinHTTP to report its end or its failure. Once the
    // request has been sent, the rest of the wait is bounded by `after_sent` instead. A wait that runs out
    // gives the request up; WinHTTP cancels what it was doing.
    template <class Start, class AfterSent = std::nullptr_t>
    std::expected<void, HttpFailure> complete(std::string_view what, std::chrono::milliseconds limit,
                                              Start start, AfterSent after_sent = nullptr) {
        if (!m_request) return std::unexpected(HttpFailure{"the request was given up"});
        Completion& completion = *m_completion;
        {
            const std::lock_guard lock(completion.mutex);
            completion.finished = false;
            completion.request_sent = false;
        }
        if (!start(m_request.get())) return std::unexpected(failure(what));
        std::unique_lock lock(completion.mutex);
        constexpr bool split = !std::is_same_v<AfterSent, std::nullptr_t>;
        const bool ended = completion.changed.wait_for(
            lock, limit, [&completion] { return completion.finished || (split && completion.request_sent); });
        if (!ended) {
            lock.unlock();
            return give_up(what);
        }
        if constexpr (split) {
            if (!completion.finished) {
                lock.unlock();
                const auto rest = after_sent();
                lock.lock();
                if (!rest || !completion.changed.wait_for(lock, *rest,
                                                          [&completion] { return completion.finished; })) {
                    lock.unlock();
                    return give_up(what);
                }
            }
        }
        if (completion.error != ERROR_SUCCESS) {
            return std::unexpected(
                HttpFailure{std::string(what) + " (" + std::to_string(completion.error) + ")"});
        }
        return {};
    }

    // The request closes before its connection, and that before a session of the request's own.
    InternetHandle m_proxy_session;
    InternetHandle m_connection;
    InternetHandle m_request;
    std::chrono::milliseconds m_read_limit;
    std::optional<Clock::time_point> m_deadline;
    CompletionLink m_completion;
    DWORD_PTR m_context = 0;
    long m_status = 0;
    std::optional<std::uint64_t> m_expected_length;
    std::uint64_t m_received = 0;
    bool m_ended = false;
};

#include "repository/http_client_members.inc"

std::expected<HttpResponse, HttpFailure> HttpClient::get(const std::string& url) const {
    const HttpClientSettings& settings = m_handle->settings;
    std::optional<Clock::time_point> deadline;
    if (m_handle->limited) deadline = Clock::now() + settings.request_limit;
    const ProxySources proxies = proxy_sources();

    std::string current = encode_address(without_fragment(url));
    for (int hop = 0; hop <= redirect_limit; ++hop) {
        const auto address = parse_https_address(widen(current));
        if (!address) return std::unexpected(HttpFailure{"not an https address: " + current});

        auto proxy = named_proxy(choose_proxy(narrow(address->host), proxies));
        if (!proxy) return std::unexpected(proxy.error());
        // A proxy is a session's setting: some WinHTTPs (Wine's) take a request's own proxy option and
        // ignore it.
        InternetHandle proxy_session;
        if (*proxy) {
            proxy_session = open_session(&(*proxy)->server);
            if (!proxy_session) return std::unexpected(failure("the proxy could not be prepared"));
        }
        auto transfer = std::make_unique<HttpTransfer>(settings.read_limit, deadline);
        if (auto opened = transfer->open(m_handle->session.get(), std::move(proxy_session), *address);
            !opened) {
            return std::unexpected(opened.error());
        }
        HINTERNET request = transfer->request();
        DWORD features = WINHTTP_DISABLE_REDIRECTS;
        bool configured =
            ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) != FALSE;
        if (*proxy && !(*proxy)->user.empty()) {
            configured = configured && set_proxy_credentials(request, **proxy);
        }
#if QUORVEX_TEST_TRUST
        if (m_handle->trusted) {
            // The test CA is not in the system's store: WinHTTP may accept the unknown root, and the chain is
            // checked against the CA below, before anything of the response is used.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            configured = configured && ::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags,
                                                          sizeof flags) != FALSE;
        }
#endif
        // The waits below end each step; WinHTTP's own time-outs for setting up and sending are only a
        // backstop, no shorter. Receiving has none: WinHTTP times a question for more of the body from the
        // last bytes, also while the consumer still holds the piece they went into, and would end a pause
        // that the read limit allows. The head's wait and the body's pacer decide when the server has been
        // quiet too long, and give the request up.
        const int connect = clamp_milliseconds(settings.connect_limit);
        constexpr int no_time_limit = 0;
        configured =
            configured && ::WinHttpSetTimeouts(request, connect, connect, connect, no_time_limit) != FALSE;
        if (!configured) return std::unexpected(failure("the request could not be configured"));

        if (auto sent = transfer->send(settings.connect_limit); !sent) return std::unexpected(sent.error());
#if QUORVEX_TEST_TRUST
        if (m_handle->trusted) {
            if (auto fault = chain_fault(request, m_handle->trusted->get())) {
                return std::unexpected(HttpFailure{"the server's certificate is not trusted: " + *fault});
            }
        }
#endif
        if (auto head = transfer->receive_head(); !head) return std::unexpected(head.error());
        // WinHTTP also hands over a head that a closed connection cut short; its raw text then lacks the
        // empty line that ends every whole head.
        const auto raw_head = header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
        if (!raw_head || !raw_head->ends_with(L"\r\n\r\n")) {
            return std::unexpected(HttpFailure{"the response head did not end"});
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return std::unexpected(failure("the response has no status"));
        }
        if (is_followed_redirect(status)) {
            if (const auto location = header(request, WINHTTP_QUERY_LOCATION)) {
                current =
                    encode_address(without_fragment(resolve_reference(current, header_bytes(*location))));
                continue;
            }
        }
        transfer->set_status(static_cast<long>(status));
        if (const auto length = header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
            transfer->set_expected_length(std::wcstoull(length->c_str(), nullptr, 10));
        }
        return HttpResponse(std::move(transfer));
    }
    return std::unexpected(HttpFailure{"too many redirects"});
}

std::expected<HttpClient, std::string> make_http_client(bool limited, const HttpClientSettings& settings) {
    auto handle = std::make_unique<HttpClient::Handle>();
    handle->limited = limited;
    handle->settings = settings;
    handle->session = open_session(nullptr);
    if (!handle->session) return std::unexpected(std::string(connection_setup_failed_message));
#if QUORVEX_TEST_TRUST
    if (!settings.trusted_ca_file.empty()) {
        handle->trusted = load_certificates(settings.trusted_ca_file);
        if (!handle->trusted) return std::unexpected(std::string(connection_setup_failed_message));
    }
#endif
    return HttpClient(std::move(handle), settings.read_limit);
}

}  // namespace quorvex
