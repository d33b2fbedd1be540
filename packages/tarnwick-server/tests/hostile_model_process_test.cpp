// Model directories that once crashed, hung or bloated the real executable: start-up ends with the
// load's error and status 1, or each request gets its error reply and the server keeps serving.

#include "child_process.hpp"
#include "completion_support.hpp"

#include <gtest/gtest.h>

#ifdef TARNWICK_SERVER_BINARY

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace tarnwick_server::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Sets the member `key` of the directory's tokenizer.json to the JSON text `value`, written as it
// is, into a file of the directory's own in place of the link to the shared tokenizer.
void set_tokenizer_member(const ModelDirectory& model, const std::string& key, const std::string& value) {
    const fs::path tokenizer = model.path() / "tokenizer.json";
    Json file = Json::parse(file_text(tokenizer));
    // The member is first set to a placeholder string and then swapped for `value` in the dumped
    // text, so the value reaches the file byte for byte, never parsed or re-dumped by the JSON
    // library; the 10 replaced characters are the placeholder with its two quotes.
    file[key] = "@member@";
    std::string text = file.dump();
    text.replace(text.find("\"@member@\""), 10, value);
    // Removing the link first matters: opening it for writing would follow it and overwrite the
    // tokenizer shared by other directories.
    fs::remove(tokenizer);
    std::ofstream(tokenizer) << text;
}

// The executable run until it ends by itself; nothing when it is still running after `bound`.
struct Ending {
    // The exit code, or 128 plus the signal number when a signal ended it, so a SIGSEGV (11) shows
    // as 139.
    int status;
    // All the process wrote to standard error.
    std::string err;
};
std::optional<Ending> run_to_end(const fs::path& model_dir, std::chrono::milliseconds bound) {
    // Both output files sit beside the model directory and are named after it, so each directory's
    // run has its own pair.
    const fs::path out = model_dir.parent_path() / (model_dir.filename().native() + ".out");
    const fs::path err = model_dir.parent_path() / (model_dir.filename().native() + ".err");
    const pid_t pid = spawn_process(TARNWICK_SERVER_BINARY,
                                    {TARNWICK_SERVER_BINARY, "-m", model_dir.native(), "--host", "127.0.0.1", "-p",
                                     std::to_string(free_port())},
                                    {"NO_COLOR=1"}, out, err);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::optional<Ending> ending;
    for (;;) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended and
        // been reaped.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ending = Ending{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), file_text(err)};
            break;
        }
        // Past the bound the child is killed and reaped, and `ending` stays empty, which callers
        // read as still running.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The files go in both outcomes; the error text has already been copied into `ending`.
    fs::remove(out);
    fs::remove(err);
    return ending;
}

// `depth` Sequence stages, each holding the next in its list `key`, around `inner`.
std::string nested_sequence(const std::string& key, const std::string& inner, int depth) {
    std::string text;
    // For depth 2, key "normalizers" and inner {"type":"NFC"} this gives
    // {"type":"Sequence","normalizers":[{"type":"Sequence","normalizers":[{"type":"NFC"}]}]}.
    for (int i = 0; i < depth; ++i) text += R"({"type":"Sequence",")" + key + R"(":[)";
    text += inner;
    for (int i = 0; i < depth; ++i) text += "]}";
    return text;
}

