// The server as a process: exit statuses, what goes to standard output and error, log levels and
// colours, binding, and serving on loopback. Runs the real executable when it is built, else
// the probe (the same start-up over a stand-in model).

#include "child_process.hpp"
#include "http_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Spawns the probe or the real server as a child process, with each stream sent to a file in a
// fresh temporary directory, then checks exit statuses, the exact text on standard error and the
// log lines on standard output. Process polls with waitpid and re-reads its output files on every
// poll, so tests wait on a text or an exit rather than a fixed sleep. log_messages turns output
// into level-and-message strings, keeping only the start-up target's lines and flagging any line
// of a foreign shape. Descriptor tests read /proc and run the child under prlimit, so they need
// Linux and /usr/bin/prlimit.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Comes from the build. It is the default for both the program name the child sees and the
// executable Process starts.
const char* const probe = TARNWICK_SERVER_PROBE;

// Reads the whole file as bytes. Output is re-read this way on every poll, so each call sees what
// the child has written so far.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A server process with its standard output and error in files; killed when it goes out of scope.
class Process {
public:
    Process(std::vector<std::string> args, std::vector<std::string> env_overrides = {}, std::string argv0 = probe,
            const char* executable = probe) {
        // The counter keeps directories apart within one test binary, and the pid keeps them apart
        // across binaries run side by side.
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("tarnwick-process-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fs::create_directories(dir_);
        // The child sees this as its program name. CommandLineStatuses passes
        // "/some/where/server-name" and expects usage text that names only "server-name".
        args.insert(args.begin(), std::move(argv0));
        pid_ = tarnwick_server::testing::spawn_process(executable, std::move(args), env_overrides, dir_ / "stdout",
                                                       dir_ / "stderr");
    }
    ~Process() {
        // A process already reaped by wait is not killed again, because its pid may by then belong
        // to another process.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    // The exit status, or nothing if the process still runs after `bound`.
    std::optional<int> wait(std::chrono::milliseconds bound = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!status_) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                // Uses the shell's convention for a signal death: killed by SIGKILL (9), the
                // status is 128 + 9 = 137.
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            // With a bound of 0ms this is a single non-blocking check, so `wait(0ms)` is true only
            // once the process has exited.
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

    // Waits until standard output holds `text`.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds bound = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (out().find(text) == std::string::npos) {
            // On the deadline, or once the child has exited, the output is read one last time, so
            // text written just before exit still counts.
            if (std::chrono::steady_clock::now() > deadline || wait(0ms)) return out().find(text) != std::string::npos;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::string out() const { return slurp(dir_ / "stdout"); }
    std::string err() const { return slurp(dir_ / "stderr"); }
    pid_t pid() const { return pid_; }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

using tarnwick_server::testing::free_port;

// Waits until the process on `port` answers a health check; false once it has exited or `bound` passed.
bool answers_health(Process& process, std::uint16_t port, std::chrono::milliseconds bound = 30s) {
    namespace client = tarnwick_server::testing;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        try {
            const auto reply = client::exchange(port, client::request_text("GET", "/health"));
            if (reply && reply->body == "ok") return true;
        } catch (const std::runtime_error&) {
            // Not listening yet.
        }
        if (std::chrono::steady_clock::now() > deadline || process.wait(0ms)) return false;
        std::this_thread::sleep_for(10ms);
    }
}

struct ModelDir {
    // The last path component is the name the server is expected to serve, 'Qwen-Test'. The
    // destructor removes the pid-named parent, not just this directory.
    ModelDir() : path(fs::temp_directory_path() / ("tarnwick-model-" + std::to_string(::getpid())) / "Qwen-Test") {
        fs::create_directories(path);
    }
    ~ModelDir() { fs::remove_all(path.parent_path()); }
    fs::path path;
};

// Group 1 is the level, padded to five characters so that INFO and WARN carry a leading space.
// Group 2 is the target and group 3 the message. The timestamp must be UTC with microseconds.
const std::regex log_line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) ([a-z_:]+): (.*))");

