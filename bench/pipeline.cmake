# Generation through the pipeline beside the bare decode loop, and prompt preparation.
add_executable(bench_pipeline "${CMAKE_CURRENT_LIST_DIR}/pipeline_generate.cpp")
target_link_libraries(bench_pipeline PRIVATE tarnwick_core benchmark::benchmark)
target_compile_definitions(bench_pipeline PRIVATE
  TARNWICK_BENCH_MODEL_DIR="${TARNWICK_TEST_MODELS_DIR}/realistic"
  TARNWICK_QWEN3_TOKENIZER_DIR="${TARNWICK_QWEN3_TOKENIZER_DIR}")
add_dependencies(bench_pipeline tarnwick_bench_model)
