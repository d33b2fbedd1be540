# Chat template rendering, beside Python's jinja2 on the same template and context.
add_executable(bench_chat_template_render ${CMAKE_CURRENT_LIST_DIR}/chat_template_render.cpp)
target_link_libraries(bench_chat_template_render PRIVATE tarnwick_core tarnwick_jinja_test_support benchmark::benchmark)
target_compile_definitions(bench_chat_template_render PRIVATE
  TARNWICK_JINJA2_BENCH_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/jinja2_render.py")
