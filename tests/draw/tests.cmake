torvanel_add_test(NAME test_draw LABEL draw SOURCES
    draw/test_draw_styles.cpp
    draw/test_draw_map.cpp
    draw/test_draw_frame.cpp
    draw/test_draw_mouse.cpp
    draw/test_render_cmd.cpp
    draw/test_draw_sample.cpp
    draw/test_draw_imported.cpp
    draw/test_draw_gps.cpp
    draw/test_draw_streets.cpp)
