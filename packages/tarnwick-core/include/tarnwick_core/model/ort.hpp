#pragma once
// Owning handles over the ONNX Runtime C API and the one rule that turns its failures into errors.

#include <tarnwick/error.hpp>

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnwick_core::model::ort {

// The API table of the loaded library; aborts the process if it cannot serve our headers' version.
const OrtApi& api();

// The process-wide environment, made on first use with the logger that forwards into our log
// under the target "ort".
tarnwick::Result<OrtEnv*> environment();

// The log target of ONNX Runtime's own messages.
inline constexpr std::string_view log_target = "ort";

namespace detail {
template <class T, void (*Release)(T*)>
struct Releaser {
    void operator()(T* handle) const noexcept { Release(handle); }
};
void release_status(OrtStatus* s) noexcept;
void release_value(OrtValue* v) noexcept;
void release_session(OrtSession* s) noexcept;
void release_session_options(OrtSessionOptions* o) noexcept;
void release_memory_info(OrtMemoryInfo* m) noexcept;
void release_type_info(OrtTypeInfo* t) noexcept;
void release_shape_info(OrtTensorTypeAndShapeInfo* t) noexcept;
}  // namespace detail

using Status = std::unique_ptr<OrtStatus, detail::Releaser<OrtStatus, detail::release_status>>;
using Value = std::unique_ptr<OrtValue, detail::Releaser<OrtValue, detail::release_value>>;
using SessionHandle = std::unique_ptr<OrtSession, detail::Releaser<OrtSession, detail::release_session>>;
using SessionOptions =
    std::unique_ptr<OrtSessionOptions, detail::Releaser<OrtSessionOptions, detail::release_session_options>>;
using MemoryInfo = std::unique_ptr<OrtMemoryInfo, detail::Releaser<OrtMemoryInfo, detail::release_memory_info>>;
using TypeInfo = std::unique_ptr<OrtTypeInfo, detail::Releaser<OrtTypeInfo, detail::release_type_info>>;
using ShapeInfo =
    std::unique_ptr<OrtTensorTypeAndShapeInfo, detail::Releaser<OrtTensorTypeAndShapeInfo, detail::release_shape_info>>;

// "GenericFailure", "NoSuchFile", ...
std::string_view error_code_name(OrtErrorCode code);

// Error { code: NoSuchFile, message: "...", ptr: 0x... }, and releases the status.
tarnwick::Error to_error(OrtStatus* status);
// An error of our binding layer, carried by a status of its own so it reads like any other.
tarnwick::Error make_error(OrtErrorCode code, std::string_view message);

// Success, or the status turned into an error.
inline tarnwick::Result<void> check(OrtStatus* status) {
    if (status == nullptr) return {};
    return to_error(status);
}

// Host memory the runtime reads tensors from.
tarnwick::Result<MemoryInfo> cpu_memory_info();

// A tensor over `data`, which must outlive it; the runtime neither copies nor frees the buffer.
tarnwick::Result<Value> tensor_over(const OrtMemoryInfo& memory, void* data, std::size_t bytes,
                                    std::span<const std::int64_t> shape, ONNXTensorElementDataType type);

template <class T>
constexpr ONNXTensorElementDataType element_type_of();
template <>
constexpr ONNXTensorElementDataType element_type_of<float>() {
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}
template <>
constexpr ONNXTensorElementDataType element_type_of<std::int64_t>() {
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}
template <>
constexpr ONNXTensorElementDataType element_type_of<bool>() {
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
}

template <class T>
tarnwick::Result<Value> tensor_over(const OrtMemoryInfo& memory, std::span<T> data,
                                    std::span<const std::int64_t> shape) {
    return tensor_over(memory, const_cast<std::remove_const_t<T>*>(data.data()), data.size_bytes(), shape,
                       element_type_of<std::remove_const_t<T>>());
}

// A float32 tensor's dimensions and its elements, which stay owned by the value.
struct FloatTensorView {
    std::vector<std::int64_t> shape;
    std::span<const float> data;
};

// Reads a value as float32; any other element type is refused with an InvalidArgument error.
tarnwick::Result<FloatTensorView> read_float_tensor(const OrtValue& value);

// A zero-filled host buffer owned alongside the tensor made over it.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using HostBuffer = std::unique_ptr<void, FreeDeleter>;

// A tensor and, when it was made over our own memory, the buffer under it (released after it).
struct OwnedTensor {
    HostBuffer buffer;
    Value value;
};

// A float32 tensor of `shape` over a fresh zeroed buffer; no buffer for a shape with no elements.
tarnwick::Result<OwnedTensor> zeros(const OrtMemoryInfo& memory, std::span<const std::int64_t> shape);

}  // namespace tarnwick_core::model::ort
