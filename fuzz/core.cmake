torvanel_add_fuzzer(NAME fuzz_config SOURCES fuzz_config.cpp)
