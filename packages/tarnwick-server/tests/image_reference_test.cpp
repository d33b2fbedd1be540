// Image references that name a local file: a NUL byte ends the path the system would open but
// not the text the format is taken from, so a text holding one names no file at all.

#include "completion_support.hpp"

#include <tarnwick_server/api/base64.hpp>
#include <tarnwick_server/api/image_input.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

using namespace tarnwick_server::testing;
using tarnwick_server::api::load_image;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A 1x1 PNG.
constexpr std::string_view kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// A PNG saved as "x.txt" and as "y.png".
class PngFiles {
public:
    PngFiles() : dir_(fs::temp_directory_path() / ("tarnwick-image-reference-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        const auto bytes = tarnwick_server::api::decode_base64(kPixel).value();
        for (const char* name : {"x.txt", "y.png"}) {
            std::ofstream(dir_ / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~PngFiles() { fs::remove_all(dir_); }
    std::string path(std::string_view rest) const { return (dir_ / "").string() + std::string(rest); }

private:
    fs::path dir_;
};

using namespace std::string_view_literals;

TEST(ImageReference, TextWithANulNamesNoFile) {
    const PngFiles files;
    ASSERT_TRUE(load_image(files.path("y.png")).ok());
    for (const std::string_view rest : {"x.txt\0.png"sv, "y.png\0.png"sv, "y.png\0"sv, "\0y.png"sv}) {
        const std::string url = files.path(rest);
        const auto image = load_image(url);
        EXPECT_FALSE(image.ok()) << "offset of the NUL: " << url.find('\0');
    }
}

TEST(ImageReference, ARequestWhoseImageTextHoldsANulRunsWithoutItsImage) {
    const PngFiles files;
    CompletionServer server(load_pipeline(generated_model("scripted")));
    auto ask = [&](const std::string& url) {
        Json body = chat_request("", false, false, 3);
        body["messages"][0]["content"] = Json::array(
            {{{"type", "text"}, {"text", "Look."}}, {{"type", "image_url"}, {"image_url", {{"url", url}}}}});
        const auto reply = post_chat(server.port(), body);
        if (!reply) throw std::runtime_error("no reply");
        return *reply;
    };

    // A loaded image reaches the engine, which this model refuses: that is how a load shows here.
    const Reply loaded = ask(files.path("y.png"));
    EXPECT_EQ(loaded.status, 500u);
    EXPECT_NE(loaded.body.find("Vision encoder not loaded"), std::string::npos) << loaded.body;

    // A text with a NUL is dropped like a missing file: the reply is normal and the prompt still
    // holds the part's placeholder.
    const Reply missing = ask(files.path("absent.png"));
    const Reply with_nul = ask(files.path(std::string("x.txt\0.png", 10)));
    ASSERT_EQ(missing.status, 200u) << missing.body;
    ASSERT_EQ(with_nul.status, 200u) << with_nul.body;
    const Json usage = Json::parse(with_nul.body)["usage"];
    EXPECT_EQ(usage, Json::parse(missing.body)["usage"]);

    Json text_only = chat_request("", false, false, 3);
    text_only["messages"][0]["content"] = Json::array({{{"type", "text"}, {"text", "Look."}}});
    const auto plain = post_chat(server.port(), text_only);
    ASSERT_TRUE(plain);
    EXPECT_GT(usage["prompt_tokens"], Json::parse(plain->body)["usage"]["prompt_tokens"]) << "the placeholder";
}

}  // namespace
