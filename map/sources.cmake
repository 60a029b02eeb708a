set(SOURCES
    map_coord.cpp
)
