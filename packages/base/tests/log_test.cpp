/*
 * Checks logging by running the probe program as a child process and parsing what it writes.
 * run_probe starts it through the shell with the given environment assignments, reads stdout
 * through a pipe and reads stderr from a temporary file. events checks and strips each line's UTC
 * timestamp, leaving the level, target and message. The tests cover plain and coloured lines,
 * SPDLOG_LEVEL directives, and the notices for values that cannot be used.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProbeOutput {
    std::string out;
    std::string err;
};

// Runs the probe with the given environment assignments (shell syntax) and captures both streams.
ProbeOutput run_probe(const std::string& env) {
    // Counts calls so each run within the process gets its own stderr file.
    static int runs = 0;
    const std::string err_path =
        ::testing::TempDir() + "log_probe_stderr_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    // env -u removes any inherited SPDLOG_LEVEL and NO_COLOR, so only the test's own assignments
    // apply. TARNWICK_LOG_PROBE is a macro naming the probe program.
    const std::string command = "env -u SPDLOG_LEVEL -u NO_COLOR " + env + " " + TARNWICK_LOG_PROBE + " 2>" + err_path;
    ProbeOutput run;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) run.out.append(buf.data(), n);
    // The exit status taken from pclose must be 0, so a crashing or failing probe fails the test.
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0);
    FILE* err = fopen(err_path.c_str(), "r");
    while ((n = fread(buf.data(), 1, buf.size(), err)) > 0) run.err.append(buf.data(), n);
    fclose(err);
    std::remove(err_path.c_str());
    return run;
}

// The lines' "LEVEL target: message" parts, timestamps checked and removed.
std::vector<std::string> events(const std::string& out) {
    // Each line must start with a timestamp carrying microseconds and a Z. Group 1 keeps the rest
    // of the line.
    static const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (.*)$)");
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string text = out.substr(start, end - start);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(text, m, line)) << text;
        result.push_back(m[1]);
        // A last line without a newline still counts: find returns npos and substr takes the
        // remaining text.
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return result;
}

TEST(LogLine, PlainFormatWithoutColour) {
    const ProbeOutput run = run_probe("NO_COLOR=1 SPDLOG_LEVEL=tarnwick_server=trace,fields");
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> expected = {
        "TRACE tarnwick_server: trace 1", "DEBUG tarnwick_server: debug 2", " INFO tarnwick_server: info 3",
        " WARN tarnwick_server: warn 4",  "ERROR tarnwick_server: error 5", " INFO fields: with fields a=1 b=two",
    };
    EXPECT_EQ(events(run.out), expected);
}

TEST(LogLine, ColourCodesEvenWhenNotATerminal) {
    // Output is coloured both with NO_COLOR absent and with it set to an empty value.
    for (const std::string env : {"", "NO_COLOR="}) {
        const ProbeOutput run = run_probe(env + " SPDLOG_LEVEL=fields");
        const std::string expected_suffix =
            "Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mfields:\x1b[0m with fields "
            "\x1b[3ma\x1b[0m\x1b[2m=\x1b[0m1 \x1b[3mb\x1b[0m\x1b[2m=\x1b[0mtwo\n";
        ASSERT_GE(run.out.size(), expected_suffix.size()) << env;
        // The first line starts with the dim code ESC[2m.
        EXPECT_EQ(run.out.rfind("\x1b[2m", 0), 0u) << env;
        EXPECT_EQ(run.out.substr(run.out.size() - expected_suffix.size()), expected_suffix) << env;
    }
}

TEST(LogLevels, Directives) {
    struct Case {
        std::string value;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // Unset: INFO and above everywhere.
        {"",
         {" INFO tarnwick_server: info 3", " WARN tarnwick_server: warn 4", "ERROR tarnwick_server: error 5",
          " INFO tarnwick_core::model: info 3", " WARN tarnwick_core::model: warn 4",
          "ERROR tarnwick_core::model: error 5", " INFO tarnwick_core::inference: info 3",
          " WARN tarnwick_core::inference: warn 4", "ERROR tarnwick_core::inference: error 5",
          " INFO fields: with fields a=1 b=two"}},
        // A target covers every target it begins; targets no directive covers log nothing.
        {"SPDLOG_LEVEL=tarnwick_core=error",
         {"ERROR tarnwick_core::model: error 5", "ERROR tarnwick_core::inference: error 5"}},
        // The longest matching target decides, whatever the order; levels in any case and as digits.
        {"SPDLOG_LEVEL='tarnwick_core::inference=WARN,tarnwick_core=1,ERROR'",
         {"ERROR tarnwick_server: error 5", "ERROR tarnwick_core::model: error 5",
          " WARN tarnwick_core::inference: warn 4", "ERROR tarnwick_core::inference: error 5"}},
        {"SPDLOG_LEVEL='0,fields=3'", {" INFO fields: with fields a=1 b=two"}},
        {"SPDLOG_LEVEL=off", {}},
    };
    // Every case sets NO_COLOR=1 so that events sees plain lines.
    for (const Case& c : cases) {
        const ProbeOutput run = run_probe("NO_COLOR=1 " + c.value);
        EXPECT_EQ(run.err, "") << c.value;
        EXPECT_EQ(events(run.out), c.expected) << c.value;
    }
}

TEST(LogLevels, UnparsableValueTurnsLoggingOffWithOneNotice) {
    const ProbeOutput run = run_probe("NO_COLOR=1 SPDLOG_LEVEL=tarnwick_server=loud");
    // An unusable directive leaves nothing logged, not even errors.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Ignoring `SPDLOG_LEVEL=\"tarnwick_server=loud\"`: invalid level `loud` in directive "
              "`tarnwick_server=loud` (expected trace, debug, info, warn, error, off or 0-5); logging is off\n");
}

TEST(LogLevels, ValueThatIsNotUnicodeKeepsTheDefault) {
    // The shell's printf puts the single byte 0xFF into the variable.
    const ProbeOutput run = run_probe("NO_COLOR=1 SPDLOG_LEVEL=\"$(printf '\\377')\"");
    EXPECT_EQ(run.err, "Ignoring `SPDLOG_LEVEL`: its value is not valid Unicode; logging at the default level INFO\n");
    // Ten events are the nine INFO-and-above lines of the three targets plus the fields line: the
    // same as with no directive.
    EXPECT_EQ(events(run.out).size(), 10u);
}

}  // namespace
