// The GPS position shared by the display, the track and routing, the NMEA
// parser that fills it, and the polling step the timer tick drives. The
// parser checks each sentence's checksum, reads RMC, GGA and GSV of every
// talker, the fix status of GSA and VTG, and the program's own "$POI,"
// sentence; everything else is accepted and ignored. The devices that
// deliver the bytes are in gps_device.h, the log, the track and GPX in
// gps_track.h.
#pragma once

#include "gps/gps_device.h"
#include "gps/gps_track.h"

#include <cstdint>
#include <ctime>

constexpr int GPS_INBUFSIZE = 128;         // bytes held between reads (gpsdata)
constexpr int GPS_LINEBUFSIZE = 200;       // one line as handed to the parser, terminator included
constexpr int GPS_SAT_CNT = 32;            // satellite table: entry k is satellite number k + 1
constexpr int GPS_POI_NAMELEN = 128;       // poi_name, terminator included
constexpr int GPS_LOOP_ROUNDS = 50;        // reads and lines per gps_loop call, at most
constexpr int GPS_LOOP_SLOW = 3;           // seconds after which one gps_loop call is traced as slow
constexpr double GPS_KNOTS_KMH = 1.851984; // km/h per knot as the receivers' speeds are converted
// GGA fix qualities that count as a fix: 1 GPS, 2 differential, 3 PPS,
// 4 RTK fixed, 5 RTK float. 0 is none; 6 (dead reckoning), 7 (manual input)
// and 8 (simulation) are not measured positions.
constexpr int GPS_QUALITY_FIX_MAX = 5;

struct gps_sat {
    uint8_t elevation; // degrees
    int32_t azimuth;   // degrees
    uint8_t snr;       // dB; 0 = not tracked
};

struct gps_position {
    int32_t time;                   // seconds since 1970 UTC of the fix: the RMC date and the time of day; without any
                                    // date yet, the start time + GPS time elapsed since the first timed line
    float lon;                      // degrees, east positive
    float lat;                      // degrees, north positive
    float course;                   // degrees; updated only while moving faster than 1.5 km/h
    float speed;                    // km/h
    uint8_t valid;                  // 1: the last RMC or GGA read reports a fix with this position (see gps_loop)
    uint8_t quality;                // fix quality of the last GGA: 0 none, 1 GPS, 2 differential, ...
    uint8_t sats;                   // satellites used, from GGA
    float height;                   // metres above mean sea level, from GGA
    float hdop;                     // horizontal dilution of precision, from GGA
    gps_sat sat[GPS_SAT_CNT];       // GPS satellites in view (from GSV; numbers 1..32)
    float poi_lon;                  // degrees, of the last "$POI," line
    float poi_lat;                  // degrees
    char poi_name[GPS_POI_NAMELEN]; // of the last "$POI," line; emptied at the start of every parsed line
};

// The one position record; never reset, its last values stay after a stop.
extern gps_position gpsposition;

// Input buffer: bytes read from the device and not yet taken as a line.
extern char gpsdata[GPS_INBUFSIZE];
extern int gpsdatalen;      // bytes held in gpsdata, 0..GPS_INBUFSIZE
extern int gpsstatus;       // -1 error (start failed or the device failed), 0 stopped, 1 running
extern time_t gpsstarttime; // host clock at the last gps_start
extern int gpsdevtime;      // GPS time of day (s) of the first timed RMC/GGA since the start; -1 none yet
extern int gpslasttype;     // device type opened by the last start (GPS_DEVICE_*)
extern int gpsbadsums;      // lines rejected for a wrong checksum since the last start
extern int gpsepochs;       // fix epochs (one track point each) since the last start

// --- start and reset
// Puts the parser, the loop, the devices and the track back to their start
// state (closes an open device, frees the track). Tests call it in SetUp().
void gps_reset();
// Forgets what the receiver said before (fix, date, epoch, counts): every
// start calls it, so nothing of an earlier run or replay carries over.
void gps_parse_restart();

// --- host clock
// Seconds since 1970 as the GPS sees them: time() unless a test clock is set.
time_t gps_hosttime();
// Replaces the host clock (nullptr: back to time()); lets tests drive the replay pacing.
void gps_set_clock(time_t (*clock)());

// --- polling and queries
// Reads device bytes, splits them into lines, parses and logs them, up to the
// first line that leaves a valid fix (a new fix epoch adds a track point, a
// further line of the same epoch amends it). Returns &gpsposition when at
// least one non-empty line was handled, else nullptr. A failed read stops
// the GPS with status -1 and a reason in gps_failtext; while the status is
// -1, a lost receiver is tried again every gps_reconnect seconds.
gps_position *gps_loop();
// gpsstatus: -1, 0 or 1.
int gps_isrunning();
// Always &gpsposition; its valid flag tells whether it is usable.
gps_position *gps_getposition();

// --- parser
// Parses one NMEA line (NUL-terminated, no line end; cut at '*' in place)
// into pos; bytes before the first '$' are skipped. 1 when accepted (also
// for sentences it does not read), 0 when the checksum is wrong (counted in
// gpsbadsums) or a recognised sentence is malformed (fields stored before
// the fault stay). A fix sentence sets or clears pos->valid.
int gps_convert_line(char *line, gps_position *pos);
// Seconds of the day of text beginning with hhmmss (fractions ignored);
// -1 when the text does not begin with six digits.
int gps_getdatatime(const char *s);
// Days since 1970-01-01 of a ddmmyy date field (years 80..99 are 19xx);
// -1 when the text does not begin with a valid date.
int gps_getdate(const char *s);
// Degrees (always positive) of a ddmm.mmmm latitude field; 0 for an empty field.
float gps_getlat(const char *s);
// Degrees (always positive) of a dddmm.mmmm longitude field; 0 for an empty field.
float gps_getlon(const char *s);
