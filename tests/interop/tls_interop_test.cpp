// https against servers that are not ours: `openssl s_server` holding each
// offered cipher suite alone, suites and a version the client does not offer,
// certificates it must refuse, a peer that speaks no TLS, and Debian's nginx,
// whose access log tells what was negotiated and whether a session resumed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/background_process.h"
#include "tests/support/expected_text.h"
#include "tests/support/fetch_text.h"
#include "tests/support/ports.h"
#include "tests/support/process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace {

using testing_support::BackgroundProcess;
using testing_support::fetch_text;
using testing_support::free_port;
using testing_support::TempDir;
using testing_support::TestPki;

constexpr std::string_view kPage = "sorrel_wick\n";

// The client reads the roots it trusts once, at its first https fetch: the
// test CA has to be named before that.
const TestPki& pki() {
    static const bool trusted = (testing_support::trust_test_ca(), true);
    (void)trusted;
    return testing_support::test_pki();
}

// What `s_server -WWW` serves: the folder it runs in, holding one page.
const std::string& www_dir() {
    static const TempDir dir("mevo-interop");
    static const std::string page = dir.write("health", kPage);
    return dir.path();
}

std::string https_url(std::string_view host, std::uint16_t port) {
    return "https://" + std::string(host) + ":" + std::to_string(port) + "/health";
}

std::string init_failure(const std::string& url, std::string_view reason) {
    return "get " + url + ": " + url +
           ": Connection Failed: tls connection init failed: " + std::string(reason);
}

