#include "repository/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "repository/proxy_choice.hpp"
#include "support/connect_proxy.hpp"
#include "support/loopback_client.hpp"
#include "support/scoped_environment.hpp"
#include "support/silent_listener.hpp"
#include "support/slow_relay.hpp"
#include "support/under_wine.hpp"
#include "support/update_server.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Body {
    std::string bytes;
    std::optional<HttpFailure> failure;
};

Body read_body(HttpResponse& response) {
    Body body;
    for (;;) {
        auto piece = response.read_piece();
        if (!piece) {
            body.failure = piece.error();
            return body;
        }
        if (piece->empty()) return body;
        body.bytes.append(*piece);
    }
}

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpClient client(bool limited, std::chrono::milliseconds limit = 10s) const {
        auto made = make_http_client(limited, test::loopback_http_settings(server, limit));
        EXPECT_TRUE(made);
        return *std::move(made);
    }

    test::UpdateServer server;
};

TEST_F(HttpClientTest, FetchesABodyPieceByPieceWithTheProductsUserAgent) {
    // Larger than the largest piece a client hands on (1 MiB).
    const auto contents = random_bytes(2'500'000);
    server.put_file("files/app/1.0.0/setup.exe", contents);
    auto response = client(false).get(server.base_url() + "/files/app/1.0.0/setup.exe");
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status(), 200);

    std::size_t pieces = 0;
    std::string received;
    for (;;) {
        auto piece = response->read_piece();
        ASSERT_TRUE(piece) << piece.error().detail;
        if (piece->empty()) break;
        ++pieces;
        received.append(*piece);
    }
    EXPECT_EQ(received.size(), contents.size());
    EXPECT_TRUE(received == contents);
    EXPECT_GT(pieces, 1u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].user_agent, "Quorvex/0.3.0");
    EXPECT_EQ(http_user_agent(), "Quorvex/0.3.0");
}

TEST_F(HttpClientTest, EveryStatusCodeIsReportedWithItsBody) {
    server.set_misbehaviour("/stable.json", {.status = 524, .body = "origin timed out"});
    auto response = client(true).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status(), 524);
    EXPECT_EQ(read_body(*response).bytes, "origin timed out");

    response = client(true).get(server.base_url() + "/missing.json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 404);

    server.set_misbehaviour("/empty", {.status = 204, .body = ""});
    response = client(true).get(server.base_url() + "/empty");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 204);
    const auto body = read_body(*response);
    EXPECT_FALSE(body.failure);
    EXPECT_EQ(body.bytes, "");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOverHttpsOnly) {
    server.put_file("beta.json", "the beta catalog");
    server.set_misbehaviour("/stable.json", {.redirect = "/beta.json"});
    auto response = client(true).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(read_body(*response).bytes, "the beta catalog");

    server.set_misbehaviour("/stable.json",
                            {.redirect = "http://127.0.0.1:" + std::to_string(server.port()) + "/beta.json",
                             .redirect_status = 301});
    EXPECT_FALSE(client(true).get(server.base_url() + "/stable.json"));

    // A redirect without a place to go is an answer like any other.
    server.set_misbehaviour("/nowhere", {.status = 302, .body = ""});
    response = client(true).get(server.base_url() + "/nowhere");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 302);

    EXPECT_FALSE(client(true).get("http://127.0.0.1:" + std::to_string(server.port()) + "/beta.json"));
    EXPECT_FALSE(client(true).get("not an address"));
}

