set(SOURCES
    gps_device.cpp
)
