#pragma once
// The one state every handler shares: the pipeline behind its first-come-first-served lock, and
// the model name the API reports. Generic in the pipeline so routes can be run without a model.

#include <tarnwick_server/runtime/fifo_mutex.hpp>

#include <tarnwick_core/inference/pipeline.hpp>

#include <string>
#include <utility>

namespace tarnwick_server::api {

template <class Pipeline>
struct BasicAppState {
    BasicAppState(Pipeline loaded, std::string name) : pipeline(std::move(loaded)), model_name(std::move(name)) {}

    runtime::FifoMutex<Pipeline> pipeline;  // declared first, so dropped after the name
    std::string model_name;
};

using AppState = BasicAppState<tarnwick_core::inference::InferencePipeline>;

}  // namespace tarnwick_server::api