TEST_F(HttpClientTest, ARelativeLocationIsReadAgainstTheAddressItCameFrom) {
    server.put_file("files/app/1.0.0/next.json", "next to it");
    server.put_file("files/app/x/next.json", "one folder up");
    server.put_file("next.json", "at the root");
    // "https:" and nothing else taken from the base address: "//host:port".
    const std::string authority = server.base_url().substr(std::string("https:").size());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"next.json", "next to it"},
        {"./next.json", "next to it"},
        {"../x/next.json", "one folder up"},
        {"/next.json", "at the root"},
        {authority + "/files/app/x/next.json", "one folder up"},
        {"../../../../../next.json", "at the root"},
    };
    for (const auto& [location, body] : cases) {
        server.set_misbehaviour("/files/app/1.0.0/setup.json", {.redirect = location});
        auto response = client(true).get(server.base_url() + "/files/app/1.0.0/setup.json");
        ASSERT_TRUE(response) << location << ": " << response.error().detail;
        EXPECT_EQ(response->status(), 200) << location;
        EXPECT_EQ(read_body(*response).bytes, body) << location;
    }
    // The scheme comes from the address it was read against; a relative form cannot leave https, an
    // absolute one that does is refused.
    server.set_misbehaviour("/files/app/1.0.0/setup.json",
                            {.redirect = "http:" + authority + "/next.json", .redirect_status = 307});
    EXPECT_FALSE(client(true).get(server.base_url() + "/files/app/1.0.0/setup.json"));
}

TEST_F(HttpClientTest, ARedirectToCharactersOutsideAnAddressAsksForTheirUtf8BytesPercentEncoded) {
    struct Case {
        std::string location;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"/files/ä b.exe", "/files/%c3%a4%20b.exe"},
        // Bytes that the system's code page maps to characters far from their own value (0x80 to 0x9F), one
        // that it leaves undefined (0x81), a CJK character and one outside the Basic Multilingual Plane.
        {"/files/€ ā.exe", "/files/%e2%82%ac%20%c4%81.exe"},
        {"/files/日本/😀.exe", "/files/%e6%97%a5%e6%9c%ac/%f0%9f%98%80.exe"},
        // What is encoded already stays as it is; a relative reference is read against the address first.
        {"/files/%C3%A9t%C3%A9.exe", "/files/%C3%A9t%C3%A9.exe"},
        {"ü.exe", "/files/%c3%bc.exe"},
    };
    for (const auto& [location, target] : cases) {
        server.put_file(target.substr(1), "the setup at " + target);
        server.set_misbehaviour("/files/setup.exe", {.redirect = location});
        auto response = client(false).get(server.base_url() + "/files/setup.exe");
        ASSERT_TRUE(response) << location << ": " << response.error().detail;
        EXPECT_EQ(response->status(), 200) << location;
        EXPECT_EQ(read_body(*response).bytes, "the setup at " + target) << location;
        EXPECT_EQ(server.requests().back().target, target) << location;
    }
}

TEST_F(HttpClientTest, AFragmentIsNeverSentNeitherOfTheAddressNorOfARedirect) {
    server.put_file("first.json", "first");
    server.put_file("next.json", "next");
    struct Case {
        std::string path;
        std::optional<std::string> location;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        {"/first.json#mine", std::nullopt, {"/first.json"}},
        {"/first.json?channel=beta#mine", std::nullopt, {"/first.json?channel=beta"}},
        {"/first.json", "/next.json#part", {"/first.json", "/next.json"}},
        {"/first.json#mine", "next.json#part", {"/first.json", "/next.json"}},
        {"/first.json#mine", "/next.json", {"/first.json", "/next.json"}},
    };
    for (const auto& [path, location, targets] : cases) {
        server.clear_misbehaviours();
        if (location) server.set_misbehaviour("/first.json", {.redirect = *location});
        const std::size_t before = server.requests().size();
        auto response = client(true).get(server.base_url() + path);
        ASSERT_TRUE(response) << path << ": " << response.error().detail;
        EXPECT_EQ(response->status(), 200) << path;
        std::vector<std::string> received;
        const auto requests = server.requests();
        for (std::size_t index = before; index < requests.size(); ++index)
            received.push_back(requests[index].target);
        EXPECT_EQ(received, targets) << path << " " << location.value_or("");
    }
}

