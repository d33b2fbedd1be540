/*
 * Serves a chat completion that returns one complete reply rather than a stream. handle_non_stream
 * waits for the pipeline's lock without holding a thread, stops early if the client has gone, then
 * runs generate_reply on the blocking pool. generate_reply prepares the prompt, joins every
 * generated piece into one string and counts tokens. build_completion_response then splits
 * reasoning from content, turns tool-call blocks into tool calls and adds the usage figures. A
 * failure at any step becomes a 500 reply that carries only the failure's message.
 */
#include <tarnwick_server/api/non_stream.hpp>

#include <tarnwick_server/api/random_id.hpp>
#include <tarnwick_server/api/reply_text.hpp>
#include <tarnwick_server/runtime/run_blocking.hpp>

#include <tarnwick/log.hpp>
#include <tarnwick/tokenizer/tokenizer.hpp>

#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace tarnwick_server::api {
namespace {

constexpr std::string_view log_target = "tarnwick_server::api";

// The reply text and its token counts, carried from the pool thread back to the coroutine.
struct Generated {
    std::string output;
    TokenUsage usage;
};

// The failure is its outermost message only: clients never see the chain of causes.
using Outcome = std::variant<Generated, std::string>;

Outcome generate_reply(tarnwick_core::inference::InferencePipeline& pipeline, const GenerationJob& job) {
    auto prompt = pipeline.prepare_prompt(job.messages, job.tools, job.params.enable_thinking);
    if (!prompt) return prompt.error().message();
    Generated generated;
    // Prompt tokens are the size of the prepared id list, counted before generation starts.
    generated.usage.prompt_tokens = prompt->ids.size();
    // Each streamed piece is appended in order, so output ends up holding the whole generated
    // text.
    auto result = job.run(pipeline, [&](std::string_view piece) { generated.output.append(piece); });
    if (!result) return result.error().message();
    // Completion tokens come from re-encoding the joined text, not from counting pieces; if
    // encoding fails the count is 0 and the reply still succeeds.
    const auto completion = pipeline.tokenizer().encode(generated.output);
    generated.usage.completion_tokens = completion ? completion->size() : 0;
    return generated;
}

}  // namespace

types::ChatCompletionResponse build_completion_response(ReplyIdentity identity, std::string_view output,
                                                        bool enable_thinking, TokenUsage usage) {
    auto [reasoning, content] = split_thinking(output, enable_thinking);
    types::ResponseMessage message;
    message.reasoning_content = std::move(reasoning);
    std::string finish_reason = "stop";
    std::vector<ParsedToolCall> calls;
    // Tool calls are parsed only when an opening tag appears. If no well-formed block is found,
    // the content is returned whole, tags included, with finish reason stop.
    if (content.find("<tool_call>") != std::string::npos) calls = parse_tool_calls(content);
    if (calls.empty()) {
        message.content = std::move(content);
    } else {
        std::string rest = strip_tool_calls(content);
        // Text outside the tool-call blocks is sent only when non-empty, so a reply made only of
        // tool calls has no content set.
        if (!rest.empty()) message.content = std::move(rest);
        auto& tool_calls = message.tool_calls.emplace();
        tool_calls.reserve(calls.size());
        for (auto& call : calls) {
            // Each call gets a fresh id of the form call_ followed by a 36-character lowercase
            // UUID.
            tool_calls.push_back({.id = "call_" + random_uuid(),
                                  .type = "function",
                                  .function = {.name = std::move(call.name), .arguments = std::move(call.arguments)}});
        }
        finish_reason = "tool_calls";
    }

    types::ChatCompletionResponse response;
    response.id = std::move(identity.id);
    response.created = identity.created;
    response.model = std::move(identity.model);
    response.choices.push_back({.index = 0, .message = std::move(message), .finish_reason = std::move(finish_reason)});
    response.usage = {.prompt_tokens = usage.prompt_tokens,
                      .completion_tokens = usage.completion_tokens,
                      .total_tokens = usage.prompt_tokens + usage.completion_tokens};
    return response;
}

// Wraps a failure message in a 500 error body of type internal_error.
ErrorReply internal_error(std::string message) {
    return ErrorReply{http::Status::internal_server_error,
                      {.error = {.message = std::move(message), .type = "internal_error"}}};
}

boost::asio::awaitable<HandlerResult> handle_non_stream(std::shared_ptr<AppState> state, runtime::BlockingPool& pool,
                                                        QueuedJob queued, ReplyIdentity identity,
                                                        http::ClientGoneProbe client_gone) {
    // Waiting for the lock occupies no thread; only the turn itself goes to the pool.
    auto guard = co_await state->pipeline.async_lock(boost::asio::use_awaitable);
    // share is released as soon as the lock is granted, before the early exit below.
    queued.share.release();
    // Nobody would read the reply: the next request gets its turn now, not after a whole generation.
    if (client_gone && client_gone()) {
        tarnwick::log::debug(log_target, "client of {} has gone before its turn: not generating", identity.id);
        co_return ErrorReply{.status = http::Status::service_unavailable,
                             .body = {.error = {.message = "The client closed its connection before its turn came",
                                                .type = "client_gone"}}};
    }
    const GenerationJob& job = queued.job;
    // guard and job are captured by reference. This relies on the coroutine frame staying
    // suspended here until the pool task has returned its Outcome.
    Outcome outcome = co_await runtime::async_run_blocking(
        pool, [&guard, &job] { return generate_reply(*guard, job); }, boost::asio::use_awaitable);
    // The lock is held until the reply is built, so the next generation starts after it.
    if (auto* failure = std::get_if<std::string>(&outcome)) co_return internal_error(std::move(*failure));
    auto& generated = std::get<Generated>(outcome);
    const auto response =
        build_completion_response(std::move(identity), generated.output, job.params.enable_thinking, generated.usage);
    co_return http::Response::json(http::Status::ok, types::to_json(response));
}

}  // namespace tarnwick_server::api
