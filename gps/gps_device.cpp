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
#include <ctime>
#include <fcntl.h>
#include <poll.h>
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
constexpr int GPS_FILE_DUE_SLACK_MS = 5;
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

int gps_device_fd() {
    if (gpsstatus != 1)
        return -1;
    switch (gpslasttype) {
    case GPS_DEVICE_SERIAL:
        return gps_serial_hGPScomm;
    case GPS_DEVICE_GPSD:
        return gps_gpsd_fd();
    default:
        return -1;
    }
}

int gps_device_due_ms() {
    if (gpsstatus == -1) {
        if (!retries(gpslasttype))
            return -1;
        long left = static_cast<long>(retry_at - gps_hosttime());
        return left <= 0 ? 0 : static_cast<int>(left * 1000);
    }
    if (gpsstatus != 1)
        return -1;
    switch (gpslasttype) {
    case GPS_DEVICE_SERIAL: {
        // Readable, or hung up: either way a read has something to say.
        struct pollfd p = {gps_serial_hGPScomm, POLLIN, 0};
        return poll(&p, 1, 0) > 0 ? 0 : -1;
    }
    case GPS_DEVICE_GPSD:
        return gps_gpsd_due_ms();
    case GPS_DEVICE_FILE:
        return gps_file_due_ms();
    default:
        return 0;
    }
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
namespace {

// Tops the read-ahead up from the file.
void file_fill() {
    if (gps_file_buflen < GPS_FILE_BUFSIZE && !file_eof) {
        ssize_t n = read(gps_file_fd, gps_file_buffer + gps_file_buflen,
                         static_cast<size_t>(GPS_FILE_BUFSIZE - gps_file_buflen));
        // A failed read ends the replay like the end of the file.
        if (n <= 0)
            file_eof = true;
        else
            gps_file_buflen += static_cast<int>(n);
    }
}

// Host seconds the line at the head of the read-ahead still waits for (0:
// it may go now). An RMC line's time of day and its step in log seconds go
// to *tod and *step (-1 and 0 for any other line).
long file_head_wait(int *tod, int *step) {
    *tod = -1;
    *step = 0;
    const char *b = gps_file_buffer;
    // "$ttRMC," of any talker.
    if (gps_file_sim || gps_file_buflen < 7 || b[0] != '$' || b[1] < 'A' || b[1] > 'Z' || b[1] == 'P' || b[2] < 'A' ||
        b[2] > 'Z' || memcmp(b + 3, "RMC,", 4) != 0)
        return 0;
    char tbuf[7] = {0};
    for (int k = 0; k < 6 && 7 + k < gps_file_buflen; k++)
        tbuf[k] = b[7 + k];
    int f = gps_getdatatime(tbuf);
    if (f < 0)
        return 0;
    int st = 0;
    if (gps_file_filetime >= 0) {
        st = f - gps_file_filetime;
        if (st < 0 && st + 86400 <= GPS_FILE_MAXSTEP)
            st += 86400; // over midnight
        if (st < 0 || st > GPS_FILE_MAXSTEP)
            st = 1;
    }
    *tod = f;
    *step = st;
    long wait = static_cast<long>(file_logclock + st) - static_cast<long>(gps_hosttime() - gps_file_hosttime);
    return wait > 0 ? wait : 0;
}

} // namespace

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
    file_fill();
    const char *b = gps_file_buffer;
    int tod, step;
    if (file_head_wait(&tod, &step) > 0)
        return 0;
    if (tod >= 0) {
        file_logclock += step;
        gps_file_filetime = tod;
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

int gps_file_due_ms() {
    if (gps_file_state == GPS_FILE_RESTART)
        return 0;
    if (gps_file_state != GPS_FILE_PLAYING || !gps_file_buffer)
        return -1;
    file_fill();
    int tod, step;
    long wait = gps_file_buflen > 0 ? file_head_wait(&tod, &step) : 0;
    if (wait <= 0)
        return 0;
    // The host clock counts whole seconds: the line is due when the clock
    // reaches the second it waits for, a few milliseconds after the wall
    // clock's (the coarse clock behind time() lags by up to a jiffy).
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long to_next = 1000 - ts.tv_nsec / 1000000;
    return static_cast<int>((wait - 1) * 1000 + to_next + GPS_FILE_DUE_SLACK_MS);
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
    // The track goes on from another time of the drive.
    gpsroute_newsegment(gpsroute);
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
