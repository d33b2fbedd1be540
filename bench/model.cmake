# Decoder-step benchmark on a generated decoder sized like a small real model.
include("${PROJECT_SOURCE_DIR}/scripts/test_models.cmake")
tarnwick_test_model(realistic _tarnwick_realistic_model)
add_custom_target(tarnwick_bench_model DEPENDS "${_tarnwick_realistic_model}")

add_executable(bench_decoder_step "${CMAKE_CURRENT_LIST_DIR}/decoder_step.cpp")
target_link_libraries(bench_decoder_step PRIVATE tarnwick_core benchmark::benchmark)
target_compile_definitions(bench_decoder_step PRIVATE
  TARNWICK_BENCH_MODEL_DIR="${TARNWICK_TEST_MODELS_DIR}/realistic"
  TARNWICK_TINY_MODEL_DIR="${TARNWICK_TEST_MODELS_DIR}/standard")
add_dependencies(bench_decoder_step tarnwick_bench_model)
if(TARGET tarnwick_test_models)
  add_dependencies(bench_decoder_step tarnwick_test_models)
endif()
