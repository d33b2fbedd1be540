// Chat completions through the real executable on generated models: replies, the logged failure
// of a stream, a client that leaves mid-stream, and requests served one after another.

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

extern char** environ;

namespace {

using namespace tarnwick_server::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string post_text(const Json& body) {
    return request_text("POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body.dump());
}

// Reads a streamed reply until "[DONE]" arrives; the time it did, or nothing when it did not.
std::optional<Clock::time_point> read_until_done(Client& client, std::string& received,
                                                 std::chrono::milliseconds bound = 60s) {
    const auto deadline = Clock::now() + bound;
    while (received.find("data: [DONE]\n\n") == std::string::npos) {
        if (Clock::now() > deadline) return std::nullopt;
        const std::string more = client.read_some(1s);
        received += more;
    }
    return Clock::now();
}

TEST(ServedCompletion, ScriptedRepliesThroughTheBinary) {
    ServerProcess server(generated_model("scripted"));
    const auto reply = post_chat(server.port(), chat_request("Hi!", false, true));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200u) << reply->body;
    const Json body = Json::parse(reply->body);
    EXPECT_EQ(body["model"], "scripted");
    EXPECT_EQ(body["choices"][0]["message"]["reasoning_content"], "The user greets me. I reply with a short greeting.");
    EXPECT_EQ(
        body["choices"][0]["message"]["content"].get<std::string>().rfind("Hello! I am the Tarnwick demo model", 0),
        0u);

    const auto streamed = post_chat(server.port(), chat_request("<|box_start|>Weather?", true, true));
    ASSERT_TRUE(streamed);
    const StreamedReply stream = read_stream(*streamed);
    EXPECT_EQ(stream.reasoning, "The user wants the weather and the time in Paris.\n");
    EXPECT_NE(stream.content.find("<parameter=city>\nParis\n</parameter>"), std::string::npos) << stream.content;
    EXPECT_EQ(server.log().find("ERROR"), std::string::npos) << server.log();
}

// A tool loop as every client runs it: the assistant message of the server's own reply goes back
// unchanged, followed by one tool result per call.
TEST(ServedCompletion, ToolLoopTakesBackTheServersOwnToolCalls) {
    ModelDirectory walking("scripted");
    // A model template in the family's style: a text is printed as it is, a mapping walked by `items`.
    fs::copy_file(fs::path(TARNWICK_SOURCE_DIR) / "tests/fixtures/tool_walking_chat_template.jinja",
                  walking.path() / "chat_template.jinja");
    for (const bool built_in : {true, false}) {
        SCOPED_TRACE(built_in ? "built-in template" : "template walking the arguments");
        ServerProcess server(built_in ? generated_model("scripted") : walking.path());
        Json asked = chat_request("<|box_start|>Weather in Paris?", false, false);
        asked["tools"] = Json::parse(R"([
            {"type":"function","function":{"name":"get_weather","parameters":{"type":"object",
              "properties":{"city":{"type":"string"},"days":{"type":"integer"},"unit":{"type":"string"}}}}},
            {"type":"function","function":{"name":"get_time","parameters":{"type":"object","properties":{}}}}])");
        const auto called = post_chat(server.port(), asked);
        ASSERT_TRUE(called);
        ASSERT_EQ(called->status, 200u) << called->body;
        const Json message = Json::parse(called->body)["choices"][0]["message"];
        ASSERT_EQ(message["tool_calls"].size(), 2u) << called->body;
        ASSERT_EQ(message["tool_calls"][0]["function"]["arguments"], R"({"city":"Paris","days":3,"unit":"celsius"})");

        Json loop = asked;
        loop["messages"].push_back(message);
        for (const Json& call : message["tool_calls"]) {
            loop["messages"].push_back({{"role", "tool"}, {"tool_call_id", call["id"]}, {"content", "18 degrees"}});
        }
        const auto answered = post_chat(server.port(), loop);
        ASSERT_TRUE(answered);
        ASSERT_EQ(answered->status, 200u) << answered->body;
        const Json answer = Json::parse(answered->body);
        EXPECT_EQ(answer["choices"][0]["finish_reason"], "stop");
        EXPECT_EQ(answer["choices"][0]["message"]["content"],
                  "The tools have answered. A real model would sum up their results here.");

        // The same arguments sent as objects make a prompt of as many tokens.
        Json as_objects = loop;
        for (Json& call : as_objects["messages"][1]["tool_calls"]) {
            call["function"]["arguments"] = Json::parse(call["function"]["arguments"].get<std::string>());
        }
        const auto objects_answered = post_chat(server.port(), as_objects);
        ASSERT_TRUE(objects_answered);
        ASSERT_EQ(objects_answered->status, 200u) << objects_answered->body;
        EXPECT_EQ(Json::parse(objects_answered->body)["usage"]["prompt_tokens"], answer["usage"]["prompt_tokens"]);

        // A text that is not one JSON object stays a text: refused by the built-in template,
        // printed by a template that tests for it.
        for (const char* text : {"city=Paris", R"(["Paris",3])", R"("{\"city\":\"Paris\"}")"}) {
            Json odd = loop;
            odd["messages"][1]["tool_calls"][0]["function"]["arguments"] = text;
            const auto reply = post_chat(server.port(), odd);
            ASSERT_TRUE(reply);
            if (built_in) {
                EXPECT_EQ(reply->status, 500u) << text;
                EXPECT_EQ(reply->body,
                          R"({"error":{"message":"Failed to render chat template","type":"internal_error"}})");
            } else {
                EXPECT_EQ(reply->status, 200u) << text << ": " << reply->body;
            }
        }
        EXPECT_EQ(server.log().find("ERROR"), std::string::npos) << server.log();
    }
}

TEST(ServedCompletion, FailedGenerationIsAnErrorReplyOrALoggedStreamEnd) {
    ServerProcess server(generated_model("scripted"));
    Json empty = chat_request("", false, false);
    empty["messages"] = Json::array();
    const auto refused = post_chat(server.port(), empty);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500u);
    EXPECT_EQ(refused->body, R"({"error":{"message":"Failed to render chat template","type":"internal_error"}})");
    EXPECT_EQ(server.log().find("ERROR"), std::string::npos) << "the document road logs nothing";

