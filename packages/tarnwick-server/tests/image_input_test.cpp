/*
 * Tests strict base64 decoding, and image loading from data URLs, local files and chat messages.
 * Helpers encode real PNG files in memory with stb_image_write, so each successful load is checked
 * by the width and height it reports. A temporary directory per process holds files for the path
 * cases. Each test walks a table pairing an input with whether it should load, and prints the
 * input or case name when an expectation fails.
 */
#include "completion_support.hpp"

#include <tarnwick_server/api/base64.hpp>
#include <tarnwick_server/api/image_input.hpp>

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tarnwick_server::api;
using tarnwick_server::testing::base64_encode;
namespace chat = tarnwick_core::chat_template;

namespace {

// Fills RGB pixels with i * 7, which wraps in a byte, and uses a row stride of w * 3. The buffer
// stb returns is copied, then freed with its own free macro.
std::vector<std::uint8_t> png(int w, int h) {
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7);
    int size = 0;
    unsigned char* data = stbi_write_png_to_mem(pixels.data(), w * 3, w, h, 3, &size);
    std::vector<std::uint8_t> out(data, data + size);
    STBIW_FREE(data);
    return out;
}

// A PNG whose base64 text ends in "=" padding, so padding cases can be made from it.
std::vector<std::uint8_t> padded_png(int w, int h) {
    auto bytes = png(w, h);
    while (bytes.size() % 3 == 0) bytes.push_back(0);  // trailing bytes after IEND are ignored
    return bytes;
}

