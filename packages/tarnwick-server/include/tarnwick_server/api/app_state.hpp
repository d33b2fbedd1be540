#pragma once
// The one state every handler shares: the pipeline behind its first-come-first-served lock, the
// memory its waiting requests may hold, and the model name the API reports. Generic in the
// pipeline so routes can be run without a model.

#include <tarnwick_server/runtime/byte_budget.hpp>
#include <tarnwick_server/runtime/fifo_mutex.hpp>

#include <tarnwick_core/inference/pipeline.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace tarnwick_server::api {

// What the records of all requests waiting for the pipeline may hold together; a request that
// would pass it is turned away rather than queued.
inline constexpr std::size_t waiting_requests_budget = std::size_t(1) << 30;

template <class Pipeline>
struct BasicAppState {
    BasicAppState(Pipeline loaded, std::string name, std::size_t waiting_budget = waiting_requests_budget)
        : pipeline(std::move(loaded)), waiting_requests(waiting_budget), model_name(std::move(name)) {}

    runtime::FifoMutex<Pipeline> pipeline;  // declared first, so dropped after the name
    runtime::ByteBudget waiting_requests;   // shared by the requests queued on `pipeline`
    std::string model_name;
};

using AppState = BasicAppState<tarnwick_core::inference::InferencePipeline>;

}  // namespace tarnwick_server::api
