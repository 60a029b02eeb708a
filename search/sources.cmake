set(SOURCES
    favorites.cpp
    search.cpp
    search_find.cpp
    search_fold.cpp
)
