set(SOURCES
    system.cpp
    memoryleak.cpp
    config.cpp
    wince_main.cpp
)