// The messages of the start-up target's lines; other targets (ONNX Runtime's) are passed over,
// lines of another shape kept as they are.
std::vector<std::string> log_messages(const std::string& out) {
    std::vector<std::string> messages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, log_line)) {
            // Lines of another shape are kept with a marker, so any stray output makes the
            // equality checks on the whole list fail.
            messages.push_back("unmatched: " + line);
        } else if (match[2] == "tarnwick_server") {
            // The level keeps its padding, which is why the expected strings read " INFO ...".
            messages.push_back(std::string(match[1]) + " " + std::string(match[3]));
        }
    }
    return messages;
}

TEST(Process, CommandLineStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_prefix;
        std::string err_prefix;
    };
    // Usage errors exit with 2, while help and version exit with 0 and write nothing to standard
    // error.
    const Case cases[] = {
        {{"--version"}, 0, "tarnwick-server 0.1.0\n", ""},
        {{"-h"}, 0, "Tarnwick Server - OpenAI-compatible inference API\n\nUsage: server-name [OPTIONS]", ""},
        {{}, 2, "", "error: the following required arguments were not provided:"},
        {{"-m", "x", "-p", "65536"}, 2, "", "error: invalid value '65536' for '--port <PORT>'"},
        {{"-m", "x", "--unknown"}, 2, "", "error: unexpected argument '--unknown' found"},
    };
    for (const auto& c : cases) {
        Process process(c.args, {}, "/some/where/server-name");
        const auto status = process.wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.status);
        EXPECT_TRUE(process.out().starts_with(c.out_prefix)) << process.out();
        EXPECT_TRUE(process.err().starts_with(c.err_prefix)) << process.err();
        // Every usage error is followed by a usage line naming the base name of argv0.
        if (c.status == 2) {
            EXPECT_NE(process.err().find("Usage: server-name "), std::string::npos);
        }
        if (c.err_prefix.empty()) {
            EXPECT_EQ(process.err(), "");
        }
    }
}

TEST(Process, MissingModelDirectoryLogsNothing) {
    // The path holds a tab, double quotes and a byte that is not UTF-8. The expected message shows
    // them escaped as \t, \" and \xFF inside the quotes.
    Process process({"-m", "/nonexistent/tab\there \"quoted\"/\xff"});
    ASSERT_EQ(process.wait(), 1);
    EXPECT_EQ(process.err(), "Error: Model directory \"/nonexistent/tab\\there \\\"quoted\\\"/\\xFF\" not found\n");
    EXPECT_EQ(process.out(), "");
}

TEST(Process, LoadFailurePrintsTheChainAfterTheFirstLine) {
    ModelDir model;
    const auto file = model.path / "plain-file";
    std::ofstream(file) << "not a model";
    // NO_COLOR=1 keeps escape codes out of the log lines, so they match log_line.
    Process process({"-m", file.native()}, {"NO_COLOR=1"});
    ASSERT_EQ(process.wait(), 1);
    EXPECT_EQ(log_messages(process.out()),
              (std::vector<std::string>{" INFO Loading model from \"" + file.native() + "\"..."}));
    EXPECT_EQ(process.err(), "Error: Failed to load the probe model\n\nCaused by:\n    0: Failed to open " +
                                 file.native() + "/config.json\n    1: Not a directory (os error 20)\n");
}

