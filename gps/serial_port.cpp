// The serial GPS receiver: its device string read into port, rate and path,
// and the port (platform/serial.h: raw, at the chosen rate, read without
// blocking) opened, read and closed for the GPS.
#include "gps/gps_device.h"

#include "core/system.h"
#include "platform/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Port index counted from 0: "com2" stores 1, which names /dev/ttyS1. A device string with a path
// leaves it as it was.
int gps_serial_comport = 0;
// An index into gps_serial_baudratearray, not a rate in baud.
int gps_serial_baudrate = GPS_SERIAL_BAUD_DEFAULT;
// The position in this table is what gps_serial_baudrate stores, and the last entry doubles as the
// fallback, so a reordering changes both.
const int gps_serial_baudratearray[GPS_SERIAL_BAUDCNT] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
char gps_serial_device[GPS_SERIAL_DEVLEN];
// Descriptor of the open port, -1 while it is closed.
int gps_serial_hGPScomm = -1;

namespace {
// Copies from s up to a ',' or the end, at most 15 characters, into out (16 bytes).
const char *copy_part(const char *s, char *out) {
    int n = 0;
    while (s[n] && s[n] != ',' && n < 15) {
        out[n] = s[n];
        n++;
    }
    out[n] = 0;
    s += n;
    // Skip the tail of a part longer than 15 characters, so that the caller finds a ',' or the end
    // here and not leftover digits.
    while (*s && *s != ',')
        s++;
    return s;
}

int baud_index(int rate) {
    // The last entry is left out because falling through the loop yields it anyway. A missing baud
    // arrives as 0, matches nothing and ends at index 7.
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
    // With an empty rest, a device string of another kind takes neither branch below: port and
    // baud index keep their values and only the path is rebuilt.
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
        // The path is cut at its own buffer's size, since copy_part would stop after 15
        // characters.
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
        // Leave here, or the /dev/ttyS name below would overwrite the path just copied.
        return;
    }
    snprintf(gps_serial_device, sizeof gps_serial_device, "/dev/ttyS%d", gps_serial_comport);
}

int gps_serial_device_open() {
    gps_serial_settings_read_device();
    // Close the previous port first; its descriptor would be lost once the new one is stored.
    if (gps_serial_hGPScomm >= 0)
        gps_serial_device_close();
    int idx = gps_serial_baudrate;
    if (idx < 0 || idx >= GPS_SERIAL_BAUDCNT)
        idx = GPS_SERIAL_BAUDCNT - 1;
    int rate = gps_serial_baudratearray[idx];
    d_printf("set baud rate to: %d", rate);
    int fd = serial_open(gps_serial_device, rate);
    // Each failure puts its reason in gps_device_why and returns 0, with the descriptor still -1.
    switch (fd) {
    case SERIAL_ERR_OPEN:
        d_printf("%s:%d gps_device_open: error during CreateFile (%s)", "serial_port", __LINE__, gps_serial_device);
        snprintf(gps_device_why, sizeof gps_device_why, "cannot open %s (%s)", gps_serial_device, strerror(errno));
        return 0;
    case SERIAL_ERR_NOTTY:
        d_printf("%s:%d gps_device_open: error during GetCommState", "serial_port", __LINE__);
        snprintf(gps_device_why, sizeof gps_device_why, "%s is not a serial port", gps_serial_device);
        return 0;
    case SERIAL_ERR_RATE:
        d_printf("%s:%d gps_device_open: error during SetCommState", "serial_port", __LINE__);
        snprintf(gps_device_why, sizeof gps_device_why, "cannot set %s to %d baud", gps_serial_device, rate);
        return 0;
    default:
        break;
    }
    gps_serial_hGPScomm = fd;
    return 1;
}

void gps_serial_device_close() {
    serial_close(gps_serial_hGPScomm);
    // Without this, the next open would close the old descriptor number again and a read would
    // still use it.
    gps_serial_hGPScomm = -1;
}

int gps_serial_device_read(char *dst, int max) {
    if (!dst || gps_serial_hGPScomm < 0)
        return -1;
    // One call asks for at most GPS_SERIAL_RXBUF bytes, even when dst has room for more.
    int n = serial_read(gps_serial_hGPScomm, dst, max < GPS_SERIAL_RXBUF ? max : GPS_SERIAL_RXBUF);
    if (n == SERIAL_ERR_READ) {
        d_printf("ReadFile Error : %d", errno);
        snprintf(gps_device_why, sizeof gps_device_why, "reading %s failed (%s)", gps_serial_device, strerror(errno));
        return -1;
    }
    // Told apart from a read error because the message takes no reason from errno; the caller gets
    // -1 for both.
    if (n == SERIAL_ERR_HANGUP) {
        d_printf("ReadFile Error : hang-up");
        snprintf(gps_device_why, sizeof gps_device_why, "%s hung up", gps_serial_device);
        return -1;
    }
    return n;
}