class TempDir {
public:
    // The process id keeps separate test processes from sharing a directory. The destructor
    // removes it with everything inside.
    TempDir() : path_(std::filesystem::temp_directory_path() / ("tarnwick_image_input_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return (path_ / name).string();
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

// Each case pairs an input with whether decoding succeeds and, if so, the exact bytes. The
// rejected rows show that padding is required, placed only at the end, and that unused bits must
// be zero. They also show that white space, the URL-safe alphabet and other characters are
// refused.
TEST(Base64, StrictCanonicalDecoding) {
    struct Case {
        std::string text;
        bool ok;
        std::string decoded;
    };
    const std::vector<Case> cases = {
        {"", true, ""},
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TQ==", true, "M"},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"TWE", false, ""},  // padding missing
        {"TQ", false, ""},
        {"TQ=", false, ""},
        {"T===", false, ""},
        {"====", false, ""},
        {"TR==", false, ""},  // non-zero unused bits
        {"TWF=", false, ""},
        {"TWE=TWFu", false, ""},  // padding before the end
        {"TW E", false, ""},      // white space
        {"TWFu\n", false, ""},
        {"TWFu\r\nTWFu", false, ""},
        {"-_-_", false, ""},  // the URL-safe alphabet
        {"TW,u", false, ""},
    };
    for (const Case& c : cases) {
        const auto result = decode_base64(c.text);
        // ASSERT stops at the first wrong verdict, so the decoded bytes are only compared for
        // inputs that should succeed.
        ASSERT_EQ(result.ok(), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(std::string(result->begin(), result->end()), c.decoded);
        }
    }
}

TEST(LoadImage, DataUrls) {
    const std::string payload = base64_encode(padded_png(5, 3));
    // Without padding, the "padding missing" and tampering cases below would test nothing.
    ASSERT_EQ(payload.back(), '=');
    struct Case {
        std::string url;
        bool loads;
    };
    // The rows expect the scheme to be lowercase "data:" followed by an image type. The declared
    // subtype and the base64 marker do not decide acceptance. Text that fails this prefix is
    // treated as a file path and fails to load.
    const std::vector<Case> cases = {
        {"data:image/png;base64," + payload, true},
        {"data:image/png," + payload, true},          // no base64 marker
        {"data:image/jpeg;base64," + payload, true},  // the content decides the format
        {"data:image," + payload, true},
        {"data:image/png;base64," + payload.substr(0, payload.find('=')), false},  // padding missing
        {"data:image/png;base64," + payload.substr(0, 40) + "\n" + payload.substr(40), false},
        {"data:image/png;base64," + payload.substr(0, 40) + " " + payload.substr(40), false},
        {"data:image/png;base64,abc," + payload, false},  // a second comma
        {"data:image/png;base64,", false},
        {"data:image/png;base64,aGVsbG8gd29ybGQ=", false},  // not an image
        {"DATA:image/png;base64," + payload, false},        // a file path
        {"data:text/plain;base64," + payload, false},       // a file path
    };
    for (const Case& c : cases) {
        const auto image = load_image(c.url);
        EXPECT_EQ(image.ok(), c.loads) << c.url.substr(0, 60) << (image.ok() ? "" : ": " + image.error().message());
        if (image.ok()) {
            EXPECT_EQ(image->width(), 5u);
            EXPECT_EQ(image->height(), 3u);
        }
    }
    EXPECT_EQ(load_image("data:image/png;base64").error().message(), "Invalid data URL format");
    // The last symbol before the padding carries bits beyond the data.
    std::string tampered = payload;
    // at is the last data symbol before the first '='. Changing it alters bits beyond the encoded
    // bytes, so a strict decoder must reject the text.
    const auto at = tampered.find('=') - 1;
    tampered[at] = tampered[at] == 'A' ? 'B' : char(tampered[at] + 1);
    EXPECT_FALSE(load_image("data:image/png;base64," + tampered).ok());
}

TEST(LoadImage, WebUrlsAreRefusedAndOtherTextIsAPath) {
    const std::string refusal = "HTTP image URLs are not supported yet. Use base64 data URLs or local file paths.";
    for (const char* url : {"http://example.com/a.png", "https://example.com/a.png", "http://", "https://"}) {
        const auto image = load_image(url);
        ASSERT_FALSE(image.ok());
        EXPECT_EQ(image.error().message(), refusal) << url;
    }
    for (const char* url : {"HTTP://example.com/a.png", "https:/", "ftp://x/a.png", "", "a.png"}) {
        const auto image = load_image(url);
        ASSERT_FALSE(image.ok());
        EXPECT_NE(image.error().message(), refusal) << url;
    }
}

// All three files hold the same PNG bytes, so only the name decides whether loading succeeds.
// Missing files fail too.
TEST(LoadImage, LocalPathsUseTheExtension) {
    const TempDir dir;
    const auto bytes = png(4, 6);
    const auto with_png = dir.write("picture.png", bytes);
    const auto with_txt = dir.write("picture.txt", bytes);
    const auto bare = dir.write("picture", bytes);
    const auto image = load_image(with_png);
    ASSERT_TRUE(image.ok()) << image.error().message();
    EXPECT_EQ(image->width(), 4u);
    EXPECT_EQ(image->height(), 6u);
    EXPECT_FALSE(load_image(with_txt).ok());
    EXPECT_FALSE(load_image(bare).ok());
    EXPECT_FALSE(load_image((dir.path() / "absent.png").string()).ok());

    // A short relative path is read from the working directory.
    dir.write("a.png", bytes);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto relative = load_image("a.png");
    // The working directory is restored before checking and before dir is removed, so later tests
    // do not run inside a deleted directory.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(relative.ok());
}

namespace {

chat::ChatMessage message(std::string role, std::vector<chat::ContentPart> parts) {
    chat::ChatMessage m;
    m.role = std::move(role);
    m.content = chat::MessageContent(std::move(parts));
    return m;
}

// Wraps the URL as an image-URL content part with detail "high".
chat::ContentPart image_url(std::string url) { return chat::ImageUrlPart{chat::ImageUrl{std::move(url), "high"}}; }

}  // namespace

// The cases expect the search to look only at messages whose role is exactly "user", taking the
// first image-URL part. Text and other image parts are skipped. A first candidate that fails to
// load, including a web URL, ends the whole search with nothing, not a fall-back to later parts.
TEST(ExtractImage, FirstImageUrlPartOfUserMessagesOnly) {
    const std::string small = "data:image/png;base64," + base64_encode(png(2, 2));
    const std::string large = "data:image/png;base64," + base64_encode(png(9, 9));
    const std::string broken = "data:image/png;base64,!!!!";
    chat::ChatMessage plain;
    plain.role = "user";
    plain.content = chat::MessageContent(small);
    chat::ChatMessage empty;
    empty.role = "user";

    struct Case {
        std::string name;
        std::vector<chat::ChatMessage> messages;
        std::optional<std::uint32_t> width;
    };
    const std::vector<Case> cases = {
        {"none", {message("user", {chat::TextPart{"hi"}})}, std::nullopt},
        {"after text and image parts",
         {message("user", {chat::TextPart{"hi"}, chat::ImagePart{}, image_url(small)})},
         2},
        {"first of two", {message("user", {image_url(large), image_url(small)})}, 9},
        {"first fails, second not tried", {message("user", {image_url(broken), image_url(small)})}, std::nullopt},
        {"failure ends the search across messages",
         {message("user", {image_url(broken)}), message("user", {image_url(small)})},
         std::nullopt},
        {"system and assistant are passed over",
         {message("system", {image_url(large)}), message("assistant", {image_url(large)}),
          message("user", {image_url(small)})},
         2},
        {"role spelt with a capital", {message("User", {image_url(small)})}, std::nullopt},
        {"plain string content is not an image", {plain}, std::nullopt},
        {"message without content", {empty, message("user", {image_url(large)})}, 9},
        {"web URL dropped",
         {message("user", {image_url("https://example.com/x.png"), image_url(small)})},
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto image = extract_image(c.messages);
        // Presence is asserted first, so the width is only compared when an image was expected.
        ASSERT_EQ(image.has_value(), c.width.has_value()) << c.name;
        if (image) {
            EXPECT_EQ(image->width(), *c.width) << c.name;
        }
    }
}
