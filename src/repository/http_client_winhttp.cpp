// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/text.hpp"
#include "repository/http_client.hpp"
#include "repository/proxy_choice.hpp"

namespace quorvex {
namespace {

using Clock = std::chrono::steady_clock;

// Redirects are followed by hand, so that each hop is checked: https only, and at most this many.
constexpr int redirect_limit = 10;
constexpr DWORD piece_limit = 64 * 1024;

struct InternetCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

struct StoreCloser {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using CertificateStore = std::unique_ptr<void, StoreCloser>;

std::wstring widen(std::string_view text) {
    // Addresses and header values the launcher makes are ASCII; anything else cannot name a server.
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

// The redirect target: an absolute address as it is, an absolute path on the same server.
std::wstring resolve_location(const Address& from, const std::wstring& location) {
    if (location.starts_with(L"/") && !location.starts_with(L"//")) {
        return L"https://" + from.host + L":" + std::to_wstring(from.port) + location;
    }
    return location;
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

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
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

// One response on its own connection and request handles. WinHTTP is driven synchronously on the caller's
// thread; before each wait the time it may take is set on the request, so every limit ends a wait on its own.
class HttpTransfer {
public:
    HttpTransfer(InternetHandle connection, InternetHandle request, std::chrono::milliseconds read_limit,
                 std::optional<Clock::time_point> deadline)
        : m_connection(std::move(connection)),
          m_request(std::move(request)),
          m_read_limit(read_limit),
          m_deadline(deadline) {}

    long status() const { return m_status; }
    void set_status(long status) { m_status = status; }
    void set_expected_length(std::optional<std::uint64_t> length) { m_expected_length = length; }
    HINTERNET request() const { return m_request.get(); }

    // Sets the time the next wait for the server may take; false when the whole-request limit has run out.
    bool limit_next_wait() {
        std::chrono::milliseconds wait = m_read_limit;
        if (m_deadline) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - Clock::now());
            if (remaining.count() <= 0) return false;
            wait = std::min(wait, remaining);
        }
        const DWORD milliseconds = static_cast<DWORD>(clamp_milliseconds(wait));
        return ::WinHttpSetOption(m_request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT,
                                  const_cast<DWORD*>(&milliseconds), sizeof milliseconds) != FALSE;
    }

    std::expected<std::string_view, HttpFailure> read_piece() {
        if (m_ended) return std::string_view();
        if (!limit_next_wait()) return std::unexpected(HttpFailure{"the whole-request limit ran out"});
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(m_request.get(), &available)) {
            return std::unexpected(failure("no data from the server"));
        }
        if (available == 0) {
            // A connection that closed before the announced length is a broken body, not its end.
            if (m_expected_length && m_received != *m_expected_length) {
                return std::unexpected(HttpFailure{"the body ended before its announced length"});
            }
            m_ended = true;
            return std::string_view();
        }
        m_piece.resize(std::min(available, piece_limit));
        DWORD count = 0;
        if (!::WinHttpReadData(m_request.get(), m_piece.data(), static_cast<DWORD>(m_piece.size()), &count)) {
            return std::unexpected(failure("the body could not be read"));
        }
        if (count == 0) {
            if (m_expected_length && m_received != *m_expected_length) {
                return std::unexpected(HttpFailure{"the body ended before its announced length"});
            }
            m_ended = true;
            return std::string_view();
        }
        m_received += count;
        return std::string_view(m_piece.data(), count);
    }

private:
    InternetHandle m_connection;
    InternetHandle m_request;
    std::chrono::milliseconds m_read_limit;
    std::optional<Clock::time_point> m_deadline;
    long m_status = 0;
    std::optional<std::uint64_t> m_expected_length;
    std::uint64_t m_received = 0;
    bool m_ended = false;
    std::string m_piece;
};

#include "repository/http_client_members.inc"

std::expected<HttpResponse, HttpFailure> HttpClient::get(const std::string& url) const {
    const HttpClientSettings& settings = m_handle->settings;
    std::optional<Clock::time_point> deadline;
    if (m_handle->limited) deadline = Clock::now() + settings.request_limit;
    const ProxySources proxies = proxy_sources();

    std::wstring current = widen(url);
    for (int hop = 0; hop <= redirect_limit; ++hop) {
        const auto address = parse_https_address(current);
        if (!address) return std::unexpected(HttpFailure{"not an https address: " + narrow(current)});

        InternetHandle connection(
            ::WinHttpConnect(m_handle->session.get(), address->host.c_str(), address->port, 0));
        if (!connection) return std::unexpected(failure("no connection could be prepared"));
        InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", address->path.c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    WINHTTP_FLAG_SECURE));
        if (!request) return std::unexpected(failure("the request could not be prepared"));

        DWORD features = WINHTTP_DISABLE_REDIRECTS;
        bool configured = ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features,
                                             sizeof features) != FALSE;
        const ProxyChoice proxy = choose_proxy(narrow(address->host), proxies);
        std::wstring proxy_server = widen(proxy.server);
        WINHTTP_PROXY_INFO proxy_info{};
        proxy_info.dwAccessType =
            proxy.server.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        proxy_info.lpszProxy = proxy.server.empty() ? nullptr : proxy_server.data();
        configured = configured && ::WinHttpSetOption(request.get(), WINHTTP_OPTION_PROXY, &proxy_info,
                                                      sizeof proxy_info) != FALSE;
#if QUORVEX_TEST_TRUST
        if (m_handle->trusted) {
            // The test CA is not in the system's store: WinHTTP may accept the unknown root, and the chain is
            // checked against the CA below, before anything of the response is used.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            configured = configured && ::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS,
                                                          &flags, sizeof flags) != FALSE;
        }
#endif
        // The connection, the TLS handshake and sending the small request all count against the connect
        // limit; the response head against the read limit.
        std::chrono::milliseconds connect = settings.connect_limit;
        std::chrono::milliseconds read = settings.read_limit;
        if (deadline) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (remaining.count() <= 0)
                return std::unexpected(HttpFailure{"the whole-request limit ran out"});
            connect = std::min(connect, remaining);
            read = std::min(read, remaining);
        }
        // Until the request is sent, every wait (the handshake's reads included) is bounded by the connect
        // limit.
        configured =
            configured &&
            ::WinHttpSetTimeouts(request.get(), clamp_milliseconds(connect), clamp_milliseconds(connect),
                                 clamp_milliseconds(connect), clamp_milliseconds(connect)) != FALSE;
        // The wait for the response head has a time-out of its own, which also bounds the handshake.
        const DWORD connect_wait = static_cast<DWORD>(clamp_milliseconds(connect));
        configured =
            configured && ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                                             const_cast<DWORD*>(&connect_wait), sizeof connect_wait) != FALSE;
        if (!configured) return std::unexpected(failure("the request could not be configured"));

        if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                  0, 0)) {
            return std::unexpected(failure("the request could not be sent"));
        }
