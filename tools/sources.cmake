set(SOURCES
    common.cpp
    config_cmd.cpp
)
