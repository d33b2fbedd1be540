# Typed request reading against a generic JSON parse of the same bytes.
if(TARGET tarnwick_server_lib AND TARGET tarnwick_json)
  add_executable(json_request_bench ${CMAKE_CURRENT_LIST_DIR}/json_request.cpp)
  target_link_libraries(json_request_bench PRIVATE tarnwick_server_lib benchmark::benchmark)
endif()
