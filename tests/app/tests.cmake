torvanel_add_test(NAME test_app_main SOURCES test_app_main.cpp)
torvanel_add_test(NAME test_app_config SOURCES test_app_config.cpp)
torvanel_add_test(NAME test_app_map_store SOURCES test_app_map_store.cpp)
torvanel_add_test(NAME test_dialogs SOURCES test_dialogs.cpp)
