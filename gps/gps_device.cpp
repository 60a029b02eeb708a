// The device string, the start and stop of the GPS, the read dispatch and
// the paced replay of NMEA files. The serial port is in serial_port.cpp, the
// gpsd client in gps_gpsd.cpp.
#include "gps/gps_device.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "gps/gps.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

gps_callbacks gpscallbacks = {nullptr};

char gpsdevice[GPS_DEVICELEN] = GPS_DEVICE_DEFAULT;
int gpsflags = 1;
char gps_logfile[GPS_LOGFILELEN] = GPS_LOGFILE_DEFAULT;
int gps_reconnect = GPS_RECONNECT_DEFAULT;
char gps_failtext[GPS_FAILTEXTLEN];
char gps_device_why[GPS_FAILTEXTLEN];

char gps_file_fn[GPS_DEVICELEN];
int gps_file_fd = -1;
int gps_file_size = 0;
char *gps_file_buffer = nullptr;
int gps_file_buflen = 0;
int gps_file_state = GPS_FILE_CLOSED;
int gps_file_sim = 0;
time_t gps_file_hosttime = 0;
int gps_file_filetime = -1;

namespace {
// End of file met by the read-ahead.
bool file_eof = false;
// The read-ahead no longer matches the file position (after a jump).
bool file_moved = false;
// Log seconds released since play (re)started: the sum of the steps between
// consecutive RMC times, each step taken as one second when the time went
// backwards or jumped ahead by more than GPS_FILE_MAXSTEP.
int file_logclock = 0;
constexpr int GPS_FILE_MAXSTEP = 60;
// Host time of the next try of a lost receiver.
time_t retry_at = 0;

// Opens the device of type; 1 success. A retry gives gpsd a short connect
// time-out, as the timer tick waits for it.
int open_device(int type, bool retry) {
    gps_device_why[0] = 0;
    switch (type) {
    case GPS_DEVICE_SERIAL:
        return gps_serial_device_open();
    case GPS_DEVICE_FILE:
        return gps_file_device_open();
    case GPS_DEVICE_GPSD:
        return gps_gpsd_device_open_timeout(retry ? GPS_GPSD_RECONNECT_MS : GPS_GPSD_CONNECT_MS);
    default:
        snprintf(gps_device_why, sizeof gps_device_why, "no such device \"%s\"", gpsdevice);
        return 0;
    }
}

bool retries(int type) {
    return (type == GPS_DEVICE_SERIAL || type == GPS_DEVICE_GPSD) && gps_reconnect > 0;
}

// gps_failtext of a device that failed: what happened, and what comes next.
void set_failtext(const char *what) {
    const char *why = gps_device_why[0] ? gps_device_why : "no answer";
    if (retries(gpslasttype))
        snprintf(gps_failtext, sizeof gps_failtext, "GPS %s: %s - trying again every %d s", what, why, gps_reconnect);
    else
        snprintf(gps_failtext, sizeof gps_failtext, "GPS %s: %s", what, why);
    retry_at = gps_hosttime() + gps_reconnect;
}

#define GPS_FILE_SIMMARK "sim,"
} // namespace

void gps_device_reset() {
    gps_serial_device_close();
    gps_file_device_close();
    gps_gpsd_device_close();
    snprintf(gpsdevice, sizeof gpsdevice, "%s", GPS_DEVICE_DEFAULT);
    gpsflags = 1;
    snprintf(gps_logfile, sizeof gps_logfile, "%s", GPS_LOGFILE_DEFAULT);
    gps_serial_comport = 0;
    gps_serial_baudrate = GPS_SERIAL_BAUD_DEFAULT;
    gps_serial_device[0] = 0;
    gps_file_hosttime = 0;
    gps_file_filetime = -1;
    gpscallbacks = {nullptr};
    gps_reconnect = GPS_RECONNECT_DEFAULT;
    gps_failtext[0] = 0;
    gps_device_why[0] = 0;
    retry_at = 0;
}

// --- the GPS as a whole ------------------------------------------------------

void gps_start() {
    d_printf("%s:%d gps_start device(%s)", "gps", __LINE__, gpsdevice);
    // A start over a running device would leak its descriptor.
    if (gpsstatus == 1)
        gps_stop();
    gpsstarttime = gps_hosttime();

    char name[GPS_LOGFILELEN];
    time_t t = gpsstarttime;
    struct tm lt;
    localtime_r(&t, &lt);
    if (strftime(name, sizeof name, "%F-%H-%M%S.nmea", &lt) == 0)
        name[0] = 0;
    snprintf(gps_logfile, sizeof gps_logfile, "%s%s", logpath, name);
    d_printf("gps-logfile set to:%s", gps_logfile);

    gpsdevtime = -1;
    gps_parse_restart();
    if (gpsroute)
        gpsroute_clear(gpsroute);
    else
        gpsroute = gpsroute_new();

    gpslasttype = gps_get_devicetype();
    gps_failtext[0] = 0;
    if (open_device(gpslasttype, false)) {
        d_printf("%s:%d gps_start : ok", "gps", __LINE__);
        gpsstatus = 1;
    } else {
        d_printf("%s:%d gps_start : error", "gps", __LINE__);
        gpsstatus = -1;
        set_failtext("not started");
    }
    gpsdatalen = 0;
}

