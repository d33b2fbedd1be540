# Test helpers shared by every package.
if(TARNWICK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Fixtures made by scripts/setup and by the build, handed to tests as compile definitions.
set(TARNWICK_QWEN3_TOKENIZER_DIR "${TARNWICK_CACHE}/tokenizer-qwen3-3.7.2"
    CACHE PATH "Folder with the real Qwen3 tokenizer.json and tokenizer_config.json")
find_program(TARNWICK_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# A sanitized run keeps ONNX Runtime's own reports out; child processes inherit the settings.
set(TARNWICK_TEST_ENVIRONMENT "")
if(TARNWICK_SANITIZE)
  set(TARNWICK_TEST_ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizers/lsan.supp"
      "UBSAN_OPTIONS=print_stacktrace=1")
endif()

# tarnwick_add_gtest(NAME name SOURCES ... LIBS ...): one GoogleTest binary registered with CTest.
function(tarnwick_add_gtest)
  if(NOT TARNWICK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    TARNWICK_QWEN3_TOKENIZER_DIR="${TARNWICK_QWEN3_TOKENIZER_DIR}"
    TARNWICK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TARNWICK_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TARNWICK_PYTHON="${TARNWICK_PYTHON}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${TARNWICK_TEST_ENVIRONMENT}")
endfunction()
