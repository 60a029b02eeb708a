torvanel_add_test(NAME test_map_store LABEL map SOURCES
    map/test_map_object.cpp
    map/test_map_hash.cpp
    map/test_tile_format.cpp
    map/test_tile_file.cpp
    map/test_tile_crash.cpp
    map/test_map_cache.cpp
    map/test_tile_cmd.cpp
    map/test_store_failures.cpp)
torvanel_add_test(NAME test_map_webload LABEL map SOURCES
    map/test_webload.cpp)
torvanel_add_test(NAME test_fetch_cmd LABEL map SOURCES
    tools/test_fetch_cmd.cpp)
