set(SOURCES
    system.cpp
    tracked_alloc.cpp
    utf8.cpp
    config.cpp
    hooks.cpp
    install_dirs.cpp
)
set(LIBS Threads::Threads)
