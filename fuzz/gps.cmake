torvanel_add_fuzzer(NAME fuzz_gps_line SOURCES fuzz_gps_line.cpp)
torvanel_add_fuzzer(NAME fuzz_gps_loop SOURCES fuzz_gps_loop.cpp)
# The GPX writer's texts and numbers.
torvanel_add_fuzzer(NAME fuzz_gpx SOURCES fuzz_gpx.cpp)
torvanel_add_fuzzer(NAME fuzz_gps_device SOURCES fuzz_gps_device.cpp)
torvanel_add_fuzzer(NAME fuzz_gps_detect SOURCES fuzz_gps_detect.cpp)
