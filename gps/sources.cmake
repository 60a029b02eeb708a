set(SOURCES
    gps.cpp
    gps_device.cpp
    gps_gpsd.cpp
    gps_detect.cpp
    gps_track.cpp
    serial_port.cpp
)
