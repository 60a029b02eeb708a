torvanel_add_test(NAME test_core LABEL core SOURCES
    core/test_system.cpp
    core/test_tracked_alloc.cpp
    core/test_utf8.cpp
    core/test_config.cpp
    map/test_map_coord.cpp
    search/test_favorites.cpp
    tools/test_config_cmd.cpp)
