// Which build of the program the end-to-end suite runs: the Linux program by
// default, or, when MEVO_E2E_WINDOWS_BUILD names the folder of the Windows
// build, its .exe files under Wine. The two differ only in the operating
// system's words for an error; the numbers of those errors are asserted
// exactly, the words not at all on Windows (they are Wine's).
#pragma once

#include <cstdlib>
#include <expected>
#include <regex>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/process.h"

namespace e2e {

struct Target {
    bool windows = false;
    std::string windows_build;  // the folder of the .exe files

    static const Target& current() {
        static const Target target = [] {
            Target t;
            if (const char* folder = std::getenv("MEVO_E2E_WINDOWS_BUILD")) {
                t.windows = true;
                t.windows_build = folder;
            }
            return t;
        }();
        return target;
    }

    // Runs a program of the build ("mevo_prog", "mevo_prog_test_roots", ...).
    std::expected<testing_support::ProcessResult, std::string> run(
        std::string_view program, testing_support::ProcessOptions options = {}) const {
        if (!windows) return testing_support::run_process(linux_path(program), options);
        options.args.insert(options.args.begin(),
                            windows_build + "/" + std::string(program) + ".exe");
        return testing_support::run_process("/usr/bin/wine", options);
    }

    // "<the system's words> (os error N)": on Linux the whole text as given; on
    // Windows any words, and the Windows number.
    struct OsError {
        std::string_view linux_words;
        int linux_code;
        int windows_code;
    };

    // Whether `actual` is `expected`, where each "{os}" in `expected` stands
    // for the next of `errors`.
    bool matches(const std::string& actual, std::string_view expected,
                 std::span<const OsError> errors = {}) const {
        std::string pattern;
        auto error = errors.begin();
        for (std::size_t at = 0;;) {
            auto mark = expected.find("{os}", at);
            pattern += escaped(expected.substr(at, mark - at));
            if (mark == std::string_view::npos) break;
            if (error == errors.end()) return false;
            if (windows) {
                pattern += "[^\\n]+ \\(os error " + std::to_string(error->windows_code) + "\\)";
            } else {
                pattern += escaped(std::string(error->linux_words) + " (os error " +
                                   std::to_string(error->linux_code) + ")");
            }
            ++error;
            at = mark + 4;
        }
        return std::regex_match(actual, std::regex(pattern));
    }

  private:
    static std::string linux_path(std::string_view program) {
        return program == "mevo_prog_test_roots" ? MEVO_PROG_TEST_ROOTS_PATH : MEVO_PROG_PATH;
    }

    static std::string escaped(std::string_view text) {
        std::string out;
        for (char c : text) {
            if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
        return out;
    }
};

// The errors the suite meets.
inline constexpr Target::OsError kConnectionRefused{"Connection refused", 111, 10061};
// Wine reports a pipe whose reader has gone as 233 (Windows itself as 232).
inline constexpr Target::OsError kReaderGone{"Broken pipe", 32, 233};

}  // namespace e2e
