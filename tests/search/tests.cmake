torvanel_add_test(NAME test_search LABEL search SOURCES
    search/test_search.cpp
    tools/test_search_cmd.cpp)
torvanel_add_test(NAME test_import LABEL import SOURCES
    tools/test_import.cpp
    tools/test_import_nodes.cpp)
