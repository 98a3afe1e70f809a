// The built program against scripted services on its three fixed ports: exact
// standard output, standard error and exit status, the requests it sends and
// the order it sends them in, with closed and broken standard streams.
#include <gtest/gtest.h>
#include <openssl/tls1.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/target.h"
#include "tests/support/deflate.h"
#include "tests/support/process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_server.h"

namespace {

using testing_support::ProcessOptions;
using testing_support::Script;
using testing_support::ScriptedServer;
using testing_support::StreamSetup;

struct Service {
    std::uint16_t port;
    std::string_view path;
};
// In the order the program must probe them.
constexpr std::array<Service, 3> kServices = {
    {{8112, "/report.txt"}, {8114, "/health"}, {8113, "/health"}}};

std::string response(std::string_view status_line, std::string_view body) {
    return std::string(status_line) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
}
std::string ok(std::string_view body) { return response("HTTP/1.1 200 OK", body); }

// The body in chunks of three bytes, then the chunk of size 0.
std::string ok_chunked(std::string_view body) {
    // Sizes come from to_string, so they are decimal. Pieces hold at most three bytes, and for
    // those decimal and hex agree. "ALIVE" gives "3\r\nALI\r\n2\r\nVE\r\n0\r\n\r\n".
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 3) {
        std::string_view piece = body.substr(at, 3);
        out += std::to_string(piece.size()) + "\r\n" + std::string(piece) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The body is gzip-coded and Content-Length gives the coded size, so the program finds the marker
// only after decoding.
std::string ok_gzip(std::string_view body) {
    const std::string coded =
        testing_support::zlib_deflate(body, testing_support::kZlibGzip, Z_BEST_SPEED);
    return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(coded.size()) + "\r\n\r\n" + coded;
}

// The head must match byte for byte, header order and the lower-case accept-encoding name
// included. Any change to the program's request head breaks every case that checks it.
std::string expected_head(const Service& service) {
    return "GET " + std::string(service.path) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) +
           "\r\nUser-Agent: mevo_http/0.1.0\r\nAccept: */*\r\naccept-encoding: gzip\r\n\r\n";
}

constexpr std::string_view kGreen = "quorl green\n";
// {os} marks where the system's text for an error goes; errors_in names which error that is.
constexpr std::string_view kRefused =
    "get http://127.0.0.1:8112/report.txt: http://127.0.0.1:8112/report.txt: Connection Failed: "
    "Connect error: {os}\n";
constexpr std::string_view kNotFound =
    "get http://127.0.0.1:8112/report.txt: http://127.0.0.1:8112/report.txt: status code 404\n";
constexpr std::string_view kNoAlive = "expect body contains \"ALIVE\"\n";
constexpr std::string_view kNoDoor = "expect body contains \"zantovel_door\"\n";
constexpr std::string_view kNoBucket = "expect body contains \"quorl_bucket\"\n";
// A standard output whose reader has gone is reported on standard error, and the run ends with
// 101, as the cases below expect.
constexpr std::string_view kBrokenStdout = "failed printing to stdout: {os}\n";

// The operating-system error that an expected standard error text holds.
std::span<const e2e::Target::OsError> errors_in(std::string_view expected) {
    static constexpr e2e::Target::OsError kRefusedOnly[] = {e2e::kConnectionRefused};
    static constexpr e2e::Target::OsError kReaderGoneOnly[] = {e2e::kReaderGone};
    // Matched by content against these constants, so a case's `err` must be built from them
    // exactly to get its error. Any other text gets an empty list.
    if (expected == kRefused) return kRefusedOnly;
    if (expected == kBrokenStdout) return kReaderGoneOnly;
    return {};
}

// One parameterised run: what each service answers, how the process is started, and what it must
// produce.
struct Case {
    std::string name;
    // What each service answers, in probe order; nothing means nothing listens there.
    std::array<std::optional<std::string>, 3> answers;
    ProcessOptions options;
    std::string out;
    std::string err;
    int exit_code;
    // Only services that have an answer are checked, since only those get a server; a service
    // given nothing has no count to compare.
    std::array<std::size_t, 3> connections;  // per service, in probe order
};

std::array<std::optional<std::string>, 3> answers(std::string first, std::string second,
                                                  std::string third) {
    return {std::move(first), std::move(second), std::move(third)};
}
std::array<std::optional<std::string>, 3> green_answers() {
    return answers(ok("ALIVE"), ok("zantovel_door"), ok("quorl_bucket"));
}

ProcessOptions streams(StreamSetup out, StreamSetup err) {
    ProcessOptions options;
    options.out = out;
    options.err = err;
    return options;
}

// kAll means each probe was made once. kFirstOnly means a failure on probe 1 ended the run before
// probes 2 and 3.
constexpr std::array<std::size_t, 3> kAll = {1, 1, 1};
constexpr std::array<std::size_t, 3> kFirstOnly = {1, 0, 0};

// A run in which every probe finds its marker: green output, empty standard error, exit 0.
Case green(std::string name, ProcessOptions options = {}) {
    return {std::move(name), green_answers(), std::move(options), std::string(kGreen), "", 0, kAll};
}

// A run where probe 1 or probe 3 gets `body` and the others their markers.
Case marker(std::string name, int probe, std::string body, bool passes) {
    // Starts from the green bodies and replaces only one, so any failure comes from that probe.
    auto given = green_answers();
    given[probe - 1] = ok(body);
    // Only probes 1 and 3 are meant here: any probe other than 1 gets probe 3's failure line.
    std::string_view missing = probe == 1 ? kNoAlive : kNoBucket;
    // A failing probe 1 stops the run before the others. A failing probe 3 comes after both
    // others, so all three were contacted.
    return {std::move(name),
            std::move(given),
            {},
            passes ? std::string(kGreen) : "",
            passes ? "" : std::string(missing),
            passes ? 0 : 1,
            passes || probe == 3 ? kAll : kFirstOnly};
}

std::vector<Case> cases() {
    // Over 1 MiB with the marker only in its last five bytes, so the case passes only if the whole
    // body is read and searched.
    const std::string long_body = std::string(1024 * 1024, 'x') + "ALIVE";
    // NothingOn8112 shows a refused first probe ending the run before any other service is tried.
    // Status204DecidesBeforeMarker puts the status check ahead of the marker check.
    // Status404IsTheFetchFailure shows a 404 reported as a failed fetch with its URL, not as a
    // status mismatch.
    std::vector<Case> all = {
        green("Green"),
        {"NothingOn8112",
         {std::nullopt, ok("zantovel_door"), ok("quorl_bucket")},
         {},
         "",
         std::string(kRefused),
         1,
         {0, 0, 0}},
        {"Probe2WithoutMarker",
         answers(ok("ALIVE"), ok("zantovel door"), ok("quorl_bucket")),
         {},
         "",
         std::string(kNoDoor),
         1,
         {1, 1, 0}},
        {"Status204DecidesBeforeMarker",
         answers(response("HTTP/1.1 204 No Content", "ALIVE"), ok("zantovel_door"),
                 ok("quorl_bucket")),
         {},
         "",
         "expect status 200 got 204\n",
         1,
         kFirstOnly},
        {"Status203WithMarkerInBody",
         answers(ok("ALIVE"), ok("zantovel_door"),
                 response("HTTP/1.1 203 Non-Authoritative Information", "quorl_bucket")),
         {},
         "",
         "expect status 200 got 203\n",
         1,
         kAll},
        {"Status404IsTheFetchFailure",
         answers(response("HTTP/1.1 404 Not Found", "ALIVE"), ok("zantovel_door"),
                 ok("quorl_bucket")),
         {},
         "",
         std::string(kNotFound),
         1,
         kFirstOnly},

        {"ChunkedBodies",
         answers(ok_chunked("ALIVE"), ok_chunked("the zantovel_door"), ok_chunked("quorl_bucket!")),
         {},
         std::string(kGreen),
         "",
         0,
         kAll},
        {"GzipBodies",
         answers(ok_gzip("ALIVE"), ok_gzip("zantovel_door"), ok_gzip("a quorl_bucket")),
         {},
         std::string(kGreen),
         "",
         0,
         kAll},

        marker("LowerCaseMarker", 1, "alive and well", false),
        marker("MixedCaseMarker", 1, "Alive", false),
        marker("ExactlyTheMarker", 1, "ALIVE", true),
        marker("MarkerInsideAWord", 1, "UNALIVEABLE", true),
        marker("MarkerAsLastBytesOfLongBody", 1, long_body, true),
        marker("EmptyBodyProbe1", 1, "", false),
        marker("SpaceForUnderscore", 3, "quorl bucket", false),
        marker("LettersAfterMarker", 3, "quorl_buckets", true),
        marker("EmptyBodyProbe3", 3, "", false),

        {"StdoutClosedOnGreen", green_answers(), streams(StreamSetup::Closed, StreamSetup::Pipe),
         "", "", 0, kAll},
        {"StderrClosedOnFailure",
         {std::nullopt, ok("zantovel_door"), ok("quorl_bucket")},
         streams(StreamSetup::Pipe, StreamSetup::Closed),
         "",
         "",
         1,
         {0, 0, 0}},
        {"StdoutReaderGoneOnGreen", green_answers(),
         streams(StreamSetup::BrokenPipe, StreamSetup::Pipe), "", std::string(kBrokenStdout), 101,
         kAll},
        {"StdoutReaderGoneAndStderrClosed", green_answers(),
         streams(StreamSetup::BrokenPipe, StreamSetup::Closed), "", "", 101, kAll},
    };
    ProcessOptions noise;
    noise.args = {"--help", "-v", "http://127.0.0.1:1/", ""};
    noise.env = {"http_proxy=http://127.0.0.1:1",
                 "HTTP_PROXY=http://127.0.0.1:1",
                 "ALL_PROXY=http://127.0.0.1:1",
                 "all_proxy=socks5://127.0.0.1:1",
                 "NO_PROXY=",
                 "LC_ALL=de_DE.UTF-8",
                 "LANG=de_DE.UTF-8",
                 "TERM=dumb"};
    all.push_back(green("ArgumentsAndEnvironmentOnGreen", noise));
    all.push_back({"ArgumentsAndEnvironmentOnFailure",
                   {std::nullopt, ok("zantovel_door"), ok("quorl_bucket")},
                   noise,
                   "",
                   std::string(kRefused),
                   1,
                   {0, 0, 0}});
    return all;
}

// gtest names a failing case by this rather than by a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each case from cases() runs once as its own test.
class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, OutputExitAndRequests) {
    const Case& c = GetParam();
    // A service with no answer gets no server, so nothing listens on its port and a connection
    // there is refused.
    std::array<std::unique_ptr<ScriptedServer>, 3> servers;
    for (std::size_t i = 0; i < kServices.size(); ++i) {
        if (c.answers[i]) {
            // Each server plays one script per connection: wait for a request head, send the
            // answer, close.
            servers[i] = std::make_unique<ScriptedServer>(
                std::vector<Script>{Script().await_head().send(*c.answers[i]).close()},
                kServices[i].port);
        }
    }

