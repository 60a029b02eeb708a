// The serial port reader over POSIX termios. The port is put in raw mode
// (no echo, no line editing, no CR/LF translation: the bytes as the receiver
// sends them) at the chosen baud rate and read without blocking, so a read
// returns at once with what has arrived.
#include "gps/gps_device.h"

#include "core/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int gps_serial_comport = 0;
int gps_serial_baudrate = GPS_SERIAL_BAUD_DEFAULT;
const int gps_serial_baudratearray[GPS_SERIAL_BAUDCNT] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
char gps_serial_device[GPS_SERIAL_DEVLEN];
int gps_serial_hGPScomm = -1;

namespace {
constexpr speed_t BAUD_CODES[GPS_SERIAL_BAUDCNT] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};

unsigned char rxbuf[GPS_SERIAL_RXBUF];

// Copies from s up to a ',' or the end, at most 15 characters, into out (16 bytes).
const char *copy_part(const char *s, char *out) {
    int n = 0;
    while (s[n] && s[n] != ',' && n < 15) {
        out[n] = s[n];
        n++;
    }
    out[n] = 0;
    s += n;
    while (*s && *s != ',')
        s++;
    return s;
}

int baud_index(int rate) {
    for (int i = 0; i < GPS_SERIAL_BAUDCNT - 1; i++)
        if (gps_serial_baudratearray[i] == rate)
            return i;
    return GPS_SERIAL_BAUDCNT - 1; // 115200 and every rate we do not know
}
} // namespace

// "serial:com2,4800"          port index 1, baud index 2, /dev/ttyS1
// "serial:/dev/ttyUSB0,4800"  that path, baud index 2
// "serial:com1"               baud index 7 (no baud given)
void gps_serial_settings_read_device() {
    const char *dev = gpsdevice;
    bool serial = strncmp(dev, "serial:", 7) == 0;
    const char *rest = serial ? dev + 7 : "";
    char part[16];
    if (serial && strncmp(rest, "com", 3) == 0) {
        const char *t = copy_part(rest + 3, part);
        gps_serial_comport = atoi(part) - 1;
        if (*t == ',')
            t++;
        copy_part(t, part);
        gps_serial_baudrate = baud_index(atoi(part));
    } else if (serial && rest[0] == '/') {
        int n = 0;
        while (rest[n] && rest[n] != ',' && n < GPS_SERIAL_DEVLEN - 1)
            n++;
        memcpy(gps_serial_device, rest, static_cast<size_t>(n));
        gps_serial_device[n] = 0;
        const char *t = rest + n;
        while (*t && *t != ',')
            t++;
        if (*t == ',')
            t++;
        copy_part(t, part);
        gps_serial_baudrate = baud_index(atoi(part));
        return;
    }
    snprintf(gps_serial_device, sizeof gps_serial_device, "/dev/ttyS%d", gps_serial_comport);
}

int gps_serial_device_open() {
    gps_serial_settings_read_device();
    if (gps_serial_hGPScomm >= 0)
        gps_serial_device_close();
    int fd = open(gps_serial_device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        d_printf("%s:%d gps_device_open: error during CreateFile (%s)", "serial_port", __LINE__, gps_serial_device);
        snprintf(gps_device_why, sizeof gps_device_why, "cannot open %s (%s)", gps_serial_device, strerror(errno));
        return 0;
    }
    // The descriptor is recorded at once, so that the next stop closes it
    // whatever fails below.
    gps_serial_hGPScomm = fd;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        d_printf("%s:%d gps_device_open: error during GetCommState", "serial_port", __LINE__);
        snprintf(gps_device_why, sizeof gps_device_why, "%s is not a serial port", gps_serial_device);
        return 0;
    }
    int idx = gps_serial_baudrate;
    if (idx < 0 || idx >= GPS_SERIAL_BAUDCNT)
        idx = GPS_SERIAL_BAUDCNT - 1;
    d_printf("set baud rate to: %d", gps_serial_baudratearray[idx]);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, BAUD_CODES[idx]) != 0 || cfsetospeed(&tio, BAUD_CODES[idx]) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0) {
        d_printf("%s:%d gps_device_open: error during SetCommState", "serial_port", __LINE__);
        snprintf(gps_device_why, sizeof gps_device_why, "cannot set %s to %d baud", gps_serial_device,
                 gps_serial_baudratearray[idx]);
        return 0;
    }
    return 1;
}

void gps_serial_device_close() {
    if (gps_serial_hGPScomm >= 0)
        close(gps_serial_hGPScomm);
    gps_serial_hGPScomm = -1;
}

int gps_serial_device_read(char *dst, int max) {
    if (!dst || gps_serial_hGPScomm < 0)
        return -1;
    if (max <= 0)
        return 0;
    size_t want = static_cast<size_t>(max < GPS_SERIAL_RXBUF ? max : GPS_SERIAL_RXBUF);
    ssize_t n = read(gps_serial_hGPScomm, rxbuf, want);
    if (n > 0) {
        memcpy(dst, rxbuf, static_cast<size_t>(n));
        return static_cast<int>(n);
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        d_printf("ReadFile Error : %d", errno);
        snprintf(gps_device_why, sizeof gps_device_why, "reading %s failed (%s)", gps_serial_device, strerror(errno));
        return -1;
    }
    // Nothing now, or the port is gone: an unplugged adapter or a closed
    // pseudo-terminal reads as empty and reports a hang-up.
    struct pollfd p = {gps_serial_hGPScomm, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        d_printf("ReadFile Error : hang-up");
        snprintf(gps_device_why, sizeof gps_device_why, "%s hung up", gps_serial_device);
        return -1;
    }
    return 0;
}
