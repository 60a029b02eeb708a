set(SOURCES
    system.cpp
    tracked_alloc.cpp
    config.cpp
    hooks.cpp
)
set(LIBS Threads::Threads)