    const e2e::Target& target = e2e::Target::current();
    auto run = target.run("mevo_prog", c.options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, c.out);
    // Standard error goes through target.matches rather than EXPECT_EQ, so that the {os} part may
    // take each system's own wording.
    EXPECT_TRUE(target.matches(run->err, c.err, errors_in(c.err)))
        << "standard error: " << run->err << "expected: " << c.err;
    EXPECT_EQ(run->exit_code, c.exit_code);
    // A broken standard output must end the process with an exit status, not with a signal.
    EXPECT_EQ(run->signal, 0);

    // Serials from all servers are compared in probe order; keeping the last one seen and
    // requiring each next one to be larger checks the order in which services were contacted.
    std::uint64_t previous_serial = 0;
    for (std::size_t i = 0; i < kServices.size(); ++i) {
        if (!servers[i]) continue;
        SCOPED_TRACE("port " + std::to_string(kServices[i].port));
        EXPECT_EQ(servers[i]->connections(), c.connections[i]);
        // One identical head per expected connection; none when the service was never contacted.
        std::vector<std::string> heads(c.connections[i], expected_head(kServices[i]));
        EXPECT_EQ(servers[i]->heads(), heads);
        // Each contacted service was reached after the ones probed before it.
        for (std::uint64_t serial : servers[i]->accept_serials()) {
            EXPECT_GT(serial, previous_serial);
            previous_serial = serial;
        }
    }
}

