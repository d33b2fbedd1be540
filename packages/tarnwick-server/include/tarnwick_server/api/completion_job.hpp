#pragma once
// What a chat-completion handler hands to the road that answers it: the reply's identity and the
// one generation it asks for.

#include <tarnwick_server/runtime/byte_budget.hpp>

#include <tarnwick/error.hpp>
#include <tarnwick_core/chat_template/messages.hpp>
#include <tarnwick_core/inference/pipeline.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick_server::api {

// The same in the one response of a reply and in every chunk of its stream.
struct ReplyIdentity {
    std::string id;            // "chatcmpl-" + a random UUID
    std::int64_t created = 0;  // Unix seconds
    std::string model;         // the server's model name
};

// Until it runs, a job keeps its image only as the reference text inside its messages: a queue of
// waiting requests holds no decoded images.
struct GenerationJob {
    std::vector<tarnwick_core::chat_template::ChatMessage> messages;
    std::optional<std::vector<tarnwick_core::chat_template::Tool>> tools;
    tarnwick_core::inference::GenerationParams params;

    // Decodes the request's image, then generates with it. Blocks for the whole generation: call
    // it on the generation thread with the pipeline lock held.
    tarnwick::Result<std::string> run(tarnwick_core::inference::InferencePipeline& pipeline,
                                      const tarnwick_core::inference::TokenCallback& on_piece) const;

    // The heap memory the job holds, allocator overhead included, closely enough to bound what a
    // queue of waiting jobs keeps.
    std::size_t held_bytes() const;
};

// A job in the queue for the pipeline lock, holding its share of what waiting requests may keep
// until its turn comes.
struct QueuedJob {
    GenerationJob job;
    runtime::ByteBudget::Share share;
};

}  // namespace tarnwick_server::api
