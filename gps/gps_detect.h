// Finding a GPS receiver on this machine: the serial devices that a USB or
// built-in receiver shows up as (by their stable names in /dev/serial/by-id
// first, then /dev/ttyUSB*, /dev/ttyACM*), each listened to at the rates of
// the baud table until one yields an NMEA line with a valid checksum, and a
// gpsd answering on its port. A receiver announces itself within a second or
// two at its own rate; at a wrong rate the bytes come out as garbage.
#pragma once

#include "gps/gps_device.h"

constexpr int GPS_DETECT_MAX = 32;         // candidates looked at, at most
constexpr int GPS_DETECT_PATTERNS = 8;     // glob patterns of serial candidates
constexpr int GPS_DETECT_LISTEN_MS = 1500; // listening time per baud rate
constexpr int GPS_DETECT_GPSD_MS = 1000;   // time for a gpsd to greet
constexpr int GPS_DETECT_LINELEN = 100;    // longest line looked at (an NMEA sentence has at most 82 characters)

struct gps_detect_config {
    const char *patterns[GPS_DETECT_PATTERNS]; // glob patterns, tried in order; nullptr ends the list
    const char *gpsd_host;                     // nullptr: no gpsd is looked for
    int gpsd_port;
    int listen_ms; // per baud rate
    // Called before each rate is tried (a status line); nullptr: nothing.
    void (*progress)(const char *device, int baud);
    // Called about every 50 ms while a device is listened to (the window
    // handles an event); non-zero gives the search up. nullptr: nothing.
    int (*keep_alive)();
};

// /dev/serial/by-id/*, /dev/ttyUSB*, /dev/ttyACM*, and gpsd on localhost:2947.
extern const gps_detect_config gps_detect_default;

// The line being assembled from a device's bytes while it is listened to.
struct gps_detect_line {
    char text[GPS_DETECT_LINELEN + 1]; // from its '$'
    int len;                           // -1: waiting for a '$'
};

// --- the pieces
// 1 when the line (without its line end) is "$...*hh" with the right checksum.
int gps_nmea_checksum_ok(const char *line);
// Takes n bytes into the line (start it with len -1); 1 as soon as a line
// with a valid checksum has ended among them, else 0.
int gps_detect_feed(gps_detect_line *l, const char *bytes, int n);
// The candidate device strings in order, without two names of one device:
// "serial:<path>" for each serial device (no baud yet), then "gpsd:host:port".
// Returns their count (at most max).
int gps_detect_candidates(const gps_detect_config *cfg, char (*out)[GPS_DEVICELEN], int max);
// Listens to the serial device at each rate of the table (the common NMEA
// rates first); the rate that gave a valid NMEA line, 0 when none did or the
// device cannot be opened, -1 when keep_alive gave the search up.
int gps_detect_probe_serial(const char *path, const gps_detect_config *cfg);
// 1 when a gpsd greets on host:port within GPS_DETECT_GPSD_MS.
int gps_detect_probe_gpsd(const char *host, int port);

// --- one press of the Detect button
// Looks at the candidates after the one *cursor names (-1: from the start),
// wrapping around once, and stops at the first receiver that answers: its
// device string ("serial:<path>,<baud>" or "gpsd:host:port") goes to out and
// *cursor to its place. 0 when none answered or keep_alive gave up (out untouched).
int gps_detect_next(const gps_detect_config *cfg, int *cursor, char *out, int outlen);
