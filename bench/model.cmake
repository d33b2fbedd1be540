# Decoder-step benchmark on a generated decoder sized like a small real model.
add_executable(bench_decoder_step "${CMAKE_CURRENT_LIST_DIR}/decoder_step.cpp")
target_link_libraries(bench_decoder_step PRIVATE tarnwick_core benchmark::benchmark)
target_compile_definitions(bench_decoder_step PRIVATE
  TARNWICK_BENCH_MODEL_DIR="${TARNWICK_TEST_MODELS_DIR}/realistic"
  TARNWICK_TINY_MODEL_DIR="${TARNWICK_TEST_MODELS_DIR}/standard")
add_dependencies(bench_decoder_step tarnwick_bench_model tarnwick_test_models)
