torvanel_add_test(NAME test_platform LABEL platform SOURCES
    platform/test_gfx.cpp
    platform/test_text.cpp
    platform/test_speech.cpp
    platform/test_window.cpp)
torvanel_add_test(NAME test_window_sdl LABEL platform SOURCES platform/test_window_sdl.cpp)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(test_window_sdl PRIVATE PkgConfig::X11)
set_tests_properties(test_window_sdl PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/platform/lsan.supp:print_suppressions=0")
torvanel_add_test(NAME test_dialog LABEL platform SOURCES platform/test_dialog.cpp)
torvanel_add_test(NAME test_dialog_sdl LABEL platform SOURCES platform/test_dialog_sdl.cpp)
