# The OpenStreetMap importer: its input through the whole import, and its
# geometry steps on coordinates made from the bytes.
torvanel_add_fuzzer(NAME fuzz_import SOURCES fuzz_import.cpp)
target_link_libraries(fuzz_import PRIVATE torvanel_tools)
