torvanel_add_test(NAME test_import SOURCES
    test_import.cpp
    test_import_addr.cpp
    test_import_nodes.cpp)
