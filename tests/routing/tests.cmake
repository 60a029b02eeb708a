torvanel_add_test(NAME test_routing LABEL routing SOURCES
    routing/test_route_lists.cpp
    routing/test_route_calc.cpp
    routing/test_route_run.cpp
    routing/test_route_window.cpp
    routing/test_route_andorra.cpp
    tools/test_route_cmd.cpp)
torvanel_add_test(NAME test_guidance LABEL routing SOURCES
    routing/test_guidance.cpp
    routing/test_live_blocks.cpp)
