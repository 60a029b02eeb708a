torvanel_add_test(NAME test_hostile_cases LABEL tools SOURCES
    tools/test_hostile_cases.cpp)
