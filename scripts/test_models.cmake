# Synthetic model directories made by scripts/make_test_model.py into <build>/test-models/<variant>.
set(TARNWICK_TEST_MODELS_DIR "${CMAKE_BINARY_DIR}/test-models")
include_guard(GLOBAL)

# tarnwick_test_model(VARIANT OUT_VAR [WITH_TOKENIZER]): adds the command that writes one variant;
# OUT_VAR receives the file that marks it complete (its config.json). WITH_TOKENIZER copies the real
# Qwen3 tokenizer in, making a complete model directory for the pipeline and the demo.
function(tarnwick_test_model variant out_var)
  set(dir "${TARNWICK_TEST_MODELS_DIR}/${variant}")
  set(script "${PROJECT_SOURCE_DIR}/scripts/make_test_model.py")
  set(extra)
  set(depends "${script}")
  if("WITH_TOKENIZER" IN_LIST ARGN)
    set(extra --tokenizer "${TARNWICK_QWEN3_TOKENIZER_DIR}")
    list(APPEND depends "${TARNWICK_QWEN3_TOKENIZER_DIR}/tokenizer.json")
  endif()
  add_custom_command(
    OUTPUT "${dir}/config.json"
    COMMAND "${TARNWICK_PYTHON}" "${script}" "${dir}" --variant "${variant}" ${extra}
    DEPENDS ${depends}
    COMMENT "Writing the ${variant} test model"
    VERBATIM)
  set(${out_var} "${dir}/config.json" PARENT_SCOPE)
endfunction()

set(_tarnwick_test_model_files)
foreach(variant IN ITEMS standard no-vision)
  tarnwick_test_model(${variant} _file WITH_TOKENIZER)
  list(APPEND _tarnwick_test_model_files "${_file}")
endforeach()
foreach(variant IN ITEMS present-key-values dual-present no-use-cache-branch float16-logits no-logits)
  tarnwick_test_model(${variant} _file)
  list(APPEND _tarnwick_test_model_files "${_file}")
endforeach()
# Scripted replies, written in the ids of the real Qwen3 tokenizer.
tarnwick_test_model(scripted _file WITH_TOKENIZER)
list(APPEND _tarnwick_test_model_files "${_file}")
add_custom_target(tarnwick_test_models ALL DEPENDS ${_tarnwick_test_model_files})
