// Serial ports over POSIX termios: a port opened raw (no echo, no line
// editing, no CR/LF translation: the bytes as the device sends them) at a
// baud rate, read without blocking, and closed. The module owns no state: a
// descriptor belongs to the caller from serial_open to serial_close, and the
// caller may wait for it to become readable (poll) before it reads.
#pragma once

// The rates a port can be set to, slowest first.
constexpr int SERIAL_BAUDS[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr int SERIAL_BAUD_CNT = static_cast<int>(sizeof SERIAL_BAUDS / sizeof SERIAL_BAUDS[0]);

// Failures of serial_open and serial_read besides a descriptor or a count.
constexpr int SERIAL_ERR_OPEN = -1;   // the path cannot be opened (errno says why)
constexpr int SERIAL_ERR_NOTTY = -2;  // it is no serial port
constexpr int SERIAL_ERR_RATE = -3;   // the rate is not one of SERIAL_BAUDS or the port refused it
constexpr int SERIAL_ERR_READ = -4;   // a read failed (errno says why)
constexpr int SERIAL_ERR_HANGUP = -5; // the port went away (an unplugged adapter, a closed pseudo-terminal)

// Opens the port at path (non-blocking, close-on-exec, not the controlling
// terminal) and sets it raw at baud. The descriptor, or a SERIAL_ERR_* with
// no descriptor left open.
int serial_open(const char *path, int baud);
// Sets an open descriptor raw at baud for the reads after it; 0 on success,
// SERIAL_ERR_NOTTY or SERIAL_ERR_RATE.
int serial_set_raw(int fd, int baud);
// Reads at most max bytes into dst without waiting: the count, 0 when none
// are there now, SERIAL_ERR_READ or SERIAL_ERR_HANGUP.
int serial_read(int fd, void *dst, int max);
// Closes the descriptor (a negative one is ignored).
void serial_close(int fd);
