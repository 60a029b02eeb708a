torvanel_add_test(NAME test_platform SOURCES
    test_gfx.cpp
    test_text.cpp
    test_speech.cpp
    test_window.cpp)
torvanel_add_test(NAME test_dialog SOURCES test_dialog.cpp)
torvanel_add_test(NAME test_dialog_sdl SOURCES test_dialog_sdl.cpp)