void gps_lost() {
    // The reason survives the stop, which closes the device.
    char why[GPS_FAILTEXTLEN];
    snprintf(why, sizeof why, "%s", gps_device_why);
    gps_stop();
    gpsstatus = -1;
    snprintf(gps_device_why, sizeof gps_device_why, "%s", why);
    set_failtext("lost");
    d_printf("%s:%d %s", "gps", __LINE__, gps_failtext);
}

void gps_retry() {
    if (gpsstatus != -1 || !retries(gpslasttype))
        return;
    time_t now = gps_hosttime();
    if (now < retry_at)
        return;
    retry_at = now + gps_reconnect;
    if (!open_device(gpslasttype, true)) {
        d_printf("%s:%d gps_retry: %s", "gps", __LINE__, gps_device_why);
        return;
    }
    d_printf("%s:%d gps_retry : ok", "gps", __LINE__);
    gps_failtext[0] = 0;
    gpsstatus = 1;
    gpsdatalen = 0;
}

void gps_stop() {
    d_printf("%s:%d gps_stop", "gps", __LINE__);
    switch (gpslasttype) {
    case GPS_DEVICE_SERIAL:
        gps_serial_device_close();
        break;
    case GPS_DEVICE_FILE:
        gps_file_device_close();
        break;
    case GPS_DEVICE_GPSD:
        gps_gpsd_device_close();
        break;
    default:
        break;
    }
    gpsstatus = 0;
    gpsdatalen = 0;
    gps_failtext[0] = 0;
    d_printf("gps is clean now.");
}

// --- device string -----------------------------------------------------------

void gps_set_device(const char *device) {
    d_printf("%s:%d gps_set_device (%s)", "gps", __LINE__, device ? device : "");
    int before = gpsstatus;
    gps_stop();
    snprintf(gpsdevice, sizeof gpsdevice, "%s", device ? device : "");
    if (before == 1 || before == -1)
        gps_start();
}

const char *gps_get_device() {
    d_printf("%s:%d gps_get_device (%s)", "gps", __LINE__, gpsdevice);
    return gpsdevice;
}

int gps_get_devicetype() {
    if (strncmp(gpsdevice, "serial:", 7) == 0)
        return GPS_DEVICE_SERIAL;
    if (strncmp(gpsdevice, "file:", 5) == 0)
        return GPS_DEVICE_FILE;
    if (strncmp(gpsdevice, "gpsd:", 5) == 0)
        return GPS_DEVICE_GPSD;
    return GPS_DEVICE_NONE;
}

int gps_device_read(int type, char *dst, int max) {
    switch (type) {
    case GPS_DEVICE_SERIAL:
        return gps_serial_device_read(dst, max);
    case GPS_DEVICE_FILE:
        return gps_file_device_read(dst, max);
    case GPS_DEVICE_GPSD:
        return gps_gpsd_device_read(dst, max);
    default:
        return -1;
    }
}

// --- replay ------------------------------------------------------------------

