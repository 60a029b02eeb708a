torvanel_add_test(NAME test_tools SOURCES
    test_cli_build.cpp
    test_config_cmd.cpp
    test_drive_cmd.cpp
    test_tile_cmd.cpp
    test_route_cmd.cpp
    test_route_rules.cpp
    test_search_cmd.cpp)
torvanel_add_test(NAME test_fetch_cmd SOURCES test_fetch_cmd.cpp)
torvanel_add_test(NAME test_hostile_cases SOURCES test_hostile_cases.cpp)
