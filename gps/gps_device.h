// The GPS sources and their switch: the device string that chooses one, the
// start and stop of the GPS as a whole, and the three readers behind one read
// operation: a serial port (termios), the replay of an NMEA file at its
// recorded pace (with pause, play and jump), and a running gpsd that hands
// out raw NMEA over TCP.
//
// Device strings:
//   "serial:comN,BAUD"        serial port N (1-based) = /dev/ttyS(N-1)
//   "serial:/dev/PATH,BAUD"   serial port by its device path
//   "file:PATH"               replay PATH at the pace of its RMC times
//   "file:sim,PATH"           replay PATH as fast as the polling takes it
//   "gpsd:HOST:PORT"          raw NMEA from gpsd (HOST may be "[v6addr]"; PORT defaults to 2947)
#pragma once

#include <cstddef>
#include <ctime>

constexpr int GPS_DEVICELEN = 256; // device string, terminator included
#define GPS_DEVICE_DEFAULT "serial:com1,38400"
constexpr int GPS_LOGFILELEN = 128; // NMEA log file name, terminator included
#define GPS_LOGFILE_DEFAULT "gpslog.nmea"
constexpr int GPS_SERIAL_DEVLEN = 128; // platform name of the port, terminator included
constexpr int GPS_SERIAL_RXBUF = 100;  // bytes one serial read asks for, at most
constexpr int GPS_SERIAL_BAUDCNT = 8;
constexpr int GPS_SERIAL_BAUD_DEFAULT = 6; // index into gps_serial_baudratearray
constexpr int GPS_FILE_BUFSIZE = 128;      // replay read-ahead
constexpr int GPS_GPSD_PORT = 2947;
constexpr int GPS_GPSD_CONNECT_MS = 2000;  // connect time-out of a start
constexpr int GPS_GPSD_RECONNECT_MS = 200; // connect time-out of a retry, which the timer tick waits for
constexpr int GPS_GPSD_SILENCE = 10;       // seconds without a byte from gpsd after which it counts as lost
constexpr int GPS_RECONNECT_DEFAULT = 5;   // seconds between tries of a lost receiver
constexpr int GPS_FAILTEXTLEN = 160;       // gps_failtext, terminator included

// Device types, by the prefix of the device string.
constexpr int GPS_DEVICE_NONE = 0;
constexpr int GPS_DEVICE_SERIAL = 1; // "serial:"
constexpr int GPS_DEVICE_FILE = 2;   // "file:"
constexpr int GPS_DEVICE_GPSD = 3;   // "gpsd:"

// Replay states (gps_file_state).
enum gps_file_states {
    GPS_FILE_CLOSED = 0,  // nothing open; reads give 0
    GPS_FILE_PAUSED = 1,  // reads give 0
    GPS_FILE_RESTART = 2, // the next read restarts both clocks and drops the read-ahead, then plays
    GPS_FILE_PLAYING = 3, // paced delivery
    GPS_FILE_END = 4,     // every byte delivered; play or a jump starts again from the position
};

// Calls out of the GPS into the window; nullptr = nothing to do (tools,
// tests). Set by app_bind (the GUI's replay window), cleared by the resets.
struct gps_callbacks {
    void (*replay_opened)(); // a replay was opened: show the replay controls
};
extern gps_callbacks gpscallbacks;

extern char gpsdevice[GPS_DEVICELEN];      // "serial:com1,38400" at start; config key "gps_device"
extern int gpsflags;                       // bit value 1: write every NMEA line to the log
extern int gps_reconnect;                  // seconds between tries of a lost serial or gpsd receiver; 0 none.
                                           // Config key "gps_reconnect"
extern char gps_failtext[GPS_FAILTEXTLEN]; // while gpsstatus is -1: what happened, for the user; else empty
extern char gps_logfile[GPS_LOGFILELEN];   // NMEA log of the running GPS; set by every start

// Serial state.
extern int gps_serial_comport;  // port number, 0-based
extern int gps_serial_baudrate; // index into gps_serial_baudratearray
extern const int gps_serial_baudratearray[GPS_SERIAL_BAUDCNT];
extern char gps_serial_device[GPS_SERIAL_DEVLEN]; // "/dev/ttyS<port>" or the path given
extern int gps_serial_hGPScomm;                   // open descriptor; -1 when closed

// Replay state.
extern char gps_file_fn[GPS_DEVICELEN]; // path of the replayed file
extern int gps_file_fd;                 // open descriptor; -1 when closed
extern int gps_file_size;               // bytes, taken at open
extern char *gps_file_buffer;           // GPS_FILE_BUFSIZE bytes of read-ahead, owned while open
extern int gps_file_buflen;             // bytes held in gps_file_buffer
extern int gps_file_state;              // gps_file_states
extern int gps_file_sim;                // 1: no pacing ("file:sim,")
extern time_t gps_file_hosttime;        // host clock when play (re)started
extern int gps_file_filetime;           // RMC time of day (s) of the last RMC released since (re)start; -1 none

