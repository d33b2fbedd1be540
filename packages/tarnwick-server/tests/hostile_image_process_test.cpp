// Images that once killed or bloated the server, posted as data URLs to the real executable on a
// generated model with a vision encoder: every request is answered and the server keeps serving.

#include "child_process.hpp"
#include "completion_support.hpp"

#include <gtest/gtest.h>

#ifdef TARNWICK_SERVER_BINARY

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using namespace tarnwick_server::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// tarnwick-server on a loopback port, its output in a file; killed at the end.
class ServerProcess {
public:
    explicit ServerProcess(const fs::path& model_dir) : port_(free_port()) {
        log_ = fs::temp_directory_path() / ("tarnwick-hostile-image-" + std::to_string(::getpid()) + ".log");
        pid_ = spawn_process(TARNWICK_SERVER_BINARY,
                             {TARNWICK_SERVER_BINARY, "--model-dir", model_dir.string(), "--host", "127.0.0.1",
                              "--port", std::to_string(port_)},
                             {"NO_COLOR=1", "SPDLOG_LEVEL=info"}, log_, log_);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (log().find("Server listening on") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !alive()) {
                throw std::runtime_error("server did not start: " + log());
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~ServerProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        fs::remove(log_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    // Reaps the process when it has ended, so its status can be told.
    bool alive() {
        if (ended_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        ended_ = true;
        how_ = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                   : "exited with " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    const std::string& how_it_ended() const { return how_; }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::uint16_t port_;
    fs::path log_;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string how_;
};

std::vector<std::uint8_t> hostile(const std::string& name) {
    std::ifstream in(fs::path(TARNWICK_SOURCE_DIR) / "packages/image/tests/hostile" / name, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) throw std::runtime_error("missing fixture " + name);
    return bytes;
}

Json image_request(const std::string& url) {
    Json request = chat_request("", false, false, 2);
    request["messages"][0]["content"] = Json::array({
        {{"type", "text"}, {"text", "What is in this picture?"}},
        {{"type", "image_url"}, {"image_url", {{"url", url}}}},
    });
    return request;
}

TEST(HostileImageProcess, EveryImageIsAnsweredAndTheServerKeepsServing) {
    ModelDirectory dir("standard");
    ServerProcess server(dir.path());
    struct Case {
        std::string file, media_type;
    };
    const std::vector<Case> cases = {
        {"zero_width.pbm", "image/x-portable-bitmap"},        // was a division by zero
        {"no_reason.png", "image/png"},                       // was a string made from a null pointer
        {"no_reason.jpg", "image/jpeg"},                      // the same, for JPEG
        {"progressive_undefined_huffman.jpg", "image/jpeg"},  // was a read of unfilled tables
        {"huge_canvas.gif", "image/gif"},                     // was 939 MB for a 26-byte file
        {"huge_canvas_small_frame.gif", "image/gif"},         // its screen is over the pixel limit
        {"huge.tga", "image/x-tga"},                          // was 1 GB for 41 bytes
        {"tall.tif", "image/tiff"},
        {"wide_without_data.exr", "image/x-exr"},  // was 230 MB and seconds for 307 bytes
        {"truncated_rle.hdr", "image/x-hdr"},      // held the pipeline lock for ever
        {"huge_tile_rgba16.tif", "image/tiff"},    // was std::bad_alloc, and the server gone
        {"huge_tile_grey.tif", "image/tiff"},      // was 1.1 GiB for 198 bytes
        {"attribute_longer_than_its_value.exr", "image/x-exr"},  // made the library allocate 1.9 GB
    };
    // Twice, so a decoder's per-thread state from the first round meets the second.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            const auto reply =
                post_chat(server.port(),
                          image_request("data:" + c.media_type + ";base64," + base64_encode(hostile(c.file))), 60s);
            ASSERT_TRUE(server.alive()) << "the server " << server.how_it_ended() << "\n" << server.log();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200u) << reply->body;
            EXPECT_EQ(Json::parse(reply->body)["object"], "chat.completion") << reply->body;
        }
    }
    const auto health = exchange(server.port(), request_text("GET", "/health"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200u);
    EXPECT_EQ(health->body, "ok");
    const auto plain = post_chat(server.port(), chat_request("Hi!", false, false, 2));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200u) << plain->body;
    EXPECT_TRUE(server.alive()) << server.how_it_ended();
}

// The debug dump of each patch matrix the vision encoder was given, in the order of the requests.
std::vector<std::string> patch_dumps(const std::string& log) {
    std::vector<std::string> dumps;
    std::istringstream lines(log);
    std::string dump;
    const std::string target = "tarnwick_core::model: ";
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(target);
        if (at == std::string::npos) continue;
        const std::string message = line.substr(at + target.size());
        if (!message.starts_with("flatten_patches ") && !message.starts_with("image_grid_thw data:")) continue;
        dump += message + "\n";
        if (message.starts_with("image_grid_thw data:")) dumps.push_back(std::exchange(dump, ""));
    }
    return dumps;
}

// A binary PAM of 8-bit RGBA pixels, row-major.
std::vector<std::uint8_t> pam(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), rgba.begin(), rgba.end());
    return out;
}