TEST(HostileModelProcess, DeepStagesAndGraphsThatAreNoFilesEndStartUp) {
    const struct {
        const char* member;
        const char* key;
        const char* inner;
        const char* named;
    } stages[] = {
        {"normalizer", "normalizers", R"({"type":"NFC"})", "normalizer"},
        {"pre_tokenizer", "pretokenizers", R"({"type":"Whitespace"})", "pre-tokenizer"},
        {"post_processor", "processors", R"({"type":"ByteLevel"})", "post-processor"},
        {"decoder", "decoders", R"({"type":"Fuse"})", "decoder"},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.member);
        const ModelDirectory model("standard");
        // 12 000 levels, far past the 64-level limit that the expected message names, so start-up
        // must end with status 1 and that message.
        set_tokenizer_member(model, stage.member, nested_sequence(stage.key, stage.inner, 12'000));
        const auto ending = run_to_end(model.path(), 60s);
        ASSERT_TRUE(ending) << "still running";
        EXPECT_EQ(ending->status, 1);
        EXPECT_EQ(ending->err, std::string("Error: Failed to load tokenizer: ") + stage.named +
                                   " `Sequence`: field `" + stage.key +
                                   "` nests Sequence stages more than 64 levels deep\n");
    }
    for (const char* graph : {"embed_tokens_q4.onnx", "decoder_model_merged_q4.onnx", "vision_encoder_fp16.onnx"}) {
        SCOPED_TRACE(graph);
        const ModelDirectory model("standard");
        const fs::path path = model.path() / "onnx" / graph;
        fs::remove(path);
        // The graph becomes a FIFO with no writer, where an open for reading blocks; the load must
        // refuse it as not a regular file, and the 60 s bound turns a hang into a failure.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        const auto ending = run_to_end(model.path(), 60s);
        ASSERT_TRUE(ending) << "still running";
        EXPECT_EQ(ending->status, 1);
        // Dots in the path are escaped so they match only themselves, and the pointer varies per
        // run, so any hex value is accepted.
        EXPECT_TRUE(std::regex_match(ending->err, std::regex("Error: Error \\{ code: NoSuchFile, message: \"File at `" +
                                                             std::regex_replace(path.native(), std::regex("[.]"), "\\.") +
                                                             "` cannot be opened: Is a named pipe, not a regular "
                                                             "file\", ptr: 0x[0-9a-f]+ \\}\n")))
            << ending->err;
    }
}

// A chain of `count` copies of `step` as the stage `member` with list `key`.
std::string chain(const std::string& key, const std::string& step, int count) {
    std::string steps;
    // For a count of 3 the list holds step,step,step, joined by commas with no trailing one.
    for (int i = 0; i < count; ++i) steps += (i ? "," : "") + step;
    return R"({"type":"Sequence",")" + key + R"(":[)" + steps + "]}";
}

TEST(HostileModelProcess, GrowingStagesAndPaddingFailEachRequestAlone) {
    // Each Replace turns every 'a' into 1000 of them, so a single 'a' grows to 1000, 10^6 and then
    // 10^9 bytes, and the third stage already passes the 268435456-byte limit.
    const std::string grow_a = R"({"type":"Replace","pattern":{"String":"a"},"content":")" + std::string(1000, 'a') + "\"}";
    // This pattern matches any character, so every step multiplies the whole text by 1000; it sits
    // in the decoder and acts on the generated tokens.
    const std::string grow_any =
        R"({"type":"Replace","pattern":{"Regex":"[\\s\\S]"},"content":")" + std::string(1000, 'x') + "\"}";
    const std::string byte_level = R"({"type":"ByteLevel","add_prefix_space":false,"use_regex":false})";
    const std::string too_long = "the replacement makes the text longer than the limit of 268435456 bytes";
    const std::string padded = "Padding error: the padded length exceeds the limit of 67108864 ids";
    // The two padding cases ask for a fixed length of 10^12 ids and for rounding up to a multiple
    // of 18446744073709551615, the largest 64-bit unsigned value.
    const struct {
        std::string member, value, message;
    } cases[] = {
        {"padding", R"({"strategy":{"Fixed":1000000000000},"direction":"Right","pad_id":0})",
         "Tokenization failed: " + padded},
        {"padding", R"({"strategy":"BatchLongest","pad_to_multiple_of":18446744073709551615})",
         "Tokenization failed: " + padded},
        {"normalizer", chain("normalizers", grow_a, 4), "Tokenization failed: " + too_long},
        {"pre_tokenizer", chain("pretokenizers", byte_level, 40),
         "Tokenization failed: the pre-tokenizer makes the text longer than the limit of 268435456 bytes"},
        {"decoder", chain("decoders", grow_any, 4), "Decoding failed: " + too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member + " " + c.value.substr(0, 100));
        const ModelDirectory model("standard");
        set_tokenizer_member(model, c.member, c.value);
        ServerProcess server(model.path());
        // Two rounds, so the first failure must leave nothing behind that changes the second
        // reply: both are 500 with the same message.
        for (int round = 0; round < 2; ++round) {
            const auto reply = post_chat(server.port(), chat_request("a banana", false, false, 2), 60s);
            ASSERT_TRUE(server.alive()) << server.log();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 500u) << reply->body;
            EXPECT_EQ(Json::parse(reply->body)["error"]["message"], c.message) << reply->body;
        }
        // A health check after both rounds shows the failed requests left the server serving.
        const auto health = exchange(server.port(), request_text("GET", "/health"));
        ASSERT_TRUE(health);
        EXPECT_EQ(health->body, "ok");
    }
}

}  // namespace

#endif  // TARNWICK_SERVER_BINARY
