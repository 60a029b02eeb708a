set(SOURCES
    common.cpp
    config_cmd.cpp
    import_cmd.cpp
    drive_cmd.cpp
    search_cmd.cpp
    render_cmd.cpp
    nmea_cmd.cpp
    gui_cmd.cpp
    tile_cmd.cpp
    route_cmd.cpp
    fetch_cmd.cpp
    guide_cmd.cpp
    held_fix.cpp
)
set(LIBS CLI11::CLI11)
