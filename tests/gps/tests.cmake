torvanel_add_test(NAME test_gps_parse LABEL gps SOURCES gps/test_gps_parse.cpp)
torvanel_add_test(NAME test_gps_loop LABEL gps SOURCES gps/test_gps_loop.cpp)
torvanel_add_test(NAME test_gps_device LABEL gps SOURCES gps/test_gps_device.cpp)
torvanel_add_test(NAME test_gps_logs LABEL gps SOURCES gps/test_gps_logs.cpp)
