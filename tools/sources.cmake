set(SOURCES
    common.cpp
    config_cmd.cpp
    search_cmd.cpp
    render_cmd.cpp
    nmea_cmd.cpp
    gui_cmd.cpp
)
