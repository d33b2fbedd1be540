# Generation through the pipeline beside the bare decode loop, and prompt preparation.
if(NOT TARGET tarnwick_bench_model)
  include("${PROJECT_SOURCE_DIR}/scripts/test_models.cmake")
  tarnwick_test_model(realistic _tarnwick_realistic_model)
  add_custom_target(tarnwick_bench_model DEPENDS "${_tarnwick_realistic_model}")
endif()
add_executable(bench_pipeline "${CMAKE_CURRENT_LIST_DIR}/pipeline_generate.cpp")
target_link_libraries(bench_pipeline PRIVATE tarnwick_core benchmark::benchmark)
target_compile_definitions(bench_pipeline PRIVATE
  TARNWICK_BENCH_MODEL_DIR="${TARNWICK_TEST_MODELS_DIR}/realistic"
  TARNWICK_QWEN3_TOKENIZER_DIR="${TARNWICK_QWEN3_TOKENIZER_DIR}")
add_dependencies(bench_pipeline tarnwick_bench_model)
