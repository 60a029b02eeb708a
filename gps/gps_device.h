// The GPS device string that chooses the source, and the GPS switches that
// the configuration carries.
#pragma once

constexpr int GPS_DEVICELEN = 256; // device string, terminator included
#define GPS_DEVICE_DEFAULT "serial:com1,38400"

extern char gpsdevice[GPS_DEVICELEN];
extern int gpsflags; // bit value 1: write every NMEA line to the log

// --- start and reset
void gps_device_reset();

// --- device string
// Stores the device string (at most 255 characters).
void gps_set_device(const char *device);
// The current device string.
const char *gps_get_device();
