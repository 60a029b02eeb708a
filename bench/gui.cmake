torvanel_add_bench(NAME bench_gui SOURCES gui_frame.cpp)
