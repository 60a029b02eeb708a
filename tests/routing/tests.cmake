torvanel_add_test(NAME test_guidance LABEL routing SOURCES routing/test_guidance.cpp)
