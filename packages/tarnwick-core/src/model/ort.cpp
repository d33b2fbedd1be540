/*
 * Wraps the ONNX Runtime C API for the model code. api() fetches the function table once, and
 * every other call goes through it. The detail functions release each handle type, environment()
 * makes one process-wide OrtEnv whose log lines go to tarnwick's log, and to_error and make_error
 * turn OrtStatus objects into tarnwick::Error text. The tensor helpers wrap caller memory as an
 * OrtValue, read a float tensor's shape and data in place, and allocate zero-filled float tensors.
 */
#include <tarnwick_core/model/ort.hpp>

#include <tarnwick/log.hpp>
#include <tarnwick/quote.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace tarnwick_core::model::ort {

const OrtApi& api() {
    // A function-local static is initialised once, even under concurrent first calls. A library
    // that cannot serve the compiled API version ends the process, as no later call could work.
    static const OrtApi* const table = [] {
        const OrtApi* found = OrtGetApiBase()->GetApi(ORT_API_VERSION);
        if (found == nullptr) {
            std::fprintf(stderr, "ONNX Runtime %s cannot serve API version %d\n", OrtGetApiBase()->GetVersionString(),
                         ORT_API_VERSION);
            std::abort();
        }
        return found;
    }();
    return *table;
}

namespace detail {
void release_status(OrtStatus* s) noexcept { api().ReleaseStatus(s); }
void release_value(OrtValue* v) noexcept { api().ReleaseValue(v); }
void release_session(OrtSession* s) noexcept { api().ReleaseSession(s); }
void release_session_options(OrtSessionOptions* o) noexcept { api().ReleaseSessionOptions(o); }
void release_memory_info(OrtMemoryInfo* m) noexcept { api().ReleaseMemoryInfo(m); }
void release_type_info(OrtTypeInfo* t) noexcept { api().ReleaseTypeInfo(t); }
void release_shape_info(OrtTensorTypeAndShapeInfo* t) noexcept { api().ReleaseTensorTypeAndShapeInfo(t); }
}  // namespace detail

namespace {

// Severities map onto tarnwick levels; FATAL and any unlisted severity log at error, with FATAL
// also getting a "(FATAL): " prefix. A null message becomes empty, and the enabled check comes
// first so filtered messages are never formatted.
void forward_log(void*, OrtLoggingLevel severity, const char*, const char*, const char*, const char* raw_message) {
    const std::string_view message = raw_message ? raw_message : "";
    using tarnwick::log::Level;
    Level level = Level::error;
    bool fatal = false;
    switch (severity) {
        case ORT_LOGGING_LEVEL_VERBOSE: level = Level::trace; break;
        case ORT_LOGGING_LEVEL_INFO: level = Level::info; break;
        case ORT_LOGGING_LEVEL_WARNING: level = Level::warn; break;
        case ORT_LOGGING_LEVEL_ERROR: level = Level::error; break;
        case ORT_LOGGING_LEVEL_FATAL: fatal = true; break;
    }
    if (!tarnwick::log::enabled(level, log_target)) return;
    if (fatal) {
        tarnwick::log::write(level, log_target, fmt::format("(FATAL): {}", message));
    } else {
        tarnwick::log::write(level, log_target, message);
    }
}

}  // namespace

tarnwick::Result<OrtEnv*> environment() {
    // Made once and kept for the life of the process; sessions may outlive any other owner.
    struct Made {
        OrtEnv* env = nullptr;
        std::optional<tarnwick::Error> error;
    };
    // The logger is registered at VERBOSE so all filtering happens in forward_log. A failed
    // creation is cached too: it is not retried, and every call returns the same error.
    static const Made made = [] {
        Made m;
        OrtStatus* status =
            api().CreateEnvWithCustomLogger(forward_log, nullptr, ORT_LOGGING_LEVEL_VERBOSE, "tarnwick", &m.env);
        if (status != nullptr) m.error = to_error(status);
        return m;
    }();
    if (made.error) return *made.error;
    return made.env;
}

// Casting to int lets the switch list codes the enum may not declare; any unknown code reads as
// "GenericFailure".
std::string_view error_code_name(OrtErrorCode code) {
    switch (static_cast<int>(code)) {
        case 0: return "Ok";
        case 1: return "GenericFailure";
        case 2: return "InvalidArgument";
        case 3: return "NoSuchFile";
        case 4: return "NoModel";
        case 5: return "EngineError";
        case 6: return "RuntimeException";
        case 7: return "InvalidProtobuf";
        case 8: return "ModelLoaded";
        case 9: return "NotImplemented";
        case 10: return "InvalidGraph";
        case 11: return "ExecutionProviderFailure";
        // Codes newer than our headers, as the 1.24 library may report them.
        case 12: return "ModelLoadCanceled";
        case 13: return "ModelRequiresCompilation";
        case 14: return "NotFound";
        default: return "GenericFailure";
    }
}