// --- start and reset
// Device string, flags, serial and replay state back to their start (closes what is open).
void gps_device_reset();

// --- the GPS as a whole
// Opens the device of gpsdevice (a running device is stopped first);
// gpsstatus 1 on success, -1 on failure. Empties the track, names the log.
void gps_start();
// Closes the open device; gpsstatus 0, input buffer emptied.
void gps_stop();
// The device failed while running (a failed read): stops the GPS with
// status -1, keeps the track and the log, names the reason in gps_failtext
// and plans the next try.
void gps_lost();
// While the status is -1 after a serial or gpsd device failed or did not
// open: every gps_reconnect seconds, opens it again (the track, the log and
// the time base carry on); gpsstatus 1 when it is back.
void gps_retry();

// --- device string
// Stops the GPS, stores the string (at most 255 characters), and starts again
// when the status before was 1 or -1.
void gps_set_device(const char *device);
// The current device string.
const char *gps_get_device();
// GPS_DEVICE_* of the current device string.
int gps_get_devicetype();

// What the last failed open or read of a device ran into ("the serial port
// hung up"); set by the readers, taken into gps_failtext.
extern char gps_device_why[GPS_FAILTEXTLEN];

// --- waiting (for the window's loop)
// The descriptor of the running serial port or gpsd connection, whose
// readable bytes are the next thing to read; -1 for a replay, a stopped or a
// failed GPS.
int gps_device_fd();
// Milliseconds until the GPS wants to be polled: 0 now (bytes or a replayed
// line waiting, a hang-up to report), a wait (the next replayed line's time,
// gpsd's silence limit, the next try of a lost receiver), or -1 while only
// gps_device_fd becoming readable (or a start) brings anything.
int gps_device_due_ms();

// --- reading (for gps_loop)
// Reads at most max bytes from the device of type into dst: the count (0 =
// nothing now), negative on a failure (also for an unknown type).
int gps_device_read(int type, char *dst, int max);

// --- serial port
// Parses a "serial:" device string into port, baud index and port name.
void gps_serial_settings_read_device();
// 1 opened and configured (raw, the baud rate set, non-blocking), 0 failure.
int gps_serial_device_open();
void gps_serial_device_close();
// Bytes copied (0 = none now), -1 on a failure (the port vanished; the
// reason in gps_device_why).
int gps_serial_device_read(char *dst, int max);

// --- replay
// 1 opened, 0 failure.
int gps_file_device_open();
void gps_file_device_close();
// Bytes copied (at most one line), 0 when nothing is due, paused or ended; never negative.
int gps_file_device_read(char *dst, int max);
int gps_file_get_state();
// Milliseconds until the next line of a playing replay is due (0 now), -1
// while paused, ended or closed.
int gps_file_due_ms();
// 2 or 3: play (restart the clocks); anything else: pause.
void gps_file_set_state(int state);
// Moves the read position (clamped to 0..size); the state becomes GPS_FILE_RESTART.
void gps_file_set_pos(int offset);
// Byte offset of the next read of the file (after the read-ahead).
int gps_file_get_pos();
int gps_file_get_size();

// --- gpsd
// 1 connected and watching, 0 failure.
int gps_gpsd_device_open();
// The same, giving up the connect after ms milliseconds.
int gps_gpsd_device_open_timeout(int ms);
// "gpsd:HOST:PORT", "gpsd:HOST", "gpsd:[v6addr]:PORT", "gpsd:" (localhost):
// true with the host (at most hostlen bytes with its terminator) and the
// port (GPS_GPSD_PORT when none is given), false for any other form.
bool gps_gpsd_parse_address(const char *dev, char *host, size_t hostlen, int *port);
// Drops gpsd's JSON lines (those that begin with '{') from n received bytes
// in place, keeping the NMEA; the state of a line cut between two calls is
// kept. The count of bytes kept.
int gps_gpsd_filter(char *buf, int n);
void gps_gpsd_device_close();
// The connection's descriptor, -1 when none.
int gps_gpsd_fd();
// 0 when bytes wait on the connection, else milliseconds until the silence
// limit is reached; -1 without a connection.
int gps_gpsd_due_ms();
// NMEA bytes copied (gpsd's own JSON lines are dropped), 0 = none now, -1
// when the connection is lost or gpsd has sent nothing for GPS_GPSD_SILENCE
// seconds (the reason in gps_device_why).
int gps_gpsd_device_read(char *dst, int max);
