# The tile readers: cell records, and opening a file with its header.
torvanel_add_fuzzer(NAME fuzz_tile_record SOURCES fuzz_tile_record.cpp)
torvanel_add_fuzzer(NAME fuzz_tile_header SOURCES fuzz_tile_header.cpp)
# Degrees from degrees, minutes and seconds text.
torvanel_add_fuzzer(NAME fuzz_text2geo SOURCES fuzz_text2geo.cpp)
# The reply scan and body writer of the tile download.
torvanel_add_fuzzer(NAME fuzz_webreply SOURCES fuzz_webreply.cpp)
# The rule file beside a tile (way speeds, turn restrictions).
torvanel_add_fuzzer(NAME fuzz_map_rules SOURCES fuzz_map_rules.cpp)
