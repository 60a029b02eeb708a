torvanel_add_test(NAME test_search SOURCES
    test_search.cpp
    test_search_find.cpp
    test_favorites.cpp)
