// The device string and GPS switches.
#include "gps/gps_device.h"

#include "core/system.h"

#include <cstdio>

char gpsdevice[GPS_DEVICELEN] = GPS_DEVICE_DEFAULT;
int gpsflags = 1;

void gps_device_reset() {
    snprintf(gpsdevice, sizeof gpsdevice, "%s", GPS_DEVICE_DEFAULT);
    gpsflags = 1;
}

void gps_set_device(const char *device) {
    d_printf("%s:%d gps_set_device (%s)", __FILE__, __LINE__, device);
    snprintf(gpsdevice, sizeof gpsdevice, "%s", device ? device : "");
}

const char *gps_get_device() {
    d_printf("%s:%d gps_get_device (%s)", __FILE__, __LINE__, gpsdevice);
    return gpsdevice;
}
