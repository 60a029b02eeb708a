# The name index: rebuild against sort -f, lookup latency against a 2 KB read.
torvanel_add_bench(NAME bench_search SOURCES search_index.cpp)
# The importer against osmium cat of the same file.
torvanel_add_bench(NAME bench_import SOURCES import_osm.cpp)
target_compile_definitions(bench_import PRIVATE TORVANEL_BINARY="$<TARGET_FILE:torvanel>")
add_dependencies(bench_import torvanel)
