torvanel_add_test(NAME test_routing SOURCES
    test_route_lists.cpp
    test_route_calc.cpp
    test_route_run.cpp)
torvanel_add_test(NAME test_route_window WHOLE_PROGRAM SOURCES
    test_route_window.cpp
    test_route_andorra.cpp)
torvanel_add_test(NAME test_guidance SOURCES
    test_guidance.cpp
    test_guide_follow.cpp
    test_live_blocks.cpp)
