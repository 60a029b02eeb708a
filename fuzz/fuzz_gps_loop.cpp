// Fuzzes the polling step over a byte stream: the input is replayed through
// the file device (from an in-memory file) and gps_loop is called like the
// timer tick until the replay has ended. The first byte chooses an unpaced
// replay or a paced one under a clock that jumps ahead on every call.
#include "core/tracked_alloc.h"
#include "gps/gps.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {
time_t now = 0;
time_t fake_clock() {
    return now;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    bool paced = data[0] & 1;
    data++;
    size--;
    int fd = memfd_create("fuzz_gps_loop", 0);
    if (fd < 0)
        abort();
    if (size && write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    gps_reset();
    now = 1000000;
    gps_set_clock(fake_clock);
    gpsflags = 0;
    snprintf(gpsdevice, sizeof gpsdevice, "file:%s/proc/self/fd/%d", paced ? "" : "sim,", fd);
    gps_start();
    if (gpsstatus != 1)
        abort();
    for (int calls = 0; gpsstatus == 1; calls++) {
        if (calls > 100000)
            __builtin_trap(); // the stream must always drain
        bool ended = gps_file_get_state() == GPS_FILE_END;
        gps_position *p = gps_loop();
        if (gpsdatalen < 0 || gpsdatalen > GPS_INBUFSIZE)
            __builtin_trap();
        if (!p && ended)
            break;
        now += 1000;
    }
    gps_reset();
    close(fd);
    ml_stats st;
    ml_get_stats(&st);
    if (st.blocks != 0)
        __builtin_trap();
    return 0;
}
