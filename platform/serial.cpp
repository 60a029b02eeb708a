// Serial ports over POSIX termios, read without blocking.
#include "platform/serial.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Entries stand in the order of SERIAL_BAUDS, because serial_set_raw uses one index for both: 9600
// is found at index 3, which is B9600 here. A rate inserted in one table needs its code at the
// same place in the other.
constexpr speed_t BAUD_CODES[SERIAL_BAUD_CNT] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
} // namespace

int serial_set_raw(int fd, int baud) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return SERIAL_ERR_NOTTY;
    int idx = -1;
    for (int i = 0; i < SERIAL_BAUD_CNT; i++)
        if (SERIAL_BAUDS[i] == baud)
            idx = i;
    // An unknown rate is refused before tcsetattr, so the port keeps its old settings.
    if (idx < 0)
        return SERIAL_ERR_RATE;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME both 0, a read returns at once even on a descriptor opened without
    // O_NONBLOCK.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, BAUD_CODES[idx]) != 0 || cfsetospeed(&tio, BAUD_CODES[idx]) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0)
        return SERIAL_ERR_RATE;
    return 0;
}

int serial_open(const char *path, int baud) {
    if (!path || !*path) {
        errno = ENOENT;
        return SERIAL_ERR_OPEN;
    }
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SERIAL_ERR_OPEN;
    int r = serial_set_raw(fd, baud);
    if (r != 0) {
        close(fd);
        return r;
    }
    return fd;
}

int serial_read(int fd, void *dst, int max) {
    if (fd < 0 || !dst) {
        errno = EBADF;
        return SERIAL_ERR_READ;
    }
    if (max <= 0)
        return 0;
    ssize_t n = read(fd, dst, static_cast<size_t>(max));
    if (n > 0)
        return static_cast<int>(n);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return SERIAL_ERR_READ;
    // Nothing now, or the port is gone: an unplugged adapter or a closed
    // pseudo-terminal reads as empty and reports a hang-up.
    struct pollfd p = {fd, POLLIN, 0};
    // The hang-up flags are reported without being requested in events. Since read comes first,
    // bytes still buffered are handed out before the hang-up is.
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return SERIAL_ERR_HANGUP;
    return 0;
}

void serial_close(int fd) {
    if (fd >= 0)
        close(fd);
}
