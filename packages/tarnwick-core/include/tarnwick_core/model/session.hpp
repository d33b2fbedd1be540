#pragma once
// One ONNX Runtime session with the graph's declared inputs and outputs, read once at creation.

#include <tarnwick/error.hpp>
#include <tarnwick_core/model/ort.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick_core::model {

// A declared input or output: its name and, for a tensor, its element type.
struct GraphPort {
    std::string name;
    ONNXType kind = ONNX_TYPE_UNKNOWN;
    ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
};

class Session {
public:
    // Fails with NoSuchFile "File at `{path}` does not exist" before asking the runtime when
    // nothing is at `path`, and with "File at `{path}` cannot be opened: {reason}" when something
    // other than a regular file or a directory is there (a named pipe would block the runtime's
    // open); intra_op_threads is the only option set.
    static tarnwick::Result<Session> open(const std::filesystem::path& path, int intra_op_threads);

    const std::vector<GraphPort>& inputs() const { return inputs_; }
    const std::vector<GraphPort>& outputs() const { return outputs_; }
    std::optional<std::size_t> input_index(std::string_view name) const;
    std::optional<std::size_t> output_index(std::string_view name) const;

    // Runs with the given inputs, asking for every declared output; the result holds one value per
    // declared output, in declared order.
    tarnwick::Result<std::vector<ort::Value>> run(std::span<const char* const> input_names,
                                                  std::span<const OrtValue* const> inputs) const;

private:
    Session(ort::SessionHandle session, std::vector<GraphPort> inputs, std::vector<GraphPort> outputs);

    ort::SessionHandle session_;
    std::vector<GraphPort> inputs_;
    std::vector<GraphPort> outputs_;
    std::vector<const char*> output_names_;  // points into outputs_
};

}  // namespace tarnwick_core::model
