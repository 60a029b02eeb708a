// Fuzzes the two readers of the GPS devices that take outside text: the
// device string (from config.txt, the settings dialog or --gps), through
// the type switch, the serial settings parse and the gpsd address parse;
// and the filter of gpsd's stream, which drops its JSON lines from the
// NMEA. The first byte chooses: even, the rest is a device string; odd, the
// rest is a gpsd stream cut into reads at the bytes given by the second.
#include "gps/gps_device.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    uint8_t mode = data[0];
    data++;
    size--;
    if ((mode & 1) == 0) {
        // NUL-terminated as every caller hands it over, cut to the field.
        size_t n = size < GPS_DEVICELEN - 1 ? size : GPS_DEVICELEN - 1;
        memcpy(gpsdevice, data, n);
        gpsdevice[n] = 0;
        int type = gps_get_devicetype();
        if (type < GPS_DEVICE_NONE || type > GPS_DEVICE_GPSD)
            __builtin_trap();
        gps_serial_settings_read_device();
        if (gps_serial_baudrate < 0 || gps_serial_baudrate >= GPS_SERIAL_BAUDCNT)
            __builtin_trap();
        if (strnlen(gps_serial_device, GPS_SERIAL_DEVLEN) >= static_cast<size_t>(GPS_SERIAL_DEVLEN))
            __builtin_trap();
        char host[GPS_DEVICELEN];
        int port = 0;
        if (gps_gpsd_parse_address(gpsdevice, host, sizeof host, &port)) {
            if (port <= 0 || port > 65535 || strnlen(host, sizeof host) >= sizeof host)
                __builtin_trap();
        }
        // A host buffer too small for the name must be refused, not overrun.
        char small[4];
        if (gps_gpsd_parse_address(gpsdevice, small, sizeof small, &port) &&
            strnlen(small, sizeof small) >= sizeof small)
            __builtin_trap();
        return 0;
    }
    if (size == 0)
        return 0;
    size_t step = data[0] % 64 + 1;
    data++;
    size--;
    gps_gpsd_device_close(); // the filter starts at a line start
    std::vector<char> out;
    for (size_t at = 0; at < size; at += step) {
        int n = static_cast<int>(size - at < step ? size - at : step);
        std::vector<char> chunk(data + at, data + at + n);
        int kept = gps_gpsd_filter(chunk.data(), n);
        if (kept < 0 || kept > n)
            __builtin_trap();
        out.insert(out.end(), chunk.begin(), chunk.begin() + kept);
    }
    // What is kept never begins a line with '{', wherever the reads were cut.
    for (size_t i = 0; i < out.size(); i++)
        if (out[i] == '{' && (i == 0 || out[i - 1] == '\n'))
            __builtin_trap();
    return 0;
}
