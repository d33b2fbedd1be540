#pragma once
// The reply of a chat completion as server-sent events: once the pipeline lock is granted, a
// generation task on the blocking pool feeds pieces through a bounded channel to the event
// stream, which turns each into chunks.

#include <tarnwick_server/api/app_state.hpp>
#include <tarnwick_server/api/completion_job.hpp>
#include <tarnwick_server/http/response.hpp>
#include <tarnwick_server/runtime/blocking_pool.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace tarnwick_server::api {

// Pieces the generation may run ahead of a slow client.
inline constexpr std::size_t piece_channel_capacity = 256;

// Asks for the pipeline lock before it answers, so requests keep their order; the wait occupies
// no thread. When the lock comes, the generation task decodes the image and generates on `pool`,
// and keeps the lock until the generation has ended, whether or not anybody still reads.
boost::asio::awaitable<http::Response> handle_stream(std::shared_ptr<AppState> state, runtime::BlockingPool& pool,
                                                     QueuedJob queued, ReplyIdentity identity);

}  // namespace tarnwick_server::api
