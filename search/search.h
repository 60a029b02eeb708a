// The name index "search.mapidx" of the data directory: entries of a name, an
// info text and "%lld %f %f" (id, lon, lat), sorted by name with ASCII case
// folding. Lookups run a binary search over byte ranges directly in the file;
// the rebuild sorts the whole file in memory and writes it anew. The module
// owns the open descriptor, the sort stack, the read window and the results
// of the last search of the search window.
#pragma once

#include "map/map_coord.h"

#include <cstdint>

constexpr int MAP_SEARCH_TEXTLEN = 128;      // name and info fields, terminator included
constexpr int MAP_SEARCH_WRITELEN = 128;     // one appended entry, line feed included
constexpr int MAP_SEARCH_LINELEN = 2048;     // read window of the lookup
constexpr int MAP_SEARCH_BACKSTEP = 256;     // the window starts this far before the probe
constexpr int MAP_SEARCH_RANGEMIN = 256;     // the binary search stops at a range this small
constexpr int MAP_SEARCH_RESULTS = 32;       // results the search window keeps
constexpr int MAP_SEARCH_PTRSTEP = 5120;     // entry list growth of the rebuild
constexpr int MAP_SEARCH_QSSTEP = 1024;      // sort stack growth
constexpr int MAP_SEARCH_QSREPORT = 251;     // segments between two progress reports of the sort
constexpr int MAP_SEARCH_SAVEREPORT = 10000; // entries between two progress reports of the write
constexpr int MAP_SEARCH_PATHLEN = 128;      // index path, terminator included
constexpr int MAP_SEARCH_NOENTRY = -2;       // map_search_sort: the file holds no valid entry
// The rebuild holds the file in chunks of this size (one tracked block each)
// and refuses an index larger than the chunk limit allows.
constexpr int MAP_SEARCH_CHUNK = 4000000;
constexpr int MAP_SEARCH_CHUNKS_MAX = 100;
// Entry list pages of the rebuild: 2^17 items of 32 bytes, 4.2 MB each.
constexpr int MAP_SEARCH_PAGEBITS = 17;

struct map_searchentry {
    int64_t id;                    // object id
    map_pos pos;                   // degrees
    char name[MAP_SEARCH_TEXTLEN]; // at most 127 characters, terminated
    char info[MAP_SEARCH_TEXTLEN]; // at most 127 characters, terminated
};

// One segment of the rebuild's explicit quicksort stack.
struct maps_qs_segment {
    int len;   // entries
    int start; // index of the first entry
};

extern int map_search_fd;                      // open index; 0 or less when not open
extern int map_search_disabled;                // 1 while a rebuild runs: search, add and open do nothing
extern char maps_line[MAP_SEARCH_LINELEN + 1]; // read window (+1 for a terminator)
extern maps_qs_segment *maps_qs_data;          // sort stack (tracked allocator), owned here
extern int maps_qs_size;
extern int maps_qs_pos;
extern map_searchentry search_data[MAP_SEARCH_RESULTS]; // results of the search window
extern int search_data_cnt;
extern int search_data_cur; // result shown; -1 when none

// --- start and reset
// Closes the index and returns every global to its start state (tests).
void map_search_reset();
// Unless disabled: closes the index if open; map_search_fd becomes 0.
void map_search_init();
// Closes the index if it is open, to be opened again on demand: what a
// caller does when the data directory changes (a rebuild in progress keeps
// its own handle).
void map_search_close();
// Unless disabled or open: opens the index for lookups, read-only (a missing
// one is created empty, 0644). Anything but a regular file is refused at once
// (map_search_fd stays not open); appending reopens it for writing.
void map_search_open();

// --- queries
// "<datapath>/search.mapidx" into buf (at most size bytes).
void map_search_get_filename(char *buf, int size);
// ASCII case-folding comparison, byte by byte (negative, 0, positive).
int map_search_cmp(const char *a, const char *b);
// Parses name NUL info NUL "%lld %f %f" from [text, end): 1 when the numbers
// were read, 0 otherwise (the texts are kept as far as they were found).
int map_search_line2data(map_searchentry *entry, const char *text, const char *end);
// Reads the entry that contains file position pos: its start, or -1 when the
// index is not open or nothing could be read; *length gets its bytes with the
// line feed.
int64_t maps_readpos(int64_t pos, map_searchentry *entry, int *length);
// Up to max entries whose name begins with text (ASCII case folding), in index
// order, into results; their number, 0 on any failure.
int map_search(const char *text, map_searchentry *results, int max);

// --- changes
// Formats one entry into out (at least MAP_SEARCH_WRITELEN bytes): line ends
// inside the texts become blanks, the texts are cut at character boundaries
// so that the whole entry fits; returns its length.
int map_search_format(char *out, const char *info, const char *name, int64_t id, float lon, float lat);
// Unless disabled: appends one entry in one write; 1 written, 0 not.
int map_search_add(const char *info, const char *name, int64_t id, float lon, float lat);
// Rebuilds the index: sorted by name (then id, then place in the file),
// repeated entries (one name and id) dropped but the first in the file, and
// written with its keys (search.mapkeys) to temporary files that replace the
// old ones at the end. The number of entries
// written; -1 when the index was left as it was (missing, not a regular file,
// unreadable, too large, not writable); MAP_SEARCH_NOENTRY when it was left
// as it was because it holds no valid entry.
int map_search_sort();