// Test proxies are reached only through the environment, and nothing of the machine's own settings may
// take part.
class HttpClientProxyTest : public HttpClientTest {
protected:
    HttpClientProxyTest() {
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            environment.remove(name);
        }
        server.put_file("stable.json", "through the proxy");
    }

    // The host and port of the server as the client names them in its CONNECT request.
    std::string server_authority() const { return server.base_url().substr(std::string("https://").size()); }

    test::ScopedEnvironment environment;
};

TEST_F(HttpClientProxyTest, TheEnvironmentsProxyIsTakenInTheFormsPeopleWriteIt) {
    struct Case {
        std::string variable;
        std::string value;  // "{}" stands for the proxy's port
    };
    const std::vector<Case> cases = {
        {"https_proxy", "127.0.0.1:{}"},
        {"https_proxy", "http://127.0.0.1:{}"},
        {"HTTPS_PROXY", "http://127.0.0.1:{}/"},
        {"https_proxy", "HTTP://127.0.0.1:{}/"},
        {"all_proxy", "http://127.0.0.1:{}/"},
        // Typos that curl forgives, and the Windows client with it.
        {"https_proxy", "http:/127.0.0.1:{}"},
        {"https_proxy", "http:///127.0.0.1:{}/"},
    };
    for (const auto& [variable, form] : cases) {
        // A proxy of its own for each: a client may keep a connection through the last one open.
        const test::ConnectProxy proxy;
        std::string value = form;
        value.replace(value.find("{}"), 2, std::to_string(proxy.port()));
        test::ScopedEnvironment proxy_variable;
        proxy_variable.set(variable, value);
        const std::size_t before = proxy.heads().size();
        auto response = client(true).get(server.base_url() + "/stable.json");
        ASSERT_TRUE(response) << variable << "=" << value << ": " << response.error().detail;
        EXPECT_EQ(response->status(), 200) << value;
        EXPECT_EQ(read_body(*response).bytes, "through the proxy") << value;
        const auto heads = proxy.heads();
        ASSERT_GT(heads.size(), before) << value;
        EXPECT_TRUE(heads.back().starts_with("CONNECT " + server_authority() + " ")) << heads.back();
    }
}

TEST_F(HttpClientProxyTest, ThePasswordOfAProxyGoesToTheProxyAndIsNeverShown) {
    // "us@er" and "p:ss w" in Basic form; in an address both need percent-encoding.
    const test::ConnectProxy proxy("Basic dXNAZXI6cDpzcyB3");
    const std::string port = std::to_string(proxy.port());
    environment.set("https_proxy", "http://us%40er:p%3Ass%20w@127.0.0.1:" + port + "/");
    auto response = client(true).get(server.base_url() + "/stable.json");
    if (test::under_wine()) {
        // Wine's WinHTTP sends no credentials with the CONNECT that opens a tunnel and takes the proxy's
        // challenge for a failed TLS handshake; Windows answers the challenge with the credentials set.
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().detail.find("p:ss"), std::string::npos) << response.error().detail;
        ASSERT_FALSE(proxy.heads().empty());
        GTEST_SKIP() << "Wine cannot use a proxy that asks for credentials";
    }
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(read_body(*response).bytes, "through the proxy");

    // Wrong credentials: the proxy refuses, and the failure names neither of them.
    environment.set("https_proxy", "http://us%40er:wrong-secret@127.0.0.1:" + port + "/");
    response = client(true).get(server.base_url() + "/stable.json");
    if (response) {
        EXPECT_NE(response->status(), 200);
    } else {
        EXPECT_EQ(response.error().detail.find("wrong-secret"), std::string::npos) << response.error().detail;
    }
    // The server itself never sees a proxy's credentials.
    for (const auto& head : proxy.heads()) EXPECT_TRUE(head.starts_with("CONNECT ")) << head;
}

