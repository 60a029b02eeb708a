set(SOURCES
    draw_view.cpp
    draw_styles.cpp
    draw.cpp
    draw_mouse.cpp
)
