torvanel_add_test(NAME test_map_store SOURCES
    test_map_coord.cpp
    test_map_object.cpp
    test_map_hash.cpp
    test_tile_format.cpp
    test_tile_file.cpp
    test_tile_crash.cpp
    test_map_cache.cpp
    test_store_failures.cpp)
torvanel_add_test(NAME test_map_webload SOURCES test_webload.cpp)