// `openssl s_server` on 127.0.0.1:port serving www_dir(), ready when it returns.
struct OpensslServer {
    OpensslServer(const std::string& cert, const std::string& key,
                  const std::vector<std::string>& options)
        : port(free_port()), process("openssl", arguments(cert, key, options), www_dir()) {
        ready = process.wait_for_port(port);
    }
    std::vector<std::string> arguments(const std::string& cert, const std::string& key,
                                       const std::vector<std::string>& options) const {
        std::vector<std::string> args{"s_server", "-WWW", "-cert", cert, "-key", key, "-accept"};
        args.push_back("127.0.0.1:" + std::to_string(port));
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    std::uint16_t port;
    BackgroundProcess process;
    bool ready = false;
};

struct SuiteCase {
    bool tls13;  // else TLS 1.2
    std::string_view suite;
    bool ec;                   // the ECDSA certificate, else the RSA one
    std::string_view failure;  // empty: the page arrives; else OpenSSL's reason
};

constexpr SuiteCase kSuiteCases[] = {
    {true, "TLS_AES_256_GCM_SHA384", false, ""},
    {true, "TLS_AES_128_GCM_SHA256", true, ""},
    {true, "TLS_CHACHA20_POLY1305_SHA256", false, ""},
    {false, "ECDHE-ECDSA-AES256-GCM-SHA384", true, ""},
    {false, "ECDHE-ECDSA-AES128-GCM-SHA256", true, ""},
    {false, "ECDHE-ECDSA-CHACHA20-POLY1305", true, ""},
    {false, "ECDHE-RSA-AES256-GCM-SHA384", false, ""},
    {false, "ECDHE-RSA-AES128-GCM-SHA256", false, ""},
    {false, "ECDHE-RSA-CHACHA20-POLY1305", false, ""},
    // Sound suites, but not among those offered.
    {true, "TLS_AES_128_CCM_SHA256", false, "sslv3 alert handshake failure"},
    {false, "ECDHE-RSA-AES128-SHA256", false, "sslv3 alert handshake failure"},
};

TEST(OpensslServer, EachOfferedSuiteAloneAndOneOutsideThemPerVersion) {
    const TestPki& certs = pki();
    for (const SuiteCase& c : kSuiteCases) {
        SCOPED_TRACE(c.suite);
        OpensslServer server(c.ec ? certs.ec_cert : certs.rsa_cert,
                             c.ec ? certs.ec_key : certs.rsa_key,
                             {c.tls13 ? "-tls1_3" : "-tls1_2",
                              c.tls13 ? "-ciphersuites" : "-cipher", std::string(c.suite)});
        ASSERT_TRUE(server.ready);
        const std::string url = https_url("localhost", server.port);
        const std::string got = fetch_text(url);
        if (c.failure.empty()) {
            EXPECT_EQ(got, "200 " + std::string(kPage)) << server.process.log();
        } else {
            EXPECT_EQ(got, init_failure(url, c.failure));
        }
    }
}

TEST(OpensslServer, OnlyTls11) {
    const TestPki& certs = pki();
    OpensslServer server(certs.rsa_cert, certs.rsa_key,
                         {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    ASSERT_TRUE(server.ready);
    // The server does speak TLS 1.1 to a client that offers it.
    testing_support::ProcessOptions options;
    options.args = {
        "openssl", "s_client", "-connect",          "127.0.0.1:" + std::to_string(server.port),
        "-tls1_1", "-cipher",  "DEFAULT@SECLEVEL=0"};
    auto probe = testing_support::run_process("/usr/bin/env", options);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_NE(probe->out.find("Protocol  : TLSv1.1"), std::string::npos)
        << probe->out << probe->err;

    const std::string url = https_url("localhost", server.port);
    EXPECT_EQ(fetch_text(url), init_failure(url, "tlsv1 alert protocol version"));
}

struct VerifyCase {
    std::string TestPki::* cert;
    std::string TestPki::* key;
    std::string_view host;
    std::string_view verify_text;
};

TEST(OpensslServer, CertificatesTheClientRefuses) {
    const VerifyCase cases[] = {
        {&TestPki::other_cert, &TestPki::other_key, "localhost", "hostname mismatch"},
        // Its names lie outside what the intermediate permits, whatever the
        // client asks for.
        {&TestPki::constrained_cert, &TestPki::constrained_key, "127.0.0.1",
         "permitted subtree violation"},
        {&TestPki::untrusted_cert, &TestPki::untrusted_key, "localhost",
         "unable to get local issuer certificate"},
    };
    const TestPki& certs = pki();
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.verify_text);
        // The constrained file holds the intermediate after the leaf; -cert
        // alone would send only the leaf.
        OpensslServer server(certs.*c.cert, certs.*c.key, {"-cert_chain", certs.*c.cert});
        ASSERT_TRUE(server.ready);
        const std::string url = https_url(c.host, server.port);
        EXPECT_EQ(fetch_text(url), init_failure(url, "certificate verify failed (" +
                                                         std::string(c.verify_text) + ")"));
    }
}

TEST(PlainServer, AnswersWithoutTls) {
    pki();
    testing_support::ScriptedServer server(
        {testing_support::Script().send("HTTP/1.1 400 Bad Request\r\n\r\n").close()});
    const std::string url = https_url("localhost", server.port());
    EXPECT_EQ(fetch_text(url), init_failure(url, "wrong version number"));
}

// Waits for `count` lines in the file: nginx logs a request just after it has
// sent the answer, so the client can be done first.
std::vector<std::string> wait_for_lines(const std::string& path, std::size_t count) {
    std::vector<std::string> lines;
    for (int tries = 0; tries < 500; ++tries) {
        lines.clear();
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        if (lines.size() >= count) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << path << " never reached " << count << " lines";
    return lines;
}

// Two servers in one nginx, one per version, logging per request what the
// handshake settled; its errors go to the process's log.
constexpr std::string_view kNginxConf = R"(daemon off;
user root;
worker_processes 1;
pid @DIR@/nginx.pid;
error_log stderr info;
events { worker_connections 64; }
http {
    log_format tls "$server_port $ssl_protocol $ssl_cipher $ssl_session_reused";
    access_log @DIR@/access.log tls;
    client_body_temp_path @DIR@/body;
    proxy_temp_path @DIR@/proxy;
    fastcgi_temp_path @DIR@/fastcgi;
    uwsgi_temp_path @DIR@/uwsgi;
    scgi_temp_path @DIR@/scgi;
    default_type text/plain;
    ssl_certificate @CERT@;
    ssl_certificate_key @KEY@;
    server {
        listen 127.0.0.1:@TLS13@ ssl;
        ssl_protocols TLSv1.3;
        location / { return 200 "quorl_bucket\n"; }
    }
    server {
        listen 127.0.0.1:@TLS12@ ssl;
        ssl_protocols TLSv1.2;
        location / { return 200 "quorl_bucket\n"; }
    }
}
)";

TEST(Nginx, NegotiatesTheFirstPreferenceAndResumes) {
    const TestPki& certs = pki();
    TempDir dir("mevo-interop");
    const std::uint16_t tls13 = free_port();
    std::uint16_t tls12 = free_port();
    while (tls12 == tls13) tls12 = free_port();
    std::string conf = testing_support::replace_all(std::string(kNginxConf), "@DIR@", dir.path());
    conf = testing_support::replace_all(
        testing_support::replace_all(conf, "@CERT@", certs.rsa_cert), "@KEY@", certs.rsa_key);
    conf = testing_support::replace_all(
        testing_support::replace_all(conf, "@TLS13@", std::to_string(tls13)), "@TLS12@",
        std::to_string(tls12));
    BackgroundProcess nginx(
        "nginx", {"-c", dir.write("nginx.conf", conf), "-p", dir.path() + "/", "-e", "stderr"});
    ASSERT_TRUE(nginx.wait_for_port(tls13));
    ASSERT_TRUE(nginx.wait_for_port(tls12));

    // A fetch keeps no connection open after it: the second one to a server
    // is a new handshake, offering what the first one left.
    for (std::uint16_t port : {tls13, tls13, tls12, tls12}) {
        EXPECT_EQ(fetch_text(https_url("localhost", port)), "200 quorl_bucket\n");
    }
    const std::string p13 = std::to_string(tls13) + " TLSv1.3 TLS_AES_256_GCM_SHA384 ";
    const std::string p12 = std::to_string(tls12) + " TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384 ";
    EXPECT_EQ(wait_for_lines(dir.path() + "/access.log", 4),
              (std::vector<std::string>{p13 + ".", p13 + "r", p12 + ".", p12 + "r"}))
        << nginx.log();
}

}  // namespace
