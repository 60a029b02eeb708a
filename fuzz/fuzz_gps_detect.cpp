// Fuzzes the line assembly of receiver detection: the bytes a device sends
// at a right or wrong rate, fed in chunks whose sizes the first byte picks.
#include "gps/gps_detect.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    int chunk = data[0] % 17 + 1;
    gps_detect_line l;
    l.len = -1;
    const char *p = reinterpret_cast<const char *>(data + 1);
    int left = static_cast<int>(size - 1);
    while (left > 0) {
        int n = left < chunk ? left : chunk;
        int r = gps_detect_feed(&l, p, n);
        if (r != 0 && r != 1)
            __builtin_trap();
        if (l.len > GPS_DETECT_LINELEN)
            __builtin_trap();
        p += n;
        left -= n;
    }
    return 0;
}
