set(SOURCES
    gfx.cpp
    text.cpp
    window.cpp
    window_headless.cpp
    window_sdl.cpp
    speech.cpp
    instance.cpp
    shell.cpp
    tcp.cpp
    dialog.cpp
    dialog_draw.cpp
    dialog_input.cpp
    file_dialog.cpp
    resources.cpp
    menubar.cpp
)
set(LIBS PkgConfig::SDL2 PkgConfig::CAIRO)
