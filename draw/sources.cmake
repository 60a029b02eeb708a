set(SOURCES
    draw_view.cpp
    draw_styles.cpp
)
