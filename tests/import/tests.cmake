torvanel_add_test(NAME test_import SOURCES
    test_import.cpp
    test_import_nodes.cpp)
