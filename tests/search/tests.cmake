torvanel_add_test(NAME test_search LABEL search SOURCES
    search/test_search.cpp
    tools/test_search_cmd.cpp)
