# preprocess_image on a 1920 x 1080 photo-like image, beside Pillow's resize of the same image.
add_executable(bench_preprocess_image ${CMAKE_CURRENT_LIST_DIR}/preprocess_image.cpp)
target_link_libraries(bench_preprocess_image PRIVATE tarnwick_core tarnwick_image benchmark::benchmark)
target_compile_definitions(bench_preprocess_image PRIVATE TARNWICK_PYTHON="${TARNWICK_PYTHON}")

# Decoding per format (ours, and stb for the formats it decoded before), beside Pillow's decode of
# the same files in the same run (image_decode_pillow.py writes the files and times Pillow).
add_executable(bench_image_decode ${CMAKE_CURRENT_LIST_DIR}/image_decode.cpp)
target_link_libraries(bench_image_decode PRIVATE tarnwick_image PkgConfig::STB benchmark::benchmark)
target_compile_definitions(bench_image_decode PRIVATE TARNWICK_PYTHON="${TARNWICK_PYTHON}"
                           TARNWICK_PILLOW_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/image_decode_pillow.py")
