// The test PKI is made by running `openssl req -x509`, each certificate with its
// key in one run, from a config file written next to them.
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace testing_support {

namespace {

// One extension section per kind of certificate; `req` needs the first two
// sections even though every run names its subject.
constexpr std::string_view kConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[constrained_ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;DNS:.allowed.test
[rsa_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:tls.test, DNS:dual.test, IP:127.0.0.1, IP:::1
[ec_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:tls.test, DNS:dual.test, IP:127.0.0.1, IP:::1
[other_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.test
[constrained_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:tls.test, IP:127.0.0.1
)";

// Gives the first PATH entry under which `program` is executable (checked with access X_OK), or an
// empty string when there is none. For example, PATH "/opt/bin::/usr/bin" splits at each ':' into
// "/opt/bin", "" and "/usr/bin"; the empty entry stands for the current folder, so "./openssl" is
// the second candidate tried.
std::string find_in_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Made's constructor calls make, and make fills a Made, so each is declared before either is
// defined.
struct Made;
void make(Made& made);

struct Made {
    TestPki pki;
    std::string failure;  // why making it failed, or empty
    // Recorded when Made is built, so the destructor can tell the making process from a forked
    // copy of it.
    pid_t owner = ::getpid();

    // The whole PKI is made here, before any caller can read pki or failure.
    Made() { make(*this); }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    ~Made() {
        // A forked child that exits must not take the parent's files with it.
        if (pki.dir.empty() || ::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(pki.dir, ignored);
    }
};

// Runs one openssl command per certificate in the folder of one Made. Only the first failure is
// kept in made.failure; once it is set, every later issue does nothing.
class Maker {
  public:
    // dir_ refers to made.pki.dir, so make must fill in that folder before it builds a Maker.
    explicit Maker(Made& made) : made_(made), dir_(made.pki.dir) {}

    // Makes `name`.pem and `name`.key: a certificate for `subject` with the
    // extensions of `section`, signed by `issuer` (self-signed when empty).
    void issue(const std::string& name, bool rsa, const std::string& subject,
               const std::string& section, const std::string& issuer = {}) {
        // "-nodes" leaves each key unencrypted; "-days 30" gives the 30-day validity the header
        // states.
        std::vector<std::string> args = {"req", "-x509", "-nodes", "-days", "30"};
        if (rsa) {
            args.insert(args.end(), {"-newkey", "rsa:2048"});
        } else {
            args.insert(args.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
        }
        args.insert(args.end(),
                    {"-keyout", path(name, "key"), "-out", path(name, "pem"), "-subj",
                     "/CN=" + subject, "-config", dir_ + "/pki.cnf", "-extensions", section});
        // The issuer's .pem and .key must come from an earlier issue call, so issuers are issued
        // before anything they sign.
        if (!issuer.empty()) {
            args.insert(args.end(), {"-CA", path(issuer, "pem"), "-CAkey", path(issuer, "key")});
        }
        run(args);
    }

    std::string path(const std::string& name, const char* extension) const {
        return dir_ + "/" + name + "." + extension;
    }

    bool ok() const { return made_.failure.empty(); }
    void fail(std::string why) {
        // Failures that follow from an earlier one, such as a missing issuer file, never replace
        // the first reason.
        if (ok()) made_.failure = "test_pki: " + std::move(why);
    }

  private:
    void run(const std::vector<std::string>& args) {
        if (!ok()) return;
        // The openssl path is looked up once per Maker and then reused.
        if (openssl_.empty()) openssl_ = find_in_path("openssl");
        if (openssl_.empty()) return fail("no `openssl` program on PATH");
        ProcessOptions options;
        options.args = args;
        auto result = run_process(openssl_, options);
        // The command line is built only for messages; run_process gets the arguments as a list.
        std::string command = "openssl";
        for (const auto& arg : args) command += " " + arg;
        if (!result) return fail("`" + command + "` did not run: " + result.error());
        // The program started but exited nonzero, so the message carries openssl's own stderr
        // text.
        if (result->exit_code != 0) {
            fail("`" + command + "` failed (exit " + std::to_string(result->exit_code) +
                 "): " + result->err);
        }
    }

    Made& made_;
    const std::string& dir_;
    std::string openssl_;
};

void make(Made& made) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mevo-pki-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        made.failure = "test_pki: mkdtemp " + pattern + " failed: " + std::strerror(errno);
        return;
    }
    made.pki.dir = pattern;
    Maker maker(made);
    // The config file is written before any issue call, since each run names it with -config.
    std::ofstream(maker.path("pki", "cnf")) << kConfig;

    maker.issue("ca", false, "Mevo Test CA", "ca");
    maker.issue("rsa", true, "localhost", "rsa_server", "ca");
    maker.issue("ec", false, "localhost", "ec_server", "ca");
    maker.issue("other", false, "other.test", "other_server", "ca");
    // stranger_ca is self-signed, and no TestPki field names it, so nothing that tests trust leads
    // to the untrusted leaf.
    maker.issue("stranger_ca", false, "Mevo Untrusted CA", "ca");
    maker.issue("untrusted", false, "localhost", "ec_server", "stranger_ca");
    // Signed by ca and issued before constrained_leaf, which it signs in turn.
    maker.issue("constrained_ca", false, "Mevo Constrained CA", "constrained_ca", "ca");
    maker.issue("constrained_leaf", false, "tls.test", "constrained_server", "constrained_ca");
    // After a failure, every certificate path stays empty while dir is still set, so ~Made still
    // removes the folder.
    if (!maker.ok()) return;

    // A server sends the intermediate along with its leaf.
    std::ofstream chain(maker.path("constrained", "pem"));
    // The chain file holds the leaf first, then the intermediate, the order a server sends them
    // in.
    chain << std::ifstream(maker.path("constrained_leaf", "pem")).rdbuf()
          << std::ifstream(maker.path("constrained_ca", "pem")).rdbuf();
    if (!chain.flush())
        return maker.fail("writing " + maker.path("constrained", "pem") + " failed");

    TestPki& pki = made.pki;
    pki.ca_cert = maker.path("ca", "pem");
    pki.rsa_cert = maker.path("rsa", "pem");
    pki.rsa_key = maker.path("rsa", "key");
    pki.ec_cert = maker.path("ec", "pem");
    pki.ec_key = maker.path("ec", "key");
    pki.other_cert = maker.path("other", "pem");
    pki.other_key = maker.path("other", "key");
    pki.untrusted_cert = maker.path("untrusted", "pem");
    pki.untrusted_key = maker.path("untrusted", "key");
    pki.constrained_cert = maker.path("constrained", "pem");
    // The chain file is paired with the leaf's own key.
    pki.constrained_key = maker.path("constrained_leaf", "key");
}

}  // namespace

const TestPki& test_pki() {
    // A function-local static is built once, even when several threads call at the same time, and
    // is destroyed at process exit.
    static const Made made;
    // The failure is reported on every call, so each test that uses the PKI fails, not just the
    // first one.
    if (!made.failure.empty()) ADD_FAILURE() << made.failure;
    return made.pki;
}

// Overwrites any earlier value; calling test_pki first makes sure the CA file exists.
void trust_test_ca() { ::setenv("MEVO_TEST_ROOTS", test_pki().ca_cert.c_str(), 1); }

}  // namespace testing_support
