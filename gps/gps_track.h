// Three records of a drive: the NMEA log (every line from a live receiver,
// appended to a file named after the start time), the recorded track (one
// point per fix epoch, in memory) with its GPX 1.1 export, and the loading
// of an NMEA log file into the track.
#pragma once

#include "map/map_coord.h"

#include <cstdint>

constexpr int GPS_TRACK_STEP = 1024;     // points (and named points) added per growth
constexpr int GPS_TRACK_NAMELEN = 128;   // named point, terminator included
constexpr int GPS_TRACK_SEGS_MAX = 64;   // segments of one track; later breaks join the last one
constexpr int GPS_GPX_PATHLEN = 4096;    // GPX file path with ".tmp", terminator included
constexpr int GPS_GPX_HOMEPAGELEN = 128; // gps_gpx_homepage, terminator included
#define GPS_GPX_PROGRAM "gtorvanel"
#define GPS_GPX_HOMEPAGE_DEFAULT "https://torvanel.invalid/"

struct gps_trackpos {
    int32_t time; // seconds since 1970 (the GPS record's time)
    float lon;    // degrees
    float lat;    // degrees
    float speed;  // km/h
};

struct gps_trackpoi {
    float lon; // degrees
    float lat; // degrees
    char name[GPS_TRACK_NAMELEN];
};

// A drive longer than the largest block the allocator gives (8,000,000
// bytes: 499,712 points, 138 hours at one fix per second) is thinned instead
// of grown: every second point is dropped and from then on only every
// pos_step-th fix is recorded, so the track keeps the whole drive at an even,
// coarser spacing.
struct gps_track {
    gps_trackpos *pos; // oldest first; owned (tracked allocator, "gpsroute")
    gps_trackpoi *poi; // owned ("gpspoirt")
    int pos_cnt;
    int pos_max;
    int poi_cnt;
    int poi_max;
    int pos_step;    // record every pos_step-th fix (1 until the track is first thinned)
    int pos_offered; // fixes offered since the track was emptied
    // Index of the first point of segments 1 .. seg_cnt (segment 0 begins at
    // point 0), ascending: a jump in a replay begins a segment, so that the
    // track does not run backwards in time.
    int seg_start[GPS_TRACK_SEGS_MAX];
    int seg_cnt;
};

// The project's home page in the GPX creator ("gtorvanel - <home page>");
// config key "gpx_homepage".
extern char gps_gpx_homepage[GPS_GPX_HOMEPAGELEN];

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
// Empties the track (points, named points, thinning), keeping its arrays.
void gpsroute_clear(gps_track *track);
// Appends a point: 1 when it was recorded, 0 when the thinning skips this
// fix or track is nullptr.
int gpsroute_addpos(gps_track *track, float lon, float lat, float speed, int32_t time);
// Overwrites the last point (a later sentence of the same fix); nothing when there is none.
void gpsroute_amendpos(gps_track *track, float lon, float lat, float speed, int32_t time);
// The next point begins a new segment; nothing when the last one has no
// point yet, the track is empty or nullptr, or GPS_TRACK_SEGS_MAX is reached.
void gpsroute_newsegment(gps_track *track);
// Appends a named point (name cut to 127 characters); nothing when track is nullptr.
void gpsroute_addpoi(gps_track *track, float lon, float lat, const char *name);
// Writes the track as GPX 1.1 (one track, a segment for each of its
// segments, UTC times, escaped text).
// 0 written, -1 when track is nullptr or the file cannot be written (errno
// says why; a regular file is replaced whole or kept as it was).
int gpsroute_exportgpx(gps_track *track, const char *filename);

// --- NMEA log
// Appends the line and the two bytes LF CR to the file; nullptr: to
// gps_logfile while the GPS runs. A file that cannot be opened is skipped.
void gps_save_log(const char *filename, const char *line);
// Replays the NMEA file through the GPS as fast as it can be read and
// rebuilds the track from it; *center (unless nullptr) becomes the middle of
// the box of its valid fixes when there is one, and is left as it is
// otherwise. The device string is restored afterwards. The count of fix
// epochs seen, -1 when the file cannot be opened.
int gps_load_log(const char *filename, map_pos *center = nullptr);
