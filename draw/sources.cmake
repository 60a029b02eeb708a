set(SOURCES
    draw_view.cpp
    draw_styles.cpp
    draw.cpp
    draw_map.cpp
    draw_gui.cpp
    draw_mouse.cpp
)
