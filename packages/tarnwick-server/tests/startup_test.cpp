// Start-up pieces: the exposed model name, the model-directory test, the error report, binding.

#include <tarnwick_server/listener.hpp>
#include <tarnwick_server/runtime/runtime.hpp>
#include <tarnwick_server/startup.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace tarnwick_server;

// An option, even an empty one, always wins. Otherwise the name is the last path part after
// trailing slashes and "." parts are dropped. Paths ending in ".." or naming a root or "." give
// "qwen", and bytes that are not UTF-8 are replaced.
TEST(ModelName, FromOptionOrPath) {
    struct Case {
        std::string path;
        std::optional<std::string> option;
        std::string name;
    };
    const Case cases[] = {
        {"/models/Qwen3-VL", std::nullopt, "Qwen3-VL"},
        {"models/qwen/", std::nullopt, "qwen"},
        {"models/served//", std::nullopt, "served"},
        {"models/served/.", std::nullopt, "served"},
        {"models/served/./", std::nullopt, "served"},
        {"./served", std::nullopt, "served"},
        {".", std::nullopt, "qwen"},
        {"./", std::nullopt, "qwen"},
        {"/", std::nullopt, "qwen"},
        {"//", std::nullopt, "qwen"},
        {"models/..", std::nullopt, "qwen"},
        {"..", std::nullopt, "qwen"},
        {"models/a\xff"
         "b",
         std::nullopt,
         "a\xef\xbf\xbd"
         "b"},
        // One replacement per maximal bad run: a cut-short sequence is one, stray continuations each.
        {"x\xe2\x82"
         "y\x80\x80",
         std::nullopt,
         "x\xef\xbf\xbd"
         "y\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", std::nullopt, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not UTF-8
        {"/models/x", "", ""},
        {"/", "named", "named"},
    };
    for (const auto& c : cases) {
        // Each failure is labelled with the path it came from.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(exposed_model_name(c.path, c.option), c.name);
    }
}

TEST(ModelDirectory, AnythingThatExistsPasses) {
    // The directory name carries the process id, so concurrent runs of this test do not share
    // files.
    const auto root = std::filesystem::temp_directory_path() / ("tarnwick-startup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "dir");
    std::ofstream(root / "file") << "x";
    std::filesystem::create_symlink(root / "dir", root / "link");
    std::filesystem::create_symlink(root / "missing", root / "dangling");
    EXPECT_TRUE(model_dir_exists(root / "dir"));
    EXPECT_TRUE(model_dir_exists(root / "file"));
    // A symlink counts through its target: a link to a directory passes and a dangling link fails.
    // A plain file passes too, while a path below a file does not exist.
    EXPECT_TRUE(model_dir_exists(root / "link"));
    EXPECT_FALSE(model_dir_exists(root / "dangling"));
    EXPECT_FALSE(model_dir_exists(root / "missing"));
    EXPECT_FALSE(model_dir_exists(root / "file" / "below"));
    // remove_all deletes the links themselves, not the things they point to.
    std::filesystem::remove_all(root);
}

// A single cause is indented four spaces without a number, and each of its lines gets the same
// indent. Two or more causes are numbered, and their continuation lines align under the text,
// seven spaces in.
TEST(ErrorReport, CausesLaidOutByCount) {
    struct Case {
        tarnwick::Error error;
        std::string report;
    };
    const Case cases[] = {
        {tarnwick::Error("Address already in use (os error 98)"), "Error: Address already in use (os error 98)\n"},
        {tarnwick::Error::with_context("Failed to load config", tarnwick::Error("No such file (os error 2)")),
         "Error: Failed to load config\n\nCaused by:\n    No such file (os error 2)\n"},
        {tarnwick::Error::with_context("outer",
                                       tarnwick::Error::with_context("middle", tarnwick::Error("inner\nsecond line"))),
         "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n       second line\n"},
        {tarnwick::Error::with_context("outer", tarnwick::Error("one\ntwo")),
         "Error: outer\n\nCaused by:\n    one\n    two\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_report(c.error), c.report);
}

// Each test starts its own one-worker runtime, and bind passes the runtime's main context and
// blocking pool to bind_listener.
class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = runtime::Runtime::start(1);
        ASSERT_TRUE(started);
        runtime_ = std::move(*started);
    }
    tarnwick::Result<boost::asio::ip::tcp::acceptor> bind(std::string_view text) {
        return bind_listener(runtime_->main_context(), runtime_->blocking_pool(), text);
    }
    std::unique_ptr<runtime::Runtime> runtime_;
};

// Port 0 lets the system choose a free port, so every bound port is nonzero. "localhost" may
// resolve to either family, so its address is not checked. ":::0" shows the port is split at the
// last colon.
TEST_F(Binding, NumericAndResolvedAddresses) {
    struct Case {
        const char* text;
        bool v6;
        const char* bound_address;
    };
    for (const auto& c :
         {Case{"127.0.0.1:0", false, "127.0.0.1"}, Case{"[::1]:0", true, "::1"}, Case{"localhost:0", false, nullptr},
          Case{":::0", true, "::"}, Case{"[::]:0", true, "::"}, Case{"0.0.0.0:0", false, "0.0.0.0"}}) {
        SCOPED_TRACE(c.text);
        auto listener = bind(c.text);
        ASSERT_TRUE(listener) << listener.error().message();
        const auto local = listener->local_endpoint();
        EXPECT_NE(local.port(), 0);
        if (c.bound_address) {
            EXPECT_EQ(local.address().is_v6(), c.v6);
            EXPECT_EQ(local.address().to_string(), c.bound_address);
        }
        // The listening socket must carry FD_CLOEXEC, so it is closed in any program the process
        // later executes.
        EXPECT_NE(::fcntl(listener->native_handle(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST_F(Binding, FailuresCarryTheSystemsWords) {
    auto first = bind("127.0.0.1:0");
    ASSERT_TRUE(first);
    // Binding a second time to a port already held must fail with the system's own wording.
    const auto taken = "127.0.0.1:" + std::to_string(first->local_endpoint().port());
    auto second = bind(taken);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Address already in use (os error 98)");

    auto unknown = bind("no-such-host.invalid:80");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message().starts_with("failed to lookup address information: "))
        << unknown.error().message();

    // An empty host goes to name lookup and fails there; it does not mean every address.
    auto empty_host = bind(":8000");
    ASSERT_FALSE(empty_host);
    EXPECT_TRUE(empty_host.error().message().starts_with("failed to lookup address information: "));
}

}  // namespace
