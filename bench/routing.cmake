# Whole routing runs on fixed pairs against Routino on the same pairs.
torvanel_add_bench(NAME bench_route SOURCES route_run.cpp route_check.cpp guide_check.cpp)
target_compile_definitions(bench_route PRIVATE TORVANEL_BINARY="$<TARGET_FILE:torvanel>")
add_dependencies(bench_route torvanel)
