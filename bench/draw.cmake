torvanel_add_bench(NAME bench_draw SOURCES draw_frame.cpp)
