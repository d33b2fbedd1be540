# Time to the first streamed token and tokens per second through the server's HTTP event stream,
# beside generate() in-process, on the realistic generated decoder.
add_executable(bench_server_stream "${CMAKE_CURRENT_LIST_DIR}/server_stream.cpp")
target_link_libraries(bench_server_stream PRIVATE tarnwick_core)
target_compile_definitions(bench_server_stream PRIVATE
  TARNWICK_BENCH_MODEL_DIR="${TARNWICK_TEST_MODELS_DIR}/realistic"
  TARNWICK_QWEN3_TOKENIZER_DIR="${TARNWICK_QWEN3_TOKENIZER_DIR}"
  TARNWICK_SERVER_BINARY="$<TARGET_FILE:tarnwick-server>")
add_dependencies(bench_server_stream tarnwick_bench_model tarnwick-server)

# Typed reading of a realistic chat-completion body, beside a generic JSON parse of the same bytes.
add_executable(bench_server_request ${CMAKE_CURRENT_LIST_DIR}/server_request.cpp)
target_link_libraries(bench_server_request PRIVATE tarnwick_server_lib benchmark::benchmark)
