# Synthetic model directories made by scripts/make_test_model.py into <build>/test-models/<variant>.
set(TARNWICK_TEST_MODELS_DIR "${CMAKE_BINARY_DIR}/test-models")
include_guard(GLOBAL)

# tarnwick_test_model(VARIANT OUT_VAR): adds the command that writes one variant; OUT_VAR receives
# the file that marks it complete (its config.json).
function(tarnwick_test_model variant out_var)
  set(dir "${TARNWICK_TEST_MODELS_DIR}/${variant}")
  set(script "${PROJECT_SOURCE_DIR}/scripts/make_test_model.py")
  add_custom_command(
    OUTPUT "${dir}/config.json"
    COMMAND "${TARNWICK_PYTHON}" "${script}" "${dir}" --variant "${variant}"
    DEPENDS "${script}"
    COMMENT "Writing the ${variant} test model"
    VERBATIM)
  set(${out_var} "${dir}/config.json" PARENT_SCOPE)
endfunction()

set(_tarnwick_test_model_files)
foreach(variant IN ITEMS standard present-key-values dual-present no-use-cache-branch no-vision
                         float16-logits no-logits)
  tarnwick_test_model(${variant} _file)
  list(APPEND _tarnwick_test_model_files "${_file}")
endforeach()
# Scripted replies are written in the ids of the real Qwen3 tokenizer.
set(_tarnwick_scripted_dir "${TARNWICK_TEST_MODELS_DIR}/scripted")
add_custom_command(
  OUTPUT "${_tarnwick_scripted_dir}/config.json"
  COMMAND "${TARNWICK_PYTHON}" "${PROJECT_SOURCE_DIR}/scripts/make_test_model.py" "${_tarnwick_scripted_dir}"
          --variant scripted --tokenizer "${TARNWICK_QWEN3_TOKENIZER_DIR}/tokenizer.json"
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/make_test_model.py"
  COMMENT "Writing the scripted test model"
  VERBATIM)
list(APPEND _tarnwick_test_model_files "${_tarnwick_scripted_dir}/config.json")
add_custom_target(tarnwick_test_models ALL DEPENDS ${_tarnwick_test_model_files})
