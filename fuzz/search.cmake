torvanel_add_fuzzer(NAME fuzz_search SOURCES fuzz_search.cpp)
