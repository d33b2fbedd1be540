#include <tarnwick_server/api/stream.hpp>

#include <tarnwick_server/api/thinking_stream_splitter.hpp>
#include <tarnwick_server/runtime/bounded_channel.hpp>
#include <tarnwick_server/types.hpp>

#include <tarnwick/log.hpp>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <string>
#include <utility>

namespace tarnwick_server::api {
namespace {

constexpr std::string_view log_target = "tarnwick_server::api";

using PieceChannel = runtime::BoundedChannel<std::string>;

// The chunks of one reply: the opening one, those of each piece as it arrives, the final one and
// "[DONE]".
class ChunkStream final : public http::EventSource {
public:
    ChunkStream(PieceChannel::Receiver pieces, ReplyIdentity identity, bool enable_thinking)
        : pieces_(std::move(pieces)), splitter_(enable_thinking) {
        chunk_.id = std::move(identity.id);
        chunk_.created = identity.created;
        chunk_.model = std::move(identity.model);
        chunk_.choices.emplace_back();
    }

    boost::asio::awaitable<std::optional<std::string>> next_event() override {
        switch (stage_) {
            case Stage::opening:
                stage_ = Stage::pieces;
                co_return write_chunk({.role = "assistant", .content = {}, .reasoning_content = {}}, std::nullopt);
            case Stage::pieces:
                while (ready_.empty()) {
                    std::optional<std::string> piece = co_await pieces_.async_receive(boost::asio::use_awaitable);
                    if (!piece) {
                        stage_ = Stage::done;
                        co_return write_chunk({}, "stop");
                    }
                    splitter_.push(*piece, [this](DeltaKind kind, std::string_view text) {
                        types::StreamDelta delta;
                        (kind == DeltaKind::reasoning ? delta.reasoning_content : delta.content) = std::string(text);
                        ready_.push_back(write_chunk(std::move(delta), std::nullopt));
                    });
                }
                {
                    std::string event = std::move(ready_.front());
                    ready_.pop_front();
                    co_return event;
                }
            case Stage::done: stage_ = Stage::ended; co_return std::string("[DONE]");
            case Stage::ended: break;
        }
        co_return std::nullopt;
    }

private:
    enum class Stage { opening, pieces, done, ended };

    std::string write_chunk(types::StreamDelta delta, std::optional<std::string> finish_reason) {
        auto& choice = chunk_.choices.front();
        choice.delta = std::move(delta);
        choice.finish_reason = std::move(finish_reason);
        return types::to_json(chunk_);
    }

    PieceChannel::Receiver pieces_;
    ThinkingStreamSplitter splitter_;
    types::ChatCompletionChunk chunk_;  // id, created and model stay; the choice changes per chunk
    std::deque<std::string> ready_;     // the chunks of a piece not yet sent (at most two)
    Stage stage_ = Stage::opening;
};

using PipelineGuard = runtime::FifoMutex<tarnwick_core::inference::InferencePipeline>::Guard;

// On the pool thread, with the lock: a client that has gone does not stop the generation.
void run_generation(PipelineGuard guard, const GenerationJob& job, PieceChannel::Sender& pieces) {
    auto result =
        job.run(*guard, [&pieces](std::string_view piece) { (void)pieces.blocking_send(std::string(piece)); });
    if (!result) tarnwick::log::error(log_target, "Generation error: {}", result.error().message());
}

}  // namespace

boost::asio::awaitable<http::Response> handle_stream(std::shared_ptr<AppState> state, runtime::BlockingPool& pool,
                                                     QueuedJob queued, ReplyIdentity identity) {
    auto channel = PieceChannel::create(piece_channel_capacity);
    const bool enable_thinking = queued.job.params.enable_thinking;
    const auto loop = co_await boost::asio::this_coro::executor;
    auto& pipeline = state->pipeline;
    // Asked for here, before the answer, at the point where a plain request asks too; the grant
    // comes back on this loop, which only hands the generation to the pool.
    pipeline.async_lock(
        boost::asio::bind_executor(loop, [state = std::move(state), &pool, queued = std::move(queued),
                                          sender = std::move(channel.first)](PipelineGuard guard) mutable {
            queued.share.release();
            pool.spawn([state = std::move(state), job = std::move(queued.job), sender = std::move(sender),
                        guard = std::move(guard)]() mutable {
                // The lock goes before the sender: the stream ends only after the next generation may start.
                PieceChannel::Sender pieces = std::move(sender);
                run_generation(std::move(guard), job, pieces);
            });
        }));
    co_return http::Response::event_stream(
        std::make_unique<ChunkStream>(std::move(channel.second), std::move(identity), enable_thinking));
}

}  // namespace tarnwick_server::api
