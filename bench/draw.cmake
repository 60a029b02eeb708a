torvanel_add_bench(NAME bench_draw SOURCES draw_frame.cpp)
torvanel_add_bench(NAME hashes SOURCES /tmp/proto/hashes.cpp)
torvanel_add_bench(NAME memprobe SOURCES /tmp/proto/mem.cpp)
