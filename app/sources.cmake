set(SOURCES
    app_main.cpp
    app_bind.cpp
    app_config.cpp
    app_routing.cpp
    dialogs.cpp
)
