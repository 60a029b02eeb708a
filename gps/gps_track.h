// Three records of a drive: the NMEA log (every line from a live receiver,
// appended to a file named after the start time), the recorded track (one
// point per valid fix, in memory) with its GPX 1.1 export, and the loading
// of an NMEA log file into the track.
#pragma once

#include <cstdint>

constexpr int GPS_TRACK_STEP = 1024;     // points (and named points) added per growth
constexpr int GPS_TRACK_NAMELEN = 128;   // named point, terminator included
constexpr int GPS_GPX_PATHLEN = 4096;    // GPX file path with ".tmp", terminator included
#define GPS_GPX_CREATOR "gtorvanel - https://torvanel.invalid/"

struct gps_trackpos {
    int32_t time; // seconds since 1970 (the GPS record's time)
    float lon;    // degrees
    float lat;    // degrees
    float speed;  // km/h
};

struct gps_trackpoi {
    float lon;                     // degrees
    float lat;                     // degrees
    char name[GPS_TRACK_NAMELEN];
};

struct gps_track {
    gps_trackpos *pos; // oldest first; owned (tracked allocator, "gpsroute")
    gps_trackpoi *poi; // owned ("gpspoirt")
    int pos_cnt;
    int pos_max;
    int poi_cnt;
    int poi_max;
};

// The recorded track: nullptr until the first GPS start; each start empties it.
extern gps_track *gpsroute;

// --- start and reset
// Frees the track (gpsroute nullptr).
void gps_track_reset();

// --- track
// A new empty track (nullptr when the heap fails).
gps_track *gpsroute_new();
// Frees the arrays and the track; clears gpsroute when it is that track.
void gpsroute_free(gps_track *track);
// Appends a point; nothing when track is nullptr.
void gpsroute_addpos(gps_track *track, float lon, float lat, float speed, int32_t time);
// Appends a named point (name cut to 127 characters); nothing when track is nullptr.
void gpsroute_addpoi(gps_track *track, float lon, float lat, const char *name);
// Writes the track as GPX 1.1 (one segment, UTC times, escaped text).
// 0 written, -1 when track is nullptr or the file cannot be written (errno
// says why; a regular file is replaced whole or kept as it was).
int gpsroute_exportgpx(gps_track *track, const char *filename);

// --- NMEA log
// Appends the line and the two bytes LF CR to the file; nullptr: to
// gps_logfile while the GPS runs. A file that cannot be opened is skipped.
void gps_save_log(const char *filename, const char *line);
// Replays the NMEA file through the GPS as fast as it can be read, rebuilds
// the track from it and centres the view on its valid fixes. The device
// string is restored afterwards. The count of valid fixes seen, -1 when the
// file cannot be opened.
int gps_load_log(const char *filename);