// Tests are named from Case::name, so each name must be unique and made only of characters gtest
// accepts.
INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& run) { return run.param.name; });

// A redirect with an empty body, so the connection may carry the next request.
std::string redirect(std::string_view status, std::string_view location) {
    return "HTTP/1.1 " + std::string(status) + "\r\nLocation: " + std::string(location) +
           "\r\nContent-Length: 0\r\n\r\n";
}

// OpenSSL's own settings from the environment, which would change what the
// client offers and trusts if it read them: a configuration that offers only
// ECDSA signatures (an RSA server could not prove its key), and the test CA as
// the default verify file and folder.
std::vector<std::string> openssl_environment() {
    // Written into the test PKI folder, so the configuration sits beside the CA it refers to.
    const auto& pki = testing_support::test_pki();
    const std::string conf = pki.dir + "/ecdsa-only.cnf";
    std::ofstream(conf) << "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\n"
                           "system_default = sys\n[sys]\nSignatureAlgorithms = ECDSA+SHA256\n";
    return {"OPENSSL_CONF=" + conf, "SSL_CERT_FILE=" + pki.ca_cert, "SSL_CERT_DIR=" + pki.dir};
}

// Every probe is redirected: probe 1 within its service (the connection is
// reused), probe 2 to another port, probe 3 to https by name, on a server
// with an RSA key that speaks TLS 1.3 only. The test build trusts the test CA and goes green;
// the program itself trusts only its compiled-in roots, so it fails the third
// probe at the certificate. Neither takes OpenSSL's settings from the
// environment.
TEST(EndToEndRedirects, GreenThroughARedirectOnEveryProbe) {
    testing_support::TlsServerOptions tls;
    tls.cert = testing_support::test_pki().rsa_cert;
    tls.key = testing_support::test_pki().rsa_key;
    // Only TLS 1.3 is offered, with an RSA key, which the ECDSA-only configuration in the
    // environment would refuse if the program read it.
    tls.min_version = TLS1_3_VERSION;
    testing_support::TlsServer bucket({Script().await_head().send(ok("quorl_bucket")).close()},
                                      tls);
    ScriptedServer door({Script().await_head().send(ok("zantovel_door")).close()});
    // By name, so the client has a server name to send, which server_names checks below.
    const std::string bucket_url = "https://localhost:" + std::to_string(bucket.port()) + "/b";
    // Two requests on one connection: the redirect within the service and the request for its new
    // path.
    ScriptedServer report({Script()
                               .await_head()
                               .send(redirect("302 Found", "/alive"))
                               .await_head()
                               .send(ok("ALIVE"))
                               .close()},
                          8112);
    // Redirected to the door server on a port of its own choosing.
    ScriptedServer probe2(
        {Script().await_head().send(redirect("301 Moved", door.url("/d"))).close()}, 8114);
    ScriptedServer probe3(
        {Script().await_head().send(redirect("307 Temporary Redirect", bucket_url)).close()}, 8113);

    // Both runs share this environment, so the only difference between them is which roots the
    // program trusts.
    ProcessOptions test_build;
    test_build.env = openssl_environment();
    test_build.env.push_back("MEVO_TEST_ROOTS=" + testing_support::test_pki().ca_cert);
    const e2e::Target& target = e2e::Target::current();
    auto run = target.run("mevo_prog_test_roots", test_build);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, kGreen);
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(report.connections(), 1u);
    EXPECT_EQ(report.heads().size(), 2u);
    // The TLS server saw exactly the name "localhost" from the client.
    EXPECT_EQ(bucket.server_names(), std::vector<std::string>{"localhost"});

    auto product = target.run("mevo_prog", test_build);
    ASSERT_TRUE(product) << product.error();
    EXPECT_EQ(product->out, "");
    // The failure names the probe's own URL on 8113, not the https address it was redirected to.
    EXPECT_EQ(product->err,
              "get http://127.0.0.1:8113/health: http://127.0.0.1:8113/health: Connection Failed: "
              "tls connection init failed: certificate verify failed (unable to get local issuer "
              "certificate)\n");
    EXPECT_EQ(product->exit_code, 1);
}

// Three requests on one connection through two redirects. The error line names the last URL
// reached, with the first in brackets.
TEST(EndToEndRedirects, FailingProbeThroughARedirectChain) {
    ScriptedServer report({Script()
                               .await_head()
                               .send(redirect("302 Found", "/first"))
                               .await_head()
                               .send(redirect("303 See Other", "/second"))
                               .await_head()
                               .send(response("HTTP/1.1 404 Not Found", "ALIVE"))
                               .close()},
                          8112);
    auto run = e2e::Target::current().run("mevo_prog");
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err,
              "get http://127.0.0.1:8112/report.txt: http://127.0.0.1:8112/second: status code 404 "
              "(redirected from http://127.0.0.1:8112/report.txt)\n");
    EXPECT_EQ(run->exit_code, 1);
    // All three requests of the chain came over one connection.
    EXPECT_EQ(report.connections(), 1u);
}

}  // namespace
