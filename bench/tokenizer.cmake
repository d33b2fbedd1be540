# Encoding throughput and load time of the tokenizer beside the reference library.
add_executable(bench_tokenizer_encode ${CMAKE_CURRENT_LIST_DIR}/tokenizer_encode.cpp)
target_link_libraries(bench_tokenizer_encode PRIVATE tarnwick_tokenizer tarnwick_tokenizer_test_support
                                                   nlohmann_json::nlohmann_json)
target_compile_definitions(bench_tokenizer_encode PRIVATE
  TARNWICK_QWEN3_TOKENIZER_DIR="${TARNWICK_QWEN3_TOKENIZER_DIR}"
  TARNWICK_TOKENIZER_REFERENCE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tokenizer_reference.cjs")

# Time and peak memory of one 64 MiB prompt: one long word, and ordinary text.
add_executable(bench_tokenizer_large_prompt ${CMAKE_CURRENT_LIST_DIR}/tokenizer_large_prompt.cpp)
target_link_libraries(bench_tokenizer_large_prompt PRIVATE tarnwick_tokenizer tarnwick_tokenizer_test_support)
target_compile_definitions(bench_tokenizer_large_prompt PRIVATE
  TARNWICK_QWEN3_TOKENIZER_DIR="${TARNWICK_QWEN3_TOKENIZER_DIR}")