// The message and code are read from raw while `status` still holds it in this scope. The text has
// the form Error { code: <name>, message: <quoted message>, ptr: <address> }.
tarnwick::Error to_error(OrtStatus* raw) {
    Status status(raw);
    const char* message = api().GetErrorMessage(raw);
    return tarnwick::Error(fmt::format("Error {{ code: {}, message: {}, ptr: {} }}",
                                       error_code_name(api().GetErrorCode(raw)),
                                       tarnwick::debug_quote(message ? message : ""), static_cast<const void*>(raw)));
}

// The view is copied into a std::string because CreateStatus needs a null-terminated message; the
// new status then goes through to_error like any runtime status.
tarnwick::Error make_error(OrtErrorCode code, std::string_view message) {
    std::string text(message);
    return to_error(api().CreateStatus(code, text.c_str()));
}

tarnwick::Result<MemoryInfo> cpu_memory_info() {
    OrtMemoryInfo* raw = nullptr;
    TARNWICK_TRY_VOID(check(api().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &raw)));
    return MemoryInfo(raw);
}

// The tensor uses the caller's buffer without copying it, so `data` must stay alive and in place
// for as long as the Value is used.
tarnwick::Result<Value> tensor_over(const OrtMemoryInfo& memory, void* data, std::size_t bytes,
                                    std::span<const std::int64_t> shape, ONNXTensorElementDataType type) {
    OrtValue* raw = nullptr;
    TARNWICK_TRY_VOID(
        check(api().CreateTensorWithDataAsOrtValue(&memory, data, bytes, shape.data(), shape.size(), type, &raw)));
    return Value(raw);
}

namespace {

std::string_view element_type_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "f32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "u8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "i8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "u16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "i16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "i32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "i64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "String";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "f16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "f64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "u32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "u64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bf16";
        default: return "an unsupported element type";
    }
}

}  // namespace

// The view points into the tensor's own memory and holds only while `value` lives. Non-float
// tensors are refused with their element type named, such as Tensor<i64>.
tarnwick::Result<FloatTensorView> read_float_tensor(const OrtValue& value) {
    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    TARNWICK_TRY_VOID(check(api().GetTensorTypeAndShape(&value, &raw_info)));
    ShapeInfo info(raw_info);
    ONNXTensorElementDataType type{};
    TARNWICK_TRY_VOID(check(api().GetTensorElementType(info.get(), &type)));
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return make_error(ORT_INVALID_ARGUMENT,
                          fmt::format("Cannot extract Tensor<f32> from Tensor<{}>", element_type_name(type)));
    }
    std::size_t rank = 0;
    TARNWICK_TRY_VOID(check(api().GetDimensionsCount(info.get(), &rank)));
    FloatTensorView view;
    view.shape.resize(rank);
    TARNWICK_TRY_VOID(check(api().GetDimensions(info.get(), view.shape.data(), rank)));
    std::size_t count = 0;
    TARNWICK_TRY_VOID(check(api().GetTensorShapeElementCount(info.get(), &count)));
    void* data = nullptr;
    // GetTensorMutableData takes a non-const value; the data is only exposed as a const span.
    TARNWICK_TRY_VOID(check(api().GetTensorMutableData(const_cast<OrtValue*>(&value), &data)));
    view.data = std::span<const float>(static_cast<const float*>(data), count);
    return view;
}

// Negative dimensions are refused, and the element count must stay below the point where count *
// sizeof(float) would wrap. A shape with a zero dimension, such as 2x0x4, allocates nothing and
// builds a tensor over a null buffer of 0 bytes.
tarnwick::Result<OwnedTensor> zeros(const OrtMemoryInfo& memory, std::span<const std::int64_t> shape) {
    std::size_t count = 1;
    for (std::int64_t dim : shape) {
        if (dim < 0 || __builtin_mul_overflow(count, static_cast<std::size_t>(dim), &count) ||
            count > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
            return make_error(ORT_INVALID_ARGUMENT, fmt::format("Tensor shape {} is too large", fmt::join(shape, "x")));
        }
    }
    OwnedTensor tensor;
    if (count != 0) {
        // calloc supplies the zero fill.
        tensor.buffer.reset(std::calloc(count, sizeof(float)));
        if (!tensor.buffer) {
            return make_error(ORT_RUNTIME_EXCEPTION, fmt::format("Out of memory for a tensor of {} floats", count));
        }
    }
    TARNWICK_TRY(tensor.value, tensor_over(memory, tensor.buffer.get(), count * sizeof(float), shape,
                                           ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    return tensor;
}

}  // namespace tarnwick_core::model::ort
