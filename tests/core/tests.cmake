torvanel_add_test(NAME test_core LABEL core SOURCES
    core/test_system.cpp
    core/test_memoryleak.cpp
    core/test_config.cpp
    map/test_map_coord.cpp
    search/test_favorites.cpp
    tools/test_config_cmd.cpp)
torvanel_add_test(NAME test_wince_main LABEL core SOURCES core/test_wince_main.cpp)
