/*
 * Opens an ONNX Runtime model file as a Session and runs it. open builds session options with a
 * thread count and rejects a path that is missing or that tarnwick::open_regular_file cannot open.
 * It then creates the runtime session and reads the graph's input and output ports through
 * read_ports: name, ONNX kind and, for tensors, element type. The Session keeps those port lists
 * and a parallel array of output-name pointers. run requests every graph output in that order, and
 * input_index/output_index map a name to its place in those lists.
 */
#include <tarnwick_core/model/session.hpp>

#include <tarnwick/file.hpp>

#include <fmt/format.h>

#include <system_error>

namespace tarnwick_core::model {

namespace {

using PortCount = OrtStatus* (*)(const OrtSession*, std::size_t*);
using PortName = OrtStatus* (*)(const OrtSession*, std::size_t, OrtAllocator*, char**);
using PortType = OrtStatus* (*)(const OrtSession*, std::size_t, OrtTypeInfo**);

// Reads one side of the graph. The three callbacks choose inputs or outputs, so both sides share
// this loop. Ports come back in the runtime's index order, so port i of the result is index i for
// Run. The first failing runtime call ends the read with that call's error.
tarnwick::Result<std::vector<GraphPort>> read_ports(const OrtSession* session, PortCount count_of, PortName name_of,
                                                    PortType type_of) {
    const OrtApi& api = ort::api();
    OrtAllocator* allocator = nullptr;
    TARNWICK_TRY_VOID(ort::check(api.GetAllocatorWithDefaultOptions(&allocator)));
    std::size_t count = 0;
    TARNWICK_TRY_VOID(ort::check(count_of(session, &count)));
    std::vector<GraphPort> ports(count);
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        TARNWICK_TRY_VOID(ort::check(name_of(session, i, allocator, &name)));
        // The name is copied into the std::string before AllocatorFree runs. Freeing first would
        // leave the copy reading released memory.
        ports[i].name = name;
        TARNWICK_TRY_VOID(ort::check(api.AllocatorFree(allocator, name)));

        OrtTypeInfo* raw_type = nullptr;
        TARNWICK_TRY_VOID(ort::check(type_of(session, i, &raw_type)));
        ort::TypeInfo type(raw_type);
        TARNWICK_TRY_VOID(ort::check(api.GetOnnxTypeFromTypeInfo(type.get(), &ports[i].kind)));
        // Only tensor ports get an element type. For any other kind, element_type keeps whatever
        // the default-constructed GraphPort holds.
        if (ports[i].kind == ONNX_TYPE_TENSOR) {
            const OrtTensorTypeAndShapeInfo* tensor = nullptr;
            TARNWICK_TRY_VOID(ort::check(api.CastTypeInfoToTensorInfo(type.get(), &tensor)));
            TARNWICK_TRY_VOID(ort::check(api.GetTensorElementType(tensor, &ports[i].element_type)));
        }
    }
    return ports;
}

// Linear scan that returns the first port with an exactly equal name. With duplicate names the
// earlier index wins, and an unknown name gives nullopt.
std::optional<std::size_t> find_port(const std::vector<GraphPort>& ports, std::string_view name) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].name == name) return i;
    }
    return std::nullopt;
}

}  // namespace

// output_names_ stores pointers into the strings owned by outputs_. outputs_ must therefore stay
// unmodified after construction, or Run would read dangling names.
Session::Session(ort::SessionHandle session, std::vector<GraphPort> inputs, std::vector<GraphPort> outputs)
    : session_(std::move(session)), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {
    output_names_.reserve(outputs_.size());
    for (const GraphPort& port : outputs_) output_names_.push_back(port.name.c_str());
}

// The file checks run after the environment is obtained but before CreateSession. A missing or
// unopenable path is reported as ORT_NO_SUCHFILE with the path in the message.
tarnwick::Result<Session> Session::open(const std::filesystem::path& path, int intra_op_threads) {
    const OrtApi& api = ort::api();
    OrtSessionOptions* raw_options = nullptr;
    TARNWICK_TRY_VOID(ort::check(api.CreateSessionOptions(&raw_options)));
    ort::SessionOptions options(raw_options);
    TARNWICK_TRY_VOID(ort::check(api.SetIntraOpNumThreads(options.get(), intra_op_threads)));

    TARNWICK_TRY(OrtEnv * env, ort::environment());
    // The error code is ignored deliberately. A failed stat yields a status for which exists() is
    // false, so any stat failure is reported as a missing file.
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(path, ignored);
    if (!std::filesystem::exists(status)) {
        return ort::make_error(ORT_NO_SUCHFILE, fmt::format("File at `{}` does not exist", path.native()));
    }
    // The runtime opens the path blocking: a named pipe there would stall start-up for ever. A
    // directory is left to the runtime, which refuses it with its own error.
    if (!std::filesystem::is_directory(status)) {
        if (auto file = tarnwick::open_regular_file(path); !file) {
            return ort::make_error(ORT_NO_SUCHFILE, fmt::format("File at `{}` cannot be opened: {}",
                                                                path.native(), file.error().message()));
        }
    }
    OrtSession* raw_session = nullptr;
    TARNWICK_TRY_VOID(ort::check(api.CreateSession(env, path.c_str(), options.get(), &raw_session)));
    ort::SessionHandle session(raw_session);

    // Inputs are read before outputs. A failure in either returns its error, and the freshly
    // created session is handed to its handle before that return.
    TARNWICK_TRY(auto inputs, read_ports(session.get(), api.SessionGetInputCount, api.SessionGetInputName,
                                         api.SessionGetInputTypeInfo));
    TARNWICK_TRY(auto outputs, read_ports(session.get(), api.SessionGetOutputCount, api.SessionGetOutputName,
                                          api.SessionGetOutputTypeInfo));
    return Session(std::move(session), std::move(inputs), std::move(outputs));
}

std::optional<std::size_t> Session::input_index(std::string_view name) const { return find_port(inputs_, name); }

std::optional<std::size_t> Session::output_index(std::string_view name) const { return find_port(outputs_, name); }

// input_names and inputs are paired by position, and only inputs.size() is passed as the count, so
// input_names must hold at least that many names. The result holds one value per graph output, in
// outputs_ order.
tarnwick::Result<std::vector<ort::Value>> Session::run(std::span<const char* const> input_names,
                                                       std::span<const OrtValue* const> inputs) const {
    std::vector<OrtValue*> raw(output_names_.size(), nullptr);
    OrtStatus* status = ort::api().Run(session_.get(), nullptr, input_names.data(), inputs.data(), inputs.size(),
                                       output_names_.data(), output_names_.size(), raw.data());
    std::vector<ort::Value> outputs;
    outputs.reserve(raw.size());
    // Every slot is wrapped before the status is checked. Whatever the runtime filled is then held
    // in an ort::Value even when check returns the error.
    for (OrtValue* value : raw) outputs.emplace_back(value);
    TARNWICK_TRY_VOID(ort::check(status));
    return outputs;
}

}  // namespace tarnwick_core::model