TEST_F(HttpClientProxyTest, CredentialsOutsideAsciiReachTheProxyAsWritten) {
    // "jürgen" and "Straße-42" as UTF-8, in Basic form.
    const test::ConnectProxy proxy("Basic asO8cmdlbjpTdHJhw59lLTQy");
    environment.set("https_proxy", "http://jürgen:Straße-42@127.0.0.1:" + std::to_string(proxy.port()) + "/");
    auto response = client(true).get(server.base_url() + "/stable.json");
    // The proxy is asked, whatever the system then makes of the credentials.
    const auto heads = proxy.heads();
    ASSERT_FALSE(heads.empty()) << (response ? "" : response.error().detail);
    EXPECT_TRUE(heads.front().starts_with("CONNECT " + server_authority() + " ")) << heads.front();
#ifdef _WIN32
    // Wine's WinHTTP sends no credentials with the CONNECT that opens a tunnel (see above), so only the
    // failure's text can be checked there.
    if (!response) {
        for (const std::string_view password : {"Straße", "Stra\xDF"})
            EXPECT_EQ(response.error().detail.find(password), std::string::npos) << response.error().detail;
        if (test::under_wine()) GTEST_SKIP() << "Wine cannot use a proxy that asks for credentials";
    }
#endif
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(read_body(*response).bytes, "through the proxy");
}

TEST_F(HttpClientProxyTest, AProxyThatCannotBeUsedFailsEveryRequestThatWouldTakeIt) {
    const test::ConnectProxy proxy;
    const std::string port = std::to_string(proxy.port());
    struct Case {
        std::string value;
        std::string windows_reason;
    };
    const std::vector<Case> cases = {
        {"socks5://127.0.0.1:" + port, unsupported_proxy_message("socks5")},
        {"socks5h://user:top-secret@127.0.0.1:" + port + "/", unsupported_proxy_message("socks5h")},
        {"https://127.0.0.1:" + port, unsupported_proxy_message("https")},
        {"http://user:top-secret@127.0.0.1:99999/", std::string(proxy_not_an_address_message)},
        // Typos that curl refuses too.
        {"http:////user:top-secret@127.0.0.1:" + port, std::string(proxy_not_an_address_message)},
        {"127.0.0.1:", std::string(proxy_not_an_address_message)},
    };
    for (const auto& [value, windows_reason] : cases) {
        environment.set("https_proxy", value);
        const auto response = client(true).get(server.base_url() + "/stable.json");
        ASSERT_FALSE(response) << value;
        EXPECT_EQ(response.error().detail.find("top-secret"), std::string::npos) << response.error().detail;
#ifdef _WIN32
        // WinHTTP speaks to plain HTTP proxies only; curl tries the others, which this proxy does not speak.
        EXPECT_EQ(response.error().detail, windows_reason) << value;
#endif
    }
    // A host that no_proxy names is reached directly, whatever the proxy.
    environment.set("https_proxy", "socks5://127.0.0.1:" + port);
    environment.set("no_proxy", "localhost,127.0.0.1");
    const auto response = client(true).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status(), 200);
}

TEST_F(HttpClientTest, OnlyTheRedirectStatusesAreFollowed) {
    server.put_file("beta.json", "the beta catalog");
    for (const int status : {301, 302, 303, 307, 308}) {
        server.set_misbehaviour("/stable.json", {.redirect = "/beta.json", .redirect_status = status});
        auto response = client(true).get(server.base_url() + "/stable.json");
        ASSERT_TRUE(response) << status;
        EXPECT_EQ(response->status(), 200) << status;
        EXPECT_EQ(read_body(*response).bytes, "the beta catalog") << status;
    }
    for (const int status : {300, 304, 305, 399}) {
        server.set_misbehaviour("/stable.json", {.redirect = "/beta.json", .redirect_status = status});
        auto response = client(true).get(server.base_url() + "/stable.json");
        ASSERT_TRUE(response) << status;
        EXPECT_EQ(response->status(), status);
        const auto body = read_body(*response);
        EXPECT_FALSE(body.failure) << status;
        EXPECT_EQ(body.bytes, "") << status;
    }
}

