set(SOURCES
    system.cpp
    tracked_alloc.cpp
    utf8.cpp
    config.cpp
    hooks.cpp
)
set(LIBS Threads::Threads)
