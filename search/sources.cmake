set(SOURCES
    favorites.cpp
)
