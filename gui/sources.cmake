set(SOURCES
    gui.cpp
    gui_buttons.cpp
    gui_frame.cpp
    gui_screens.cpp
)
