# Encoding throughput and load time of the tokenizer beside the reference library.
if(TARGET tarnwick_tokenizer)
  find_program(TARNWICK_NODE NAMES node nodejs)
  add_executable(tokenizer_encode ${CMAKE_CURRENT_LIST_DIR}/tokenizer_encode.cpp)
  target_link_libraries(tokenizer_encode PRIVATE tarnwick_tokenizer nlohmann_json::nlohmann_json)
  target_compile_definitions(tokenizer_encode PRIVATE
    TARNWICK_QWEN3_TOKENIZER_DIR="${TARNWICK_QWEN3_TOKENIZER_DIR}"
    TARNWICK_TOKENIZER_CORPUS="${CMAKE_SOURCE_DIR}/packages/tokenizer/tests/fixtures/corpus.json"
    TARNWICK_TOKENIZER_REFERENCE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tokenizer_reference.cjs"
    TARNWICK_ORACLES_DIR="${TARNWICK_CACHE}/oracles"
    TARNWICK_NODE="${TARNWICK_NODE}")
endif()