TEST_F(HttpClientTest, OnlyTrustedCertificatesForTheRightHostAreAccepted) {
    server.put_file("stable.json", "{}");
    // The launcher's own client trusts only the system's store, which knows nothing of the test CA.
    auto production = make_http_client(true);
    ASSERT_TRUE(production);
    EXPECT_FALSE(production->get(server.base_url() + "/stable.json"));

    EXPECT_TRUE(client(true).get("https://localhost:" + std::to_string(server.port()) + "/stable.json"));

    test::UpdateServer other_host({.certificate_for_other_host = true});
    other_host.put_file("stable.json", "{}");
    auto made = make_http_client(true, test::loopback_http_settings(other_host));
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->get(other_host.base_url() + "/stable.json"));
}

TEST(HttpClientTls, AServerThatOffersOnlyTls13IsReached) {
    if (test::under_wine()) GTEST_SKIP() << "Wine's WinHTTP offers no TLS 1.3";
    test::UpdateServer server({.only_tls_1_3 = true});
    server.put_file("stable.json", "{}");
    auto made = make_http_client(true, test::loopback_http_settings(server));
    ASSERT_TRUE(made);
    auto response = made->get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status(), 200);
}

TEST_F(HttpClientTest, ABodyThatBreaksOffIsAFailureAndExtraBytesAreNotPartOfIt) {
    const auto contents = random_bytes(100'000);
    server.put_file("stable.json", contents);
    server.set_misbehaviour("/stable.json", {.cut_after = 40'000});
    auto response = client(true).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response);
    auto body = read_body(*response);
    EXPECT_TRUE(body.failure);
    EXPECT_LE(body.bytes.size(), 40'000u);

    server.set_misbehaviour("/stable.json", {.extra_bytes = 5000});
    response = client(true).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response);
    body = read_body(*response);
    EXPECT_FALSE(body.failure);
    EXPECT_EQ(body.bytes.size(), contents.size());
    EXPECT_TRUE(body.bytes == contents);
}

TEST_F(HttpClientTest, AChunkedBodyEndsOnlyWithItsLastChunk) {
    const auto contents = random_bytes(100'000);
    server.put_file("stable.json", contents);
    server.set_misbehaviour("/stable.json", {.chunked = true});
    auto response = client(true).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response);
    auto body = read_body(*response);
    EXPECT_FALSE(body.failure) << body.failure->detail;
    EXPECT_TRUE(body.bytes == contents);

    if (test::under_wine()) {
        GTEST_SKIP() << "Wine's WinHTTP ends a chunked body at a closed connection as if its last chunk had "
                        "come, and gives no sign of it; Windows' WinHTTP reports the broken connection";
    }
    // Closed after whole chunks, before the last one that says the body is complete.
    server.set_misbehaviour("/stable.json", {.cut_after = 40'000, .chunked = true});
    response = client(true).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response) << response.error().detail;
    body = read_body(*response);
    EXPECT_TRUE(body.failure);
    EXPECT_LE(body.bytes.size(), 40'000u);
}

TEST_F(HttpClientTest, AResponseHeadThatDoesNotEndIsNoResponse) {
    server.put_file("stable.json", "{}");
    // Inside the status line, inside a header line, and after the last header line but before the empty one.
    for (const std::size_t cut : {0u, 10u, 17u, 30u, 55u, 56u}) {
        server.set_misbehaviour("/stable.json", {.cut_head_after = cut});
        const auto response = client(true).get(server.base_url() + "/stable.json");
        EXPECT_FALSE(response) << "cut after " << cut << " bytes, status " << response->status();
    }
    // The whole head, then the connection closes before the announced body: a response whose body broke off.
    server.set_misbehaviour("/stable.json", {.cut_head_after = 57});
    auto response = client(true).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 200);
    EXPECT_TRUE(read_body(*response).failure);
}

TEST_F(HttpClientTest, TheReadLimitEndsEachWaitForDataAndRestartsAfterEveryPiece) {
    server.put_file("setup.exe", random_bytes(40'000));

    // Only the read limit is short: setting up the first TLS connection of a process takes most of a
    // second under Wine, and that counts against the connect limit.
    HttpClientSettings settings = test::loopback_http_settings(server);
    settings.read_limit = 400ms;
    auto short_reads = make_http_client(false, settings);

    // A stalled body ends a download, which has no whole-request limit.
    server.set_misbehaviour("/setup.exe", {.stall_after = 10'000, .stall_seconds = 20});
    auto response = short_reads->get(server.base_url() + "/setup.exe");
    ASSERT_TRUE(response) << response.error().detail;
    auto started = Clock::now();
    EXPECT_TRUE(read_body(*response).failure);
    EXPECT_LT(Clock::now() - started, 5s);

    // So does a response head that never comes.
    server.set_misbehaviour("/setup.exe", {.head_delay_seconds = 5});
    started = Clock::now();
    EXPECT_FALSE(short_reads->get(server.base_url() + "/setup.exe"));
    EXPECT_LT(Clock::now() - started, 4s);

    // A slow body whose pieces each come within the read limit is read whole.
    server.set_misbehaviour("/setup.exe", {.piece_size = 5000, .piece_delay_seconds = 0.15});
    settings.read_limit = 500ms;
    auto slow = make_http_client(false, settings);
    response = slow->get(server.base_url() + "/setup.exe");
    ASSERT_TRUE(response);
    const auto body = read_body(*response);
    EXPECT_FALSE(body.failure);
    EXPECT_EQ(body.bytes.size(), 40'000u);
}

TEST_F(HttpClientTest, BytesBeforeAStallComeAtOnceAndTheStallEndsAtItsLimit) {
    server.put_file("setup.exe", random_bytes(40'000));
    // Under Wine the first TLS connection of a process takes most of a second; one is made beforehand, so
    // that the times below are the body's.
    server.put_file("warm.json", "{}");
    ASSERT_TRUE(client(true).get(server.base_url() + "/warm.json"));
    server.set_misbehaviour("/setup.exe", {.stall_after = 5000, .stall_seconds = 20});

    struct Case {
        const char* name;
        bool limited;
        std::chrono::milliseconds read_limit;
        std::chrono::milliseconds request_limit;
        std::chrono::milliseconds stall_ends;  // after the request was made
    };
    const Case cases[] = {
        {"a download ends at the read limit", false, 2s, 2s, 2s},
        {"a catalog request ends at the whole-request limit", true, 10s, 3s, 3s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClientSettings settings = test::loopback_http_settings(server);
        settings.read_limit = c.read_limit;
        settings.request_limit = c.request_limit;
        auto made = make_http_client(c.limited, settings);
        ASSERT_TRUE(made);
        const auto started = Clock::now();
        auto response = made->get(server.base_url() + "/setup.exe");
        ASSERT_TRUE(response) << response.error().detail;

        // The bytes reach the reader long before any limit, although nothing follows them.
        std::size_t received = 0;
        while (received < 5000) {
            auto piece = response->read_piece();
            ASSERT_TRUE(piece) << piece.error().detail;
            ASSERT_FALSE(piece->empty());
            received += piece->size();
        }
        EXPECT_LT(Clock::now() - started, 1s);

        // The stall ends once its limit has run out, not a second time after the bytes were handed on.
        EXPECT_TRUE(read_body(*response).failure);
        const auto stalled = Clock::now() - started;
        EXPECT_GT(stalled, c.stall_ends - 200ms);
        EXPECT_LT(stalled, c.stall_ends + 1s);
    }
}

TEST_F(HttpClientTest, TheTimeAReaderKeepsEachPieceIsNotTheServers) {
    server.put_file("setup.exe", random_bytes(10'000));
    // Under Wine the first TLS connection of a process takes most of a second, longer than the connect limit
    // below; one is made beforehand.
    server.put_file("warm.json", "{}");
    ASSERT_TRUE(client(true).get(server.base_url() + "/warm.json"));
    // A burst, then 2 s of quiet, then the rest.
    server.set_misbehaviour("/setup.exe", {.piece_size = 5000, .piece_delay_seconds = 2});
    auto made = make_http_client(false, test::loopback_http_settings(server, 1500ms));
    ASSERT_TRUE(made);
    auto response = made->get(server.base_url() + "/setup.exe");
    ASSERT_TRUE(response) << response.error().detail;

    // A slow disk or a virus scanner keeps each piece for a second: the reader asks again 1.1 s after the
    // burst, and the rest comes 0.9 s after that, within the read limit.
    std::size_t received = 0;
    for (;;) {
        auto piece = response->read_piece();
        ASSERT_TRUE(piece) << piece.error().detail;
        if (piece->empty()) break;
        received += piece->size();
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(received, 10'000u);
}

TEST_F(HttpClientTest, TheWholeRequestLimitAppliesOnlyToLimitedClients) {
    server.put_file("stable.json", random_bytes(30'000));
    // The limit also covers setting up the connection. Under Wine the first TLS connection of a process
    // takes most of a second, so one is made beforehand.
    server.put_file("warm.json", "{}");
    ASSERT_TRUE(client(true).get(server.base_url() + "/warm.json"));
    server.set_misbehaviour("/stable.json", {.piece_size = 1000, .piece_delay_seconds = 0.1});
    HttpClientSettings settings = test::loopback_http_settings(server);
    settings.request_limit = 1500ms;

    auto limited = make_http_client(true, settings);
    auto response = limited->get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response) << response.error().detail;
    auto body = read_body(*response);
    EXPECT_TRUE(body.failure);
    EXPECT_LT(body.bytes.size(), 30'000u);

    auto unlimited = make_http_client(false, settings);
    response = unlimited->get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response);
    body = read_body(*response);
    EXPECT_FALSE(body.failure);
    EXPECT_EQ(body.bytes.size(), 30'000u);
}

TEST_F(HttpClientTest, AnEndlessBodyCanBeLeftAtAnyPoint) {
    server.set_misbehaviour("/stable.json", {.endless = true});
    auto response = client(false).get(server.base_url() + "/stable.json");
    ASSERT_TRUE(response) << response.error().detail;
    std::size_t received = 0;
    while (received < 2'000'000) {
        auto piece = response->read_piece();
        ASSERT_TRUE(piece);
        ASSERT_FALSE(piece->empty());
        EXPECT_LE(piece->size(), 1024u * 1024);
        received += piece->size();
    }
}

TEST_F(HttpClientTest, TheConnectLimitBoundsTheWholeHandshakeNotEachOfItsWaits) {
    server.put_file("stable.json", "{}");
    // The server's handshake comes a few bytes every 50 ms: no single wait comes near the limit, the whole
    // handshake takes seconds.
    const test::SlowRelay relay(server.port(), 16, 50ms);
    const std::string base = server.base_url();
    const std::string url =
        base.substr(0, base.rfind(':') + 1) + std::to_string(relay.port()) + "/stable.json";
    HttpClientSettings settings = test::loopback_http_settings(server);
    settings.connect_limit = 1500ms;
    auto made = make_http_client(false, settings);
    ASSERT_TRUE(made);
    const auto started = Clock::now();
    EXPECT_FALSE(made->get(url));
    EXPECT_LT(Clock::now() - started, 4s);
}

TEST(HttpClientConnectLimit, AHandshakeThatNeverCompletesEndsAtTheConnectLimit) {
    // The TLS handshake is never answered, so only the connect limit can end the wait.
    const test::SilentListener listener;

    // The read limit and the missing whole-request limit must not be what ends it.
    HttpClientSettings settings;
    settings.connect_limit = 300ms;
    auto client = make_http_client(false, settings);
    ASSERT_TRUE(client);
    const auto started = Clock::now();
    EXPECT_FALSE(client->get("https://127.0.0.1:" + std::to_string(listener.port()) + "/stable.json"));
    EXPECT_LT(Clock::now() - started, 5s);
}

TEST(HttpClientUnreachable, NoServerMeansNoResponse) {
    auto client = make_http_client(true);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->get(test::unreachable_base_url() + "/stable.json"));
}

}  // namespace
}  // namespace quorvex
