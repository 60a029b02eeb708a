# Cell record writing and reading against memcpy, and the cost of a cache hit.
torvanel_add_bench(NAME bench_map_record SOURCES map_record.cpp)
target_compile_definitions(bench_map_record PRIVATE TORVANEL_BINARY="$<TARGET_FILE:torvanel>")
# The tile download from nginx on loopback against curl writing the same file.
torvanel_add_bench(NAME bench_map_download SOURCES map_download.cpp)
