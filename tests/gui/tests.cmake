torvanel_add_test(NAME test_gui LABEL gui SOURCES
    gui/test_gui_toolkit.cpp
    gui/test_gui_screens.cpp)
