// The gpsd client: connects to a running gpsd over TCP, asks it to pass the
// receivers' NMEA on as it is, and hands those lines to the parser. gpsd
// talks in JSON lines ({"class":"VERSION",...}, DEVICES, WATCH, ...) besides
// the NMEA; those are dropped here, so that a JSON object longer than the
// input buffer never reaches it.
#include "gps/gps_device.h"

#include "core/system.h"
#include "gps/gps.h"
#include "platform/tcp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {
int gpsd_fd = -1;
bool at_line_start = true; // the next byte begins a line
bool in_json = false;      // dropping a JSON line up to its '\n'
time_t last_data = 0;      // host time of the last bytes received (or of the connect)

constexpr char WATCH[] = "?WATCH={\"enable\":true,\"nmea\":true}\n";
} // namespace

bool gps_gpsd_parse_address(const char *dev, char *host, size_t hostlen, int *port) {
    if (!dev || strncmp(dev, "gpsd:", 5) != 0 || hostlen == 0)
        return false;
    const char *s = dev + 5;
    const char *colon;
    *port = GPS_GPSD_PORT;
    size_t n;
    if (*s == '[') {
        const char *close = strchr(s, ']');
        if (!close)
            return false;
        n = static_cast<size_t>(close - s - 1);
        if (n >= hostlen)
            return false;
        memcpy(host, s + 1, n);
        host[n] = 0;
        colon = close[1] == ':' ? close + 1 : nullptr;
        if (!colon && close[1])
            return false;
    } else {
        colon = strchr(s, ':');
        n = colon ? static_cast<size_t>(colon - s) : strlen(s);
        if (n >= hostlen)
            return false;
        memcpy(host, s, n);
        host[n] = 0;
        if (!host[0])
            snprintf(host, hostlen, "localhost");
    }
    if (colon && colon[1]) {
        char *end;
        long p = strtol(colon + 1, &end, 10);
        if (*end || p <= 0 || p > 65535)
            return false;
        *port = static_cast<int>(p);
    }
    return true;
}

int gps_gpsd_device_open() {
    return gps_gpsd_device_open_timeout(GPS_GPSD_CONNECT_MS);
}

int gps_gpsd_device_open_timeout(int ms) {
    gps_gpsd_device_close();
    char host[GPS_DEVICELEN];
    int port;
    if (!gps_gpsd_parse_address(gpsdevice, host, sizeof host, &port)) {
        d_printf("%s:%d gps_gpsd_device_open: bad address (%s)", "gps", __LINE__, gpsdevice);
        snprintf(gps_device_why, sizeof gps_device_why, "no gpsd address in \"%s\"", gpsdevice);
        return 0;
    }
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    int fd = tcp_connect(host, service, ms);
    if (fd < 0) {
        d_printf("%s:%d gps_gpsd_device_open: no gpsd at %s port %d", "gps", __LINE__, host, port);
        snprintf(gps_device_why, sizeof gps_device_why, "no gpsd at %s port %d", host, port);
        return 0;
    }
    // The request is a few bytes on a fresh connection: it goes out whole.
    if (tcp_send(fd, WATCH, static_cast<int>(sizeof WATCH - 1)) != static_cast<int>(sizeof WATCH - 1)) {
        d_printf("%s:%d gps_gpsd_device_open: WATCH not sent", "gps", __LINE__);
        snprintf(gps_device_why, sizeof gps_device_why, "gpsd at %s port %d does not listen", host, port);
        tcp_close(fd);
        return 0;
    }
    gpsd_fd = fd;
    at_line_start = true;
    in_json = false;
    last_data = gps_hosttime();
    return 1;
}

int gps_gpsd_fd() {
    return gpsd_fd;
}

int gps_gpsd_due_ms() {
    if (gpsd_fd < 0)
        return -1;
    struct pollfd p = {gpsd_fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0)
        return 0;
    // Silent for GPS_GPSD_SILENCE seconds: a read then says gpsd is lost.
    long left = static_cast<long>(last_data + GPS_GPSD_SILENCE - gps_hosttime());
    return left <= 0 ? 0 : static_cast<int>(left * 1000);
}

void gps_gpsd_device_close() {
    tcp_close(gpsd_fd);
    gpsd_fd = -1;
    at_line_start = true;
    in_json = false;
}

int gps_gpsd_filter(char *buf, int n) {
    int out = 0;
    for (int i = 0; i < n; i++) {
        char c = buf[i];
        if (at_line_start && c == '{')
            in_json = true;
        at_line_start = c == '\n';
        if (in_json) {
            if (c == '\n')
                in_json = false;
            continue;
        }
        buf[out++] = c;
    }
    return out;
}

int gps_gpsd_device_read(char *dst, int max) {
    if (!dst || gpsd_fd < 0)
        return -1;
    if (max <= 0)
        return 0;
    ssize_t n = recv(gpsd_fd, dst, static_cast<size_t>(max), MSG_DONTWAIT);
    if (n == 0) {
        d_printf("%s:%d gpsd closed the connection", "gps", __LINE__);
        snprintf(gps_device_why, sizeof gps_device_why, "gpsd closed the connection");
        return -1;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            // gpsd passes a receiver's sentences on every second or so; a
            // long silence is a receiver gpsd has lost, or a dead link.
            if (gps_hosttime() - last_data >= GPS_GPSD_SILENCE) {
                d_printf("%s:%d nothing from gpsd for %d s", "gps", __LINE__, GPS_GPSD_SILENCE);
                snprintf(gps_device_why, sizeof gps_device_why, "nothing from gpsd for %d s", GPS_GPSD_SILENCE);
                return -1;
            }
            return 0;
        }
        d_printf("%s:%d gpsd read error %d", "gps", __LINE__, errno);
        snprintf(gps_device_why, sizeof gps_device_why, "reading from gpsd failed (%s)", strerror(errno));
        return -1;
    }
    last_data = gps_hosttime();
    // Keep the NMEA, drop the JSON lines, in place.
    return gps_gpsd_filter(dst, static_cast<int>(n));
}