TEST(Process, ServesUnderTheNameFromThePath) {
    ModelDir model;
    const auto port = free_port();
    // With a trailing slash the log echoes the path as written, yet the served name is still the
    // last real component.
    Process process({"-m", model.path.native() + "/", "--host", "127.0.0.1", "-p", std::to_string(port)},
                    {"NO_COLOR=1"});
    ASSERT_TRUE(process.wait_for_output("Server listening")) << process.err();
    EXPECT_EQ(log_messages(process.out()),
              (std::vector<std::string>{" INFO Loading model from \"" + model.path.native() + "/\"...",
                                        " INFO Model loaded successfully as 'Qwen-Test'",
                                        " INFO Server listening on http://127.0.0.1:" + std::to_string(port)}));
    const auto models =
        tarnwick_server::testing::exchange(port, tarnwick_server::testing::request_text("GET", "/v1/models"));
    ASSERT_TRUE(models);
    EXPECT_NE(models->body.find(R"("id":"Qwen-Test")"), std::string::npos) << models->body;
    const auto health =
        tarnwick_server::testing::exchange(port, tarnwick_server::testing::request_text("GET", "/health"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");
    // The process must still be running after answering both requests.
    EXPECT_FALSE(process.wait(0ms));
    EXPECT_EQ(process.err(), "");
}

TEST(Process, AddressesAsWritten) {
    ModelDir model;
    struct Case {
        std::string host;
        std::string port;
        std::string listening;
    };
    for (const auto& c :
         {Case{"::", "0", "Server listening on http://:::0"}, Case{"[::]", "0", "Server listening on http://[::]:0"},
          Case{"localhost", "0", "Server listening on http://localhost:0"}}) {
        Process process({"-m", model.path.native(), "--host", c.host, "-p", c.port, "--model-name", ""},
                        {"NO_COLOR=1"});
        ASSERT_TRUE(process.wait_for_output("Server listening")) << process.err();
        EXPECT_NE(process.out().find(c.listening + "\n"), std::string::npos) << process.out();
        EXPECT_NE(process.out().find("Model loaded successfully as ''\n"), std::string::npos);
    }
    // The .invalid domain is reserved and never resolves, so the address lookup fails and the
    // process exits with status 1.
    Process unresolvable({"-m", model.path.native(), "--host", "no-such-host.invalid"}, {"NO_COLOR=1"});
    ASSERT_EQ(unresolvable.wait(), 1);
    EXPECT_TRUE(unresolvable.err().starts_with("Error: failed to lookup address information: ")) << unresolvable.err();
}

TEST(Process, PortInUseFailsAfterTheLoad) {
    ModelDir model;
    const auto port = free_port();
    Process first({"-m", model.path.native(), "--host", "127.0.0.1", "-p", std::to_string(port)}, {"NO_COLOR=1"});
    ASSERT_TRUE(first.wait_for_output("Server listening"));
    // The second process binds the same port. The expected two log messages, loading and loaded
    // with no listening line, show the bind comes after the load.
    Process second({"-m", model.path.native(), "--host", "127.0.0.1", "-p", std::to_string(port)}, {"NO_COLOR=1"});
    ASSERT_EQ(second.wait(), 1);
    EXPECT_EQ(second.err(), "Error: Address already in use (os error 98)\n");
    const auto messages = log_messages(second.out());
    ASSERT_EQ(messages.size(), 2u) << second.out();
    EXPECT_EQ(messages[1], " INFO Model loaded successfully as 'Qwen-Test'");
}

TEST(Process, LevelDirectivesAndColours) {
    ModelDir model;
    struct Case {
        std::vector<std::string> env;
        std::size_t lines;
        bool colour;
        std::string err_prefix;
    };
    // Each case gives the environment, the number of log lines expected, whether escape codes are
    // expected and the start of standard error. Only NO_COLOR with a value turns colour off. A
    // directive that drops the start-up target's INFO, or a bad level, leaves no lines at all. A
    // value that is not UTF-8 is ignored with a shorter notice and default logging.
    const Case cases[] = {
        {{}, 3, true, ""},
        {{"NO_COLOR="}, 3, true, ""},
        {{"NO_COLOR=1"}, 3, false, ""},
        {{"SPDLOG_LEVEL=tarnwick_server=warn"}, 0, true, ""},
        {{"SPDLOG_LEVEL=tarnwick_core=debug"}, 0, true, ""},
        {{"SPDLOG_LEVEL=tarnwick=info"}, 3, true, ""},
        {{"SPDLOG_LEVEL=tarnwick_server=nonsense"}, 0, true, "Ignoring `SPDLOG_LEVEL=\"tarnwick_server=nonsense\"`"},
        {{"SPDLOG_LEVEL=\xff"}, 3, true, "Ignoring `SPDLOG_LEVEL`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "(defaults)" : c.env.front());
        const auto port = free_port();
        Process process({"-m", model.path.native(), "--host", "127.0.0.1", "-p", std::to_string(port)}, c.env);
        // Serving goes on whatever the log does. An answer means start-up is over, and with it
        // everything start-up writes, however slowly the process came up.
        EXPECT_TRUE(answers_health(process, port));
        EXPECT_FALSE(process.wait(0ms));
        const std::string out = process.out();
        // Counting newlines counts lines, since every log line ends with one.
        EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), c.lines) << out;
        if (c.lines > 0) {
            EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colour) << out;
        }
        const std::string err = process.err();
        EXPECT_TRUE(err.starts_with(c.err_prefix)) << err;
        if (!c.err_prefix.empty()) {
            // Each ignore notice is exactly one line.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        }
    }
    // The notice comes before the command line is read, so a help request prints it too.
    Process help({"--help"}, {"SPDLOG_LEVEL=a=b=c"});
    ASSERT_EQ(help.wait(), 0);
    EXPECT_TRUE(help.err().starts_with("Ignoring `SPDLOG_LEVEL=\"a=b=c\"`")) << help.err();
}

// The descriptors a probe serving `model` holds: what the event loops take grows with the cores, and a
// sanitizer runtime may keep some of its own, so descriptor limits in tests are set relative to it.
std::size_t descriptors_when_serving(const fs::path& model) {
    const auto port = free_port();
    Process process({"-m", model.native(), "--host", "127.0.0.1", "-p", std::to_string(port)}, {"NO_COLOR=1"});
    if (!answers_health(process, port)) return 0;
    // Linux lists each open descriptor of a process as one entry under /proc/<pid>/fd.
    const auto open = fs::directory_iterator("/proc/" + std::to_string(process.pid()) + "/fd");
    return static_cast<std::size_t>(std::distance(fs::begin(open), fs::end(open)));
}

TEST(Process, AcceptErrorsAreLoggedAndServingResumes) {
    ModelDir model;
    const std::size_t serving = descriptors_when_serving(model.path);
    // More than three means the count covers more than the standard streams, and so the
    // measurement worked. A result of 0 means the probe never answered.
    ASSERT_GT(serving, 3u);
    const std::size_t spare = 16;
    // The limit leaves 16 free descriptors. If serving takes 40, the limit is 56, and the 48
    // connections below need more than that.
    const std::string limit = std::to_string(serving + spare);
    const auto port = free_port();
    // prlimit sets the soft and hard limit and then runs the probe with the remaining arguments,
    // so argv0 here is "prlimit".
    Process process({"--nofile=" + limit + ":" + limit, probe, "-m", model.path.native(), "--host", "127.0.0.1", "-p",
                     std::to_string(port)},
                    {"NO_COLOR=1"}, "prlimit", "/usr/bin/prlimit");
    ASSERT_TRUE(process.wait_for_output("Server listening")) << process.err();
    {
        // More connections than descriptors: accepting fails until some go away.
        std::vector<std::unique_ptr<tarnwick_server::testing::Client>> flood;
        for (std::size_t i = 0; i < 3 * spare; ++i)
            flood.push_back(std::make_unique<tarnwick_server::testing::Client>(port));
        // Leaving this scope closes every flood connection and frees the descriptors, which lets
        // the health check below be accepted.
        ASSERT_TRUE(process.wait_for_output("accept error: Too many open files (os error 24)"));
    }
    const auto reply =
        tarnwick_server::testing::exchange(port, tarnwick_server::testing::request_text("GET", "/health"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "ok");
    const std::string out = process.out();
    EXPECT_NE(out.find("ERROR tarnwick_server::http: accept error: Too many open files (os error 24)\n"),
              std::string::npos)
        << out;
}

TEST(Process, DescriptorLimitIsRaisedToTheHardOne) {
    rlimit ours{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
    // The test needs a hard limit above the soft 256 it sets, so that a raise is visible, and it
    // needs a finite number to compare with.
    if (ours.rlim_max <= 256 || ours.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "hard limit " << ours.rlim_max;
    const std::string hard = std::to_string(ours.rlim_max);
    ModelDir model;
    Process process({"--nofile=256:" + hard, probe, "-m", model.path.native(), "--host", "127.0.0.1", "-p",
                     std::to_string(free_port())},
                    {"NO_COLOR=1"}, "prlimit", "/usr/bin/prlimit");
    ASSERT_TRUE(process.wait_for_output("Server listening")) << process.err();
    // "Max open files  <soft>  <hard>  files"
    std::istringstream limits(slurp("/proc/" + std::to_string(process.pid()) + "/limits"));
    std::vector<std::string> fields;
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        // What follows the label splits into the soft limit, the hard limit and the unit.
        std::istringstream words(line.substr(std::string_view("Max open files").size()));
        for (std::string word; words >> word;) fields.push_back(word);
    }
    // The soft limit must now equal the hard one.
    EXPECT_EQ(fields, (std::vector<std::string>{hard, hard, "files"}));
}

TEST(Process, RuntimeThatCannotStartIsFatal) {
    // With half the descriptors a serving process holds beyond its standard streams, the event loops
    // cannot be built, while a sanitizer runtime still has room for its own start and exit.
    ModelDir model;
    const std::size_t serving = descriptors_when_serving(model.path);
    ASSERT_GT(serving, 3u);
    // Half the descriptors beyond the standard streams: if serving takes 41, the limit is 3 + 38/2
    // = 22.
    const std::string limit = std::to_string(3 + (serving - 3) / 2);
    Process process({"--nofile=" + limit + ":" + limit, probe, "-m", model.path.native()}, {}, "prlimit",
                    "/usr/bin/prlimit");
    // The test expects 101 for this failure, a status apart from the 1 of load and bind failures,
    // with nothing logged.
    ASSERT_EQ(process.wait(), 101);
    EXPECT_TRUE(process.err().starts_with("Failed building the Runtime: Too many open files (os error 24)"))
        << process.err();
    EXPECT_EQ(process.out(), "");
}

}  // namespace

#ifdef TARNWICK_SERVER_BINARY
namespace {

// The real executable on a generated model directory (graphs from the build, the Qwen3 tokenizer).
class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A model generated at build time. Without it the real-server tests are skipped rather
        // than failed.
        const fs::path graphs = fs::path(TARNWICK_BINARY_DIR) / "test-models" / "standard";
        if (!fs::exists(graphs / "config.json")) GTEST_SKIP() << "no generated test model at " << graphs;
        // The copy goes into ModelDir's directory, so the served name is 'Qwen-Test' whatever the
        // generated directory is called.
        fs::copy(graphs, model_.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (const char* file : {"tokenizer.json", "tokenizer_config.json"}) {
            fs::copy_file(fs::path(TARNWICK_QWEN3_TOKENIZER_DIR) / file, model_.path / file,
                          fs::copy_options::overwrite_existing);
        }
    }
    ModelDir model_;
};

TEST_F(RealServer, LoadsServesAndRefusesATakenPort) {
    const auto port = free_port();
    const std::vector<std::string> args{"-m", model_.path.native(), "--host", "127.0.0.1", "-p", std::to_string(port)};
    Process server(args, {"NO_COLOR=1"}, TARNWICK_SERVER_BINARY, TARNWICK_SERVER_BINARY);
    ASSERT_TRUE(server.wait_for_output("Server listening", 60s)) << server.err();
    EXPECT_EQ(log_messages(server.out()),
              (std::vector<std::string>{" INFO Loading model from \"" + model_.path.native() + "\"...",
                                        " INFO Model loaded successfully as 'Qwen-Test'",
                                        " INFO Server listening on http://127.0.0.1:" + std::to_string(port)}));
    namespace client = tarnwick_server::testing;
    const auto health = client::exchange(port, client::request_text("GET", "/health"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");
    const auto refused = client::exchange(
        port, client::request_text("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, "{}"));
    ASSERT_TRUE(refused);
    // A request body of "{}" reaches the chat route and is rejected with 422, which shows the
    // route is served.
    EXPECT_EQ(refused->status, 422u);

    Process second(args, {"NO_COLOR=1"}, TARNWICK_SERVER_BINARY, TARNWICK_SERVER_BINARY);
    ASSERT_EQ(second.wait(60s), 1);
    EXPECT_EQ(second.err(), "Error: Address already in use (os error 98)\n");
    // As with the probe, the taken port fails only after the load, once the two load lines are
    // logged.
    EXPECT_EQ(log_messages(second.out()).size(), 2u) << second.out();
}

TEST_F(RealServer, PlainFileFailsInTheLoad) {
    const auto file = model_.path / "config.json";
    Process server({"-m", file.native()}, {"NO_COLOR=1"}, TARNWICK_SERVER_BINARY, TARNWICK_SERVER_BINARY);
    ASSERT_EQ(server.wait(60s), 1);
    EXPECT_TRUE(server.err().starts_with("Error: ")) << server.err();
    // Only the "Loading model" line is logged before the failure.
    EXPECT_EQ(log_messages(server.out()).size(), 1u) << server.out();
}

// Every model file the load reads, replaced in turn by something that is no readable file: the
// load fails with its message and status 1, never by a crash or a wait.
TEST_F(RealServer, ModelFilesThatCannotBeReadFailTheLoad) {
    struct Kind {
        const char* name;
        std::string text;
        void (*make)(const fs::path&);
    };
    std::vector<Kind> kinds{
        {"directory", "Is a directory (os error 21)", [](const fs::path& p) { fs::create_directory(p); }},
        {"named pipe", "Is a named pipe, not a regular file", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
        // A regular file whose first read fails.
        {"unreadable", "Input/output error (os error 5)",
         [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); }},
    };
    if (::geteuid() != 0) {  // permissions do not stop the superuser
        kinds.push_back({"no permission", "Permission denied (os error 13)", [](const fs::path& p) {
                             std::ofstream(p) << "{}";
                             fs::permissions(p, fs::perms::none);
                         }});
    }
    // Without chat_template.jinja the template comes from tokenizer_config.json.
    ASSERT_FALSE(fs::exists(model_.path / "chat_template.jinja"));
    struct File {
        const char* name;
        std::string (*error)(const std::string& text, const fs::path& path);
    };
    // Each file comes with how its error is expected to be worded around the kind's text. The chat
    // template's error also names the path and nests the cause under "Caused by:".
    const File files[] = {
        {"config.json", [](const std::string& text, const fs::path&) { return text; }},
        {"tokenizer.json",
         [](const std::string& text, const fs::path&) { return "Failed to load tokenizer: " + text; }},
        {"chat_template.jinja",
         [](const std::string& text, const fs::path& path) {
             return "Failed to read chat template: \"" + path.native() + "\"\n\nCaused by:\n    " + text;
         }},
        {"tokenizer_config.json", [](const std::string& text, const fs::path&) { return text; }},
    };
    for (const File& file : files) {
        const fs::path path = model_.path / file.name;
        const fs::path aside = model_.path / "aside";
        // A file that was absent, such as chat_template.jinja, is only created as each bad kind
        // and then removed, with nothing to restore.
        const bool existed = fs::exists(path);
        if (existed) fs::rename(path, aside);
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(file.name) + " as " + kind.name);
            // Each kind starts from an empty path, because the previous kind's entry is removed at
            // the end of its turn.
            kind.make(path);
            Process server({"-m", model_.path.native()}, {"NO_COLOR=1"}, TARNWICK_SERVER_BINARY,
                           TARNWICK_SERVER_BINARY);
            EXPECT_EQ(server.wait(30s), 1);
            EXPECT_EQ(server.err(), "Error: " + file.error(kind.text, path) + "\n");
            EXPECT_EQ(log_messages(server.out()).size(), 1u) << server.out();
            // fs::remove deletes the empty directory, the pipe, the symlink or the file, leaving
            // the path free for the next kind.
            fs::remove(path);
        }
        // Restoring the real file lets the following files be tested against an otherwise loadable
        // model.
        if (existed) fs::rename(aside, path);
    }
}

}  // namespace
#endif
