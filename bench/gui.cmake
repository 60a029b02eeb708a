torvanel_add_bench(NAME bench_gui SOURCES gui_frame.cpp)

# The reference of bench/window_idle.sh's memory figure: an SDL window alone.
add_executable(bench_window_ref window_ref.cpp)
target_link_libraries(bench_window_ref PRIVATE PkgConfig::SDL2)
