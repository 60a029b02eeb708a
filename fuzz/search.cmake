torvanel_add_fuzzer(NAME fuzz_search SOURCES fuzz_search.cpp)
torvanel_add_fuzzer(NAME fuzz_search_find SOURCES fuzz_search_find.cpp)