    empty["stream"] = true;
    const auto streamed = post_chat(server.port(), empty);
    ASSERT_TRUE(streamed);
    const StreamedReply stream = read_stream(*streamed);
    EXPECT_EQ(stream.chunks.size(), 2u);  // opening and final
    EXPECT_TRUE(server.wait_for_log(" ERROR tarnwick_server::api: Generation error: Failed to render chat template\n"))
        << server.log();
}

TEST(ServedCompletion, ClientLeavingMidStreamDoesNotStopTheServer) {
    ModelDirectory dir("standard");
    ServerProcess server(dir.path());
    {
        Client leaving(server.port());
        leaving.send(post_text(chat_request("Write a long story.", true, false, 200)));
        std::string received;
        const auto deadline = Clock::now() + 30s;
        while (received.find("\"content\"") == std::string::npos && Clock::now() < deadline) {
            received += leaving.read_some(1s);
        }
        ASSERT_NE(received.find("\"content\""), std::string::npos) << received;
        leaving.close();
    }
    // The abandoned generation runs to its end and then lets the next one have the model.
    const auto next = post_chat(server.port(), chat_request("And now?", false, false, 2), 60s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200u) << next->body;
    EXPECT_TRUE(server.alive());
    EXPECT_EQ(server.log().find("ERROR"), std::string::npos) << server.log();
}

// The tokens counted by each generation's "Decode took" line, in the order of the lines.
std::vector<int> decoded_counts(const std::string& log) {
    std::vector<int> counts;
    static const std::regex line(R"(Decode took: \S+ for (\d+) tokens)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        counts.push_back(std::stoi((*it)[1]));
    }
    return counts;
}

TEST(ServedCompletion, RequestsAreServedOneAfterAnotherInArrivalOrder) {
    ModelDirectory dir("standard");
    ServerProcess server(dir.path(), "info,tarnwick_core::inference=debug");

    // The first holds the model once its first piece has come.
    Client first(server.port());
    first.send(post_text(chat_request("Write a long story.", true, false, 200)));
    std::string received;
    const auto deadline = Clock::now() + 30s;
    while (received.find("\"content\"") == std::string::npos && Clock::now() < deadline) {
        received += first.read_some(1s);
    }
    ASSERT_NE(received.find("\"content\""), std::string::npos) << received;

    // Two more ask in turn while it runs, a streaming one after a plain one.
    Client second(server.port());
    second.send(post_text(chat_request("Second.", false, false, 4)));
    std::this_thread::sleep_for(100ms);
    Client third(server.port());
    third.send(post_text(chat_request("Third.", true, false, 8)));
    const auto asked = Clock::now();

    const auto first_done = read_until_done(first, received);
    ASSERT_TRUE(first_done);
    ASSERT_LT(asked, *first_done);
    const auto second_reply = second.read_reply(false, 60s);
    ASSERT_TRUE(second_reply);
    EXPECT_EQ(second_reply->status, 200u);
    std::string third_events;
    ASSERT_TRUE(read_until_done(third, third_events));

    // Each generation logs its count before it lets the next one start.
    std::vector<int> counts;
    for (const auto until = Clock::now() + 10s; counts.size() < 3 && Clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        counts = decoded_counts(server.log());
    }
    ASSERT_EQ(counts.size(), 3u) << server.log();
    EXPECT_GT(counts[0], 8) << "the first generation ran to its end first";
    EXPECT_LT(counts[1], counts[2]) << "the plain request asked first";
    EXPECT_LE(counts[1], 4);
}

