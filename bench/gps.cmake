torvanel_add_bench(NAME bench_gps SOURCES gps_parse.cpp)
