// The rule for the names that TLS checks a server's certificate against and
// sends as the server name, as a table of hosts that URLs can hold.
#include <gtest/gtest.h>

#include <string>

#include "http_client/transport/tls.h"
#include "tests/support/exact_copy.h"

namespace {

TEST(DnsName, Table) {
    const std::string label63(63, 'a');
    const std::string name253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"localhost", true},
        {"example.com", true},
        {"example.com.", true},  // one trailing dot is allowed
        {"xn--caf-dma.example", true},
        {"a-b.c_d.test", true},
        {"_service.test", true},
        {"1.example", true},
        {label63 + ".test", true},
        {name253, true},
        {name253 + ".", true},
        {std::string(64, 'a') + ".test", false},
        {name253 + "c", false},
        {"", false},
        {".", false},
        {"example..com", false},
        {".example.com", false},
        {"example.com..", false},
        {"-a.test", false},
        {"a-.test", false},
        {"a*b.test", false},
        {"a~b.test", false},
        {"a!b.test", false},
        {"a b.test", false},
        {"caf\xC3\xA9.test", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::is_dns_name(testing_support::ExactCopy(c.name).view()), c.valid)
            << "'" << c.name << "'";
    }
}

}  // namespace
