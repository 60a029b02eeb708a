torvanel_add_test(NAME test_app_main LABEL app SOURCES app/test_app_main.cpp)
torvanel_add_test(NAME test_app_map_store LABEL app SOURCES app/test_app_map_store.cpp)
torvanel_add_test(NAME test_dialogs LABEL app SOURCES app/test_dialogs.cpp)