#if QUORVEX_TEST_TRUST
        if (m_handle->trusted) {
            if (auto fault = chain_fault(request.get(), m_handle->trusted->get())) {
                return std::unexpected(HttpFailure{"the server's certificate is not trusted: " + *fault});
            }
        }
#endif
        const DWORD read_wait = static_cast<DWORD>(clamp_milliseconds(read));
        if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<DWORD*>(&read_wait),
                                sizeof read_wait) ||
            !::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                                const_cast<DWORD*>(&read_wait), sizeof read_wait)) {
            return std::unexpected(failure("the request could not be configured"));
        }
        if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
            return std::unexpected(failure("no response head"));
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return std::unexpected(failure("the response has no status"));
        }
        if (status >= 300 && status < 400) {
            if (const auto location = header(request.get(), WINHTTP_QUERY_LOCATION)) {
                current = resolve_location(*address, *location);
                continue;
            }
        }
        auto transfer = std::make_unique<HttpTransfer>(std::move(connection), std::move(request),
                                                       settings.read_limit, deadline);
        transfer->set_status(static_cast<long>(status));
        if (const auto length = header(transfer->request(), WINHTTP_QUERY_CONTENT_LENGTH)) {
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
    handle->session.reset(::WinHttpOpen(widen(http_user_agent()).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!handle->session) return std::unexpected(std::string(connection_setup_failed_message));
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(handle->session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
#if QUORVEX_TEST_TRUST
    if (!settings.trusted_ca_file.empty()) {
        handle->trusted = load_certificates(settings.trusted_ca_file);
        if (!handle->trusted) return std::unexpected(std::string(connection_setup_failed_message));
    }
#endif
    return HttpClient(std::move(handle), settings.read_limit);
}

}  // namespace quorvex
