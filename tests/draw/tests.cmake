torvanel_add_test(NAME test_draw WHOLE_PROGRAM SOURCES
    test_draw_styles.cpp
    test_draw_map.cpp
    test_draw_frame.cpp
    test_draw_mouse.cpp
    test_render_cmd.cpp
    test_draw_sample.cpp
    test_draw_imported.cpp
    test_draw_gps.cpp
    test_draw_streets.cpp)
torvanel_add_test(NAME test_window_sdl SOURCES test_window_sdl.cpp)
target_link_libraries(test_window_sdl PRIVATE PkgConfig::X11)
set_tests_properties(test_window_sdl PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/platform/lsan.supp:print_suppressions=0")
