// Fuzzes the NMEA line parser: the input (cut to a line buffer, NUL
// terminated) is parsed into a record, as gps_loop hands lines over. The
// first byte picks a talker prefix so that every sentence parser is reached.
#include "gps/gps.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const PREFIX[] = {"",        "$GPRMC,", "$GPGGA,", "$GPGSV,", "$POI,",
                                         "$GNRMC,", "$GLGSV,", "$BDGGA,", "$GPGSA,", "$GPVTG,"};
    static gps_position rec; // kept across inputs, as the one record is
    char line[GPS_LINEBUFSIZE];
    size_t n = 0;
    if (size > 0) {
        const char *p = PREFIX[data[0] % (sizeof PREFIX / sizeof PREFIX[0])];
        n = strlen(p);
        memcpy(line, p, n);
        data++;
        size--;
    }
    size_t take = size < sizeof line - 1 - n ? size : sizeof line - 1 - n;
    memcpy(line + n, data, take);
    line[n + take] = 0;
    gpsstarttime = 1000;
    if (size % 3 == 0)
        gpsdevtime = -1;
    int r = gps_convert_line(line, &rec);
    if (r != 0 && r != 1)
        __builtin_trap();
    if (rec.poi_name[GPS_POI_NAMELEN - 1] != 0)
        __builtin_trap();
    return 0;
}