// A chat request whose one user message holds a text and a local image path.
Json image_request(const fs::path& image) {
    Json body = chat_request("", false, false, 2);
    body["messages"][0]["content"] = Json::array({{{"type", "text"}, {"text", "What is this?"}},
                                                  {{"type", "image_url"}, {"image_url", {{"url", image.native()}}}}});
    return body;
}

// A scratch directory of this test's own; removed with the object.
struct ScratchDir {
    ScratchDir() : path(fs::temp_directory_path() / ("tarnwick-images-" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    fs::path path;
};

TEST(ServedCompletion, ImagePathsNamingPipesOrDevicesYieldNoImageAndStallNothing) {
    ModelDirectory dir("standard");
    ServerProcess server(dir.path());
    ScratchDir images;
    ASSERT_EQ(::mkfifo((images.path / "x.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", images.path / "z.png");

    // More requests than the server has event loops, all at once.
    std::vector<std::unique_ptr<Client>> clients;
    const unsigned count = 2 * std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        clients.back()->send(post_text(image_request(images.path / (i % 2 ? "z.png" : "x.png"))));
    }
    const auto health = exchange(server.port(), request_text("GET", "/health"));
    ASSERT_TRUE(health) << "the server stalled";
    EXPECT_EQ(health->body, "ok");
    for (auto& client : clients) {
        const auto reply = client->read_reply(false, 60s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u) << reply->body;
    }
}

TEST(ServedCompletion, ImageUnderAConfigurationOfFramesOutsideTheVisionGraphFailsAndNothingElse) {
    struct Case {
        std::uint64_t frames;
        std::string error;
    };
    const Case cases[] = {
        // The patch matrix without columns reaches the vision graph, which is made for two frames
        // and refuses it.
        {0, "pixel_values"},
        // Refused before anything is allocated, on any machine: at the pixel budget its matrix
        // would take 1.2 GB.
        {6, "a patch matrix of 6 frames at the pixel budget of 16777216 pixels exceeds the limit of 1073741824 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        ModelDirectory dir("standard");
        Json config = Json::parse(std::ifstream(dir.path() / "config.json"));
        config["vision_config"]["temporal_patch_size"] = c.frames;
        fs::remove(dir.path() / "config.json");
        std::ofstream(dir.path() / "config.json") << config.dump();
        ServerProcess server(dir.path());
        ScratchDir images;
        std::string ppm = "P6\n64 64\n255\n";
        for (int i = 0; i < 64 * 64 * 3; ++i) ppm.push_back(static_cast<char>(i % 256));
        std::ofstream(images.path / "grey.ppm", std::ios::binary) << ppm;

        // An error reply, not a crash.
        const auto reply = post_chat(server.port(), image_request(images.path / "grey.ppm"), 60s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 500u) << reply->body;
        EXPECT_NE(reply->body.find(c.error), std::string::npos) << reply->body;
        EXPECT_TRUE(server.alive());
        const auto next = post_chat(server.port(), chat_request("And now?", false, false, 2), 60s);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200u) << next->body;
    }
}

TEST(ServedCompletion, LocalImageOverTheByteLimitIsDroppedUnread) {
    ModelDirectory dir("standard");
    ServerProcess server(dir.path());
    ScratchDir images;
    // Sparse, so it takes no disk; read whole, it would fill a buffer of the 512 MiB limit first.
    std::ofstream(images.path / "x.png").close();
    fs::resize_file(images.path / "x.png", 566'000'000);
    const auto reply = post_chat(server.port(), image_request(images.path / "x.png"), 60s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u) << reply->body;
    EXPECT_LT(process_memory(server.pid(), "VmHWM"), 256ull << 20);
}

// A chat template in the model directory that chooses absurd sizes, one that used to render for
// ever and one that used to abort the process, fails each request it renders and the server goes
// on answering.
TEST(ServedCompletion, HostileChatTemplateFailsTheRequestNotTheServer) {
    const char* const templates[] = {
        "{{ '' * 9223372036854775807 }}{{ 'a' * 18446744073709551615 }}",
        "{{ 'x'|indent(9223372036854775807) }}",
    };
    for (const char* source : templates) {
        SCOPED_TRACE(source);
        ModelDirectory dir("standard");
        std::ofstream(dir.path() / "chat_template.jinja") << source;
        ServerProcess server(dir.path());
        for (int i = 0; i < 2; ++i) {
            const auto reply = post_chat(server.port(), chat_request("Hi!", false, false, 2), 20s);
            ASSERT_TRUE(reply) << "no answer";
            EXPECT_EQ(reply->status, 500u);
            EXPECT_EQ(reply->body, R"({"error":{"message":"Failed to render chat template","type":"internal_error"}})");
        }
        EXPECT_TRUE(server.alive());
    }
}

}  // namespace

#endif  // TARNWICK_SERVER_BINARY