int gps_file_device_open() {
    const char *path = gpsdevice + 5;
    gps_file_sim = strncmp(path, GPS_FILE_SIMMARK, strlen(GPS_FILE_SIMMARK)) == 0;
    if (gps_file_sim)
        path += strlen(GPS_FILE_SIMMARK);
    snprintf(gps_file_fn, sizeof gps_file_fn, "%s", path);
    if (gps_file_fd >= 0)
        close(gps_file_fd);
    // Opened without waiting (a FIFO without a writer would block), and only
    // a regular file is replayed: a pipe or a device (/dev/zero) has no end
    // and no size to seek in.
    gps_file_fd = gps_file_fn[0] ? open(gps_file_fn, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (gps_file_fd < 0) {
        d_printf("%s:%d gps_file_device_open could not open file:%s   gpsdevice:%s", "gps", __LINE__, gps_file_fn,
                 gpsdevice);
        snprintf(gps_device_why, sizeof gps_device_why, "cannot open the file \"%s\"", gps_file_fn);
        return 0;
    }
    struct stat st;
    if (fstat(gps_file_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(gps_file_fd);
        gps_file_fd = -1;
        snprintf(gps_device_why, sizeof gps_device_why, "not a regular file: \"%s\"", gps_file_fn);
        return 0;
    }
    fcntl(gps_file_fd, F_SETFL, fcntl(gps_file_fd, F_GETFL) & ~O_NONBLOCK);
    if (gps_file_buffer)
        ml_free(gps_file_buffer);
    off_t size = lseek(gps_file_fd, 0, SEEK_END);
    gps_file_size = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size < 0 ? 0 : size);
    lseek(gps_file_fd, 0, SEEK_SET);
    gps_file_buffer = static_cast<char *>(ml_malloc(GPS_FILE_BUFSIZE));
    ml_addinfo(gps_file_buffer, "gpsfile");
    gps_file_buflen = 0;
    file_eof = false;
    file_moved = false;
    gps_file_state = GPS_FILE_RESTART;
    if (gpscallbacks.replay_opened)
        gpscallbacks.replay_opened();
    return 1;
}

void gps_file_device_close() {
    if (gps_file_fd >= 0)
        close(gps_file_fd);
    gps_file_fd = -1;
    gps_file_size = 0;
    gps_file_state = GPS_FILE_CLOSED;
    gps_file_fn[0] = 0;
    if (gps_file_buffer)
        ml_free(gps_file_buffer);
    gps_file_buffer = nullptr;
    gps_file_buflen = 0;
    gps_file_sim = 0;
    file_eof = false;
    file_moved = false;
}

// RMC lines pace the replay: a line is held back, and everything after it,
// until the host time elapsed since play (re)started has caught up with the
// log time released since then. The log time advances by the step from one
// RMC time to the next; over midnight the step wraps, and a step backwards
// (two recordings glued together) or a jump of more than GPS_FILE_MAXSTEP
// counts as one second, so the pace holds: never a flood, never a wait of
// hours. Lines between RMC lines flow at once.
int gps_file_device_read(char *dst, int max) {
    if (gps_file_state == GPS_FILE_RESTART) {
        gps_file_hosttime = gps_hosttime();
        gps_file_filetime = -1;
        file_logclock = 0;
        // After a jump the held bytes belong to the old position; after a
        // pause they are the next lines and are kept, so none is skipped.
        if (file_moved) {
            gps_file_buflen = 0;
            file_eof = false;
            file_moved = false;
        }
        gps_file_state = GPS_FILE_PLAYING;
    }
    if (gps_file_state != GPS_FILE_PLAYING || !gps_file_buffer || !dst || max <= 0)
        return 0;
    if (gps_file_buflen < GPS_FILE_BUFSIZE && !file_eof) {
        ssize_t n = read(gps_file_fd, gps_file_buffer + gps_file_buflen,
                         static_cast<size_t>(GPS_FILE_BUFSIZE - gps_file_buflen));
        // A failed read ends the replay like the end of the file.
        if (n <= 0)
            file_eof = true;
        else
            gps_file_buflen += static_cast<int>(n);
    }
    const char *b = gps_file_buffer;
    // "$ttRMC," of any talker.
    if (!gps_file_sim && gps_file_buflen >= 7 && b[0] == '$' && b[1] >= 'A' && b[1] <= 'Z' && b[1] != 'P' &&
        b[2] >= 'A' && b[2] <= 'Z' && memcmp(b + 3, "RMC,", 4) == 0) {
        char tbuf[7] = {0};
        int k = 0;
        for (; k < 6 && 7 + k < gps_file_buflen; k++)
            tbuf[k] = b[7 + k];
        int f = gps_getdatatime(tbuf);
        if (f >= 0) {
            int step = 0;
            if (gps_file_filetime >= 0) {
                step = f - gps_file_filetime;
                if (step < 0 && step + 86400 <= GPS_FILE_MAXSTEP)
                    step += 86400; // over midnight
                if (step < 0 || step > GPS_FILE_MAXSTEP)
                    step = 1;
            }
            if (gps_hosttime() - gps_file_hosttime < file_logclock + step)
                return 0;
            file_logclock += step;
            gps_file_filetime = f;
        }
    }
    int n = 0;
    bool eol = false;
    while (n < max && n < gps_file_buflen) {
        char c = b[n++];
        if (c == '\r' || c == '\n') {
            eol = true;
            break;
        }
    }
    memcpy(dst, b, static_cast<size_t>(n));
    if (eol && n < max)
        dst[n] = 0;
    gps_file_buflen -= n;
    memmove(gps_file_buffer, gps_file_buffer + n, static_cast<size_t>(gps_file_buflen));
    // Ended only once every byte is out, so the last lines of a file are not lost.
    if (file_eof && gps_file_buflen == 0)
        gps_file_state = GPS_FILE_END;
    return n;
}

int gps_file_get_state() {
    return gps_file_state;
}

void gps_file_set_state(int state) {
    gps_file_state = (state == GPS_FILE_RESTART || state == GPS_FILE_PLAYING) ? GPS_FILE_RESTART : GPS_FILE_PAUSED;
}

void gps_file_set_pos(int offset) {
    if (gps_file_fd < 0)
        return;
    if (offset >= gps_file_size)
        lseek(gps_file_fd, 0, SEEK_END);
    else if (offset < 0)
        lseek(gps_file_fd, 0, SEEK_SET);
    else
        lseek(gps_file_fd, offset, SEEK_SET);
    file_moved = true;
    gps_file_state = GPS_FILE_RESTART;
}

int gps_file_get_pos() {
    if (gps_file_fd < 0)
        return 0;
    off_t p = lseek(gps_file_fd, 0, SEEK_CUR);
    return p < 0 ? 0 : (p > 0x7fffffff ? 0x7fffffff : static_cast<int>(p));
}

int gps_file_get_size() {
    return gps_file_size;
}
