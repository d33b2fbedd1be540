// The ONNX Runtime the build found loads a graph, runs it and is the version we ship with.
#include <onnxruntime_c_api.h>

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace {

// The function table matches the header version the test was compiled against.
const OrtApi& api() { return *OrtGetApiBase()->GetApi(ORT_API_VERSION); }

// A null status means success. A non-null status belongs to the caller, so its message is copied
// before the status is released.
void check(OrtStatus* status) {
    if (status == nullptr) return;
    const std::string message = api().GetErrorMessage(status);
    api().ReleaseStatus(status);
    FAIL() << message;
}

TEST(OnnxRuntime, ReportsTheShippedVersion) {
    EXPECT_EQ(std::string_view(OrtGetApiBase()->GetVersionString()), "1.24.3");
}

TEST(OnnxRuntime, RunsAGeneratedGraph) {
    OrtEnv* env = nullptr;
    check(api().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "smoke", &env));
    OrtSessionOptions* options = nullptr;
    check(api().CreateSessionOptions(&options));
    OrtSession* session = nullptr;
    check(api().CreateSession(env, SMOKE_GRAPH, options, &session));

    OrtMemoryInfo* memory = nullptr;
    check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    // The tensor wraps this array without copying, so the array must outlive x. sizeof(input) is
    // 12 bytes for three floats.
    std::array<float, 3> input{0.0f, 1.5f, -4.0f};
    const std::array<int64_t, 1> shape{3};
    OrtValue* x = nullptr;
    check(api().CreateTensorWithDataAsOrtValue(memory, input.data(), sizeof(input), shape.data(), shape.size(),
                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &x));
    const char* input_names[] = {"x"};
    const char* output_names[] = {"y"};
    OrtValue* y = nullptr;
    // The names "x" and "y" must match the generated graph's input and output.
    check(api().Run(session, nullptr, input_names, &x, 1, output_names, 1, &y));
    float* out = nullptr;
    check(api().GetTensorMutableData(y, reinterpret_cast<void**>(&out)));
    // The expected values equal 2x+1 for each input: 0 gives 1, 1.5 gives 4, and -4 gives -7.
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 4.0f);
    EXPECT_FLOAT_EQ(out[2], -7.0f);

    // Objects are released in the reverse order of creation, with the environment last.
    api().ReleaseValue(y);
    api().ReleaseValue(x);
    api().ReleaseMemoryInfo(memory);
    api().ReleaseSession(session);
    api().ReleaseSessionOptions(options);
    api().ReleaseEnv(env);
}

}  // namespace
