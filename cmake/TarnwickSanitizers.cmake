# Sanitized and fuzzing builds. ONNX Runtime is not instrumented; only our own code is.
if(TARNWICK_SANITIZE STREQUAL "ON")
  set(TARNWICK_SANITIZE "address,undefined" CACHE STRING "" FORCE)
elseif(TARNWICK_SANITIZE STREQUAL "OFF")
  set(TARNWICK_SANITIZE "" CACHE STRING "" FORCE)
endif()

if(TARNWICK_SANITIZE)
  # Undefined behaviour ends the run, so a test cannot pass over it.
  add_compile_options(-fsanitize=${TARNWICK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # A report needs file and line only: full debug info of instrumented code doubles the compile time and
  # -O2 adds a sixth, which a two-core CI machine pays for every file; -O1 is what the sanitizers are
  # tuned for. The last -O and -g win over the build type's.
  add_compile_options(-O1 -g1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis sees the instrumentation: libstdc++'s regex compiler alone then gives dozens
    # of "may be used uninitialized" warnings that the plain build has not.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=${TARNWICK_SANITIZE})
  if(TARNWICK_SANITIZE MATCHES "undefined")
    # The vtable check misfires on Boost's and libstdc++'s objects built in static storage or
    # across an exception; it finds nothing in our own code that the other checks would not.
    add_compile_options(-fno-sanitize=vptr)
    add_link_options(-fno-sanitize=vptr)
  endif()
endif()

if(TARNWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARNWICK_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  set_property(GLOBAL PROPERTY TARNWICK_FUZZERS "")
endif()

# tarnwick_add_fuzzer(NAME name SOURCES ... LIBS ... [SEEDS dir]): a libFuzzer executable, listed in
# fuzzers.txt of the build folder (name, binary, seed folder) for scripts/run_fuzzers.
function(tarnwick_add_fuzzer)
  if(NOT TARNWICK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  # `fuzzers` builds them alone: clang 14 cannot build the server's coroutines with sanitizers.
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${F_NAME})
  # OPTIONS: libFuzzer flags of this target alone, passed by scripts/run_fuzzers.
  list(JOIN F_OPTIONS " " options)
  set_property(GLOBAL APPEND PROPERTY TARNWICK_FUZZERS "${F_NAME}\t$<TARGET_FILE:${F_NAME}>\t${F_SEEDS}\t${options}")
endfunction()

# Called once every package has been added.
function(tarnwick_write_fuzzer_list)
  if(NOT TARNWICK_FUZZ)
    return()
  endif()
  get_property(fuzzers GLOBAL PROPERTY TARNWICK_FUZZERS)
  list(JOIN fuzzers "\n" lines)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzzers.txt" CONTENT "${lines}\n")
endfunction()
