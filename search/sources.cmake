set(SOURCES
    favorites.cpp
    search.cpp
)
