// Host names resolved for real by the system resolver. These run only inside
// their own mount and network namespaces, where tests/name_lookup/hosts stands
// as /etc/hosts: dual.test has ::1 and 127.0.0.1, v4.test 127.0.0.1 alone,
// bad~name.test 127.0.0.1, and no other name resolves.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "tests/support/fetch_text.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_server.h"

namespace {

using testing_support::fetch_text;
using testing_support::Script;
using testing_support::ScriptedServer;

Script ok(std::string_view body) {
    return Script()
        .await_head()
        .send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              std::string(body))
        .close();
}

// The addresses of dual.test as the resolver orders them: "::1" or "127.0.0.1".
std::vector<std::string> resolver_order() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    EXPECT_EQ(::getaddrinfo("dual.test", "80", &hints, &found), 0);
    std::vector<std::string> order;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        order.push_back(at->ai_family == AF_INET6 ? "::1" : "127.0.0.1");
    }
    ::freeaddrinfo(found);
    return order;
}

// A port free on both loopback addresses.
std::uint16_t port_free_on_both() {
    for (;;) {
        std::uint16_t port = testing_support::free_port();
        ScriptedServer v6({}, port, "::1");
        if (v6.port() == port) return port;
    }
}

TEST(NameLookup, BothAddressesInTheResolversOrder) {
    auto order = resolver_order();
    ASSERT_EQ(order.size(), 2u);
    std::uint16_t port = port_free_on_both();
    std::string url = "http://dual.test:" + std::to_string(port) + "/health";

    {
        // Both listen: the first address in the resolver's order answers.
        ScriptedServer first({ok("first")}, port, order[0]);
        ScriptedServer second({ok("second")}, port, order[1]);
        EXPECT_EQ(fetch_text(url), "200 first");
        EXPECT_EQ(second.connections(), 0u);
        ASSERT_EQ(first.heads().size(), 1u);
        EXPECT_TRUE(first.heads()[0].find("\r\nHost: dual.test:" + std::to_string(port) + "\r\n") !=
                    std::string::npos);
    }
    {
        // The first refuses: the second is tried and answers.
        ScriptedServer second({ok("second")}, port, order[1]);
        EXPECT_EQ(fetch_text(url), "200 second");
    }
    // Both refuse: the last attempt's error stands.
    EXPECT_EQ(fetch_text(url),
              "get " + url + ": " + url +
                  ": Connection Failed: Connect error: Connection refused (os error 111)");
}

TEST(NameLookup, RedirectToANameAndNamesThatDoNotResolve) {
    ScriptedServer target({ok("quorl_bucket")}, 0, "127.0.0.1");
    std::string location = "http://v4.test:" + std::to_string(target.port()) + "/health";
    ScriptedServer probe(
        {Script()
             .await_head()
             .send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n")
             .close()});
    EXPECT_EQ(fetch_text(probe.url("/health")), "200 quorl_bucket");

    const std::string nowhere = "http://nowhere.test/health";
    EXPECT_EQ(fetch_text(nowhere),
              "get " + nowhere + ": " + nowhere +
                  ": Dns Failed: resolve dns name 'nowhere.test:80': Name or service not known");
    const std::string secure = "https://nowhere.test/";
    EXPECT_EQ(fetch_text(secure),
              "get " + secure + ": " + secure +
                  ": Dns Failed: resolve dns name 'nowhere.test:443': Name or service not known");
}

TEST(NameLookup, HttpsToANameThatIsNoDnsName) {
    // The name resolves and the connection stands; TLS then refuses the name.
    ScriptedServer server({Script().await_close()});
    std::string url = "https://bad~name.test:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(fetch_text(url), "get " + url + ": " + url +
                                   ": Dns Failed: parsing 'bad~name.test': invalid dns name");
    EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
