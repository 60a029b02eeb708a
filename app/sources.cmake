set(SOURCES
    app_main.cpp
    app_config.cpp
    dialogs.cpp
)
