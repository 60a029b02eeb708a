torvanel_add_test(NAME test_gui WHOLE_PROGRAM SOURCES
    test_gui_toolkit.cpp
    test_gui_screens.cpp)
torvanel_add_test(NAME test_gui_xvfb TIMEOUT 120 SOURCES test_gui_xvfb.cpp)
target_link_libraries(test_gui_xvfb PRIVATE PkgConfig::X11)
# The program under test opens SDL's video, whose session bus library keeps one buffer for good.
set_tests_properties(test_gui_xvfb PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/platform/lsan.supp:print_suppressions=0")
