torvanel_add_test(NAME test_core SOURCES
    test_system.cpp
    test_tracked_alloc.cpp
    test_install_dirs.cpp
    test_utf8.cpp)
