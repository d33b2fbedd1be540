# The JSON package on its own records: typed reading from memory and from a stream, skipping,
# dynamic values and writing, beside a generic parse and dump of the same bytes.
add_executable(bench_json_records ${CMAKE_CURRENT_LIST_DIR}/json_records.cpp)
target_link_libraries(bench_json_records PRIVATE tarnwick_json benchmark::benchmark)
