# preprocess_image on a 1920 x 1080 photo-like image, beside Pillow's resize of the same image.
if(TARGET tarnwick_core AND TARGET tarnwick_image)
  add_executable(bench_preprocess_image ${CMAKE_CURRENT_LIST_DIR}/preprocess_image.cpp)
  target_link_libraries(bench_preprocess_image PRIVATE tarnwick_core tarnwick_image benchmark::benchmark)
  target_compile_definitions(bench_preprocess_image PRIVATE TARNWICK_PYTHON="${TARNWICK_PYTHON}")
endif()