TEST(HostileImageProcess, PicturesOnceMisreadReachTheModelAsTheirPixels) {
    ModelDirectory dir("standard");
    tarnwick_server::testing::ServerProcess server(dir.path(), "debug");
    struct Case {
        std::string what, url;
        std::vector<std::uint8_t> same_pixels;  // a PAM
    };
    std::vector<Case> cases;

    // A 64 x 64 screen with an 8 x 8 white frame at its top-left corner, on black.
    std::vector<std::uint8_t> corner(64 * 64 * 4, 0);
    for (std::size_t i = 0; i < corner.size(); i += 4) {
        const std::size_t x = i / 4 % 64, y = i / 4 / 64;
        const std::uint8_t level = x < 8 && y < 8 ? 255 : 0;
        corner[i] = corner[i + 1] = corner[i + 2] = level;
        corner[i + 3] = 255;
    }
    cases.push_back({"GIF frame on a larger screen",
                     "data:image/gif;base64,R0lGODlhQABAAIAAAAAAAP///ywAAAAACAAIAAACBoyPqcvtXQA7",
                     pam(64, 64, corner)});

    // A 5 x 3 BMP of 24-bit pixels stored top row first (a negative height).
    std::vector<std::uint8_t> bmp = {'B', 'M'};
    auto put = [&bmp](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) bmp.push_back(std::uint8_t(value >> 8 * i));
    };
    put(0, 4);                  // file size
    put(0, 4);                  // reserved
    put(54, 4);                 // where the pixels start
    put(40, 4);                 // the info header's size
    put(5, 4);                  // width
    put(std::uint32_t(-3), 4);  // height
    put(1, 2);                  // planes
    put(24, 2);                 // bits a pixel
    bmp.resize(54, 0);
    std::vector<std::uint8_t> rgba;
    for (std::uint8_t y = 0; y < 3; ++y) {
        for (std::uint8_t x = 0; x < 5; ++x) {
            const std::uint8_t r = std::uint8_t(x * 50), g = std::uint8_t(y * 100 + 20),
                               b = std::uint8_t(250 - x * 20 - y * 30);
            bmp.insert(bmp.end(), {b, g, r});
            rgba.insert(rgba.end(), {r, g, b, 255});
        }
        bmp.insert(bmp.end(), {0});  // rows end on four bytes
    }
    cases.push_back({"top-down BMP", "data:image/bmp;base64," + base64_encode(bmp), pam(5, 3, rgba)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = patch_dumps(server.log()).size();
        for (const std::string& url :
             {c.url, "data:image/x-portable-arbitrarymap;base64," + base64_encode(c.same_pixels)}) {
            const auto reply = post_chat(server.port(), image_request(url), 60s);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200u) << reply->body;
        }
        std::vector<std::string> dumps;
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             dumps.size() < before + 2 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
            dumps = patch_dumps(server.log());
        }
        ASSERT_EQ(dumps.size(), before + 2) << "the picture did not reach the model";
        EXPECT_EQ(dumps[before], dumps[before + 1]);
    }
}

}  // namespace

#endif  // TARNWICK_SERVER_BINARY
