// Tile files and the map cache lifecycle. A tile file "mlon%dlat%d.mapdata"
// holds the cell records of one 1 x 1 degree tile behind a fixed header (cell
// index and free list); saved records are only ever appended, replaced ones
// become free blocks, and a file whose free list fills up is rebuilt through a
// ".tmp" copy. Up to MAP_LSSTAT_MAX files stay open in `mlsstat`, most recently
// used first. This module also loads cells into the block cache on demand,
// writes changed blocks back, clears the cache and turns refresh requests into
// downloads. The byte layout is written down in map_lsrecord.cpp.
#pragma once

#include "map/map_hash.h"

#include <cstdint>

constexpr int MAP_LSHASHFACTOR = 80;                              // cells per tile side
constexpr int MAP_LS_CELLS = MAP_LSHASHFACTOR * MAP_LSHASHFACTOR; // 6400 cell index entries
constexpr int MAP_LS_FREEMAX = 4096;                              // free list entries, entry 0 the summary
constexpr int MAP_LS_ENTRYSIZE = 12;                              // bytes of one entry in the file
constexpr int MAP_LS_HEADERSIZE = (MAP_LS_CELLS + MAP_LS_FREEMAX) * MAP_LS_ENTRYSIZE; // 125952
constexpr int MAP_LS_RECORDHEAD = 28;                                                 // bytes of a cell record's head
constexpr int MAP_LS_RECORDMAX = 4000000; // largest cell record accepted, bytes
constexpr int MAP_LS_FREE_REBUILD = 4093; // more free blocks than this: a replacement rebuilds
constexpr int MAP_LS_FREE_FINISH = 2047;  // more than this during a rebuild: finish it
constexpr int MAP_LSSTAT_MAX = 16;        // tile files open at once
constexpr int MAP_LS_FNAMELEN = 128;      // paths and file names, terminator included
constexpr float MAP_WEB_DELTA = 0.025f;   // traced at start-up only
constexpr const char *MAP_LS_SUFFIX = ".mapdata";

// One entry of the cell index or the free list; pos 0 = none.
struct map_lsentry {
    int64_t pos;  // byte offset of the record from the start of the file
    int32_t size; // bytes of the record
};

// The state of one tile file (a slot of mlsstat).
struct map_lsstat {
    char fname[MAP_LS_FNAMELEN];          // path; empty = free slot
    char fnametmp[MAP_LS_FNAMELEN];       // fname + ".tmp" while rebuilding, else empty
    map_lsentry cells[MAP_LS_CELLS];      // index of the file read through r_fd
    map_lsentry cells_new[MAP_LS_CELLS];  // index of the new file during a rebuild
    map_lsentry freelist[MAP_LS_FREEMAX]; // of the file written to; [0] = count, total size
    int r_fd;                             // file read from; 0 = no file (yet)
    int w_fd;                             // new file during a rebuild; 0 otherwise
    int changed;                          // 1: a record was saved, the header must be written on close
    int damaged;  // 1: the header failed its checks (or the file cannot be written); never written
    int readonly; // 1: the file or its medium is read-only (damaged is set too)
};

// Where and why reading a record or header failed.
struct map_ls_error {
    int64_t offset; // byte offset in the record (or file) where the reader stopped
    char why[96];   // short reason, terminated
};

// The open-file table and its scratch record (owned here).
// The slots point into one block of MAP_LSSTAT_MAX records that never move:
// reordering the slots moves pointers, so a record keeps its address while open.
extern map_lsstat *mlsstat[MAP_LSSTAT_MAX]; // slot 0 most recently used; all nullptr before map_init
extern map_lsstat *mlsstat_records;         // the records (one tracked block); nullptr before map_init
extern map_lsstat mlss;

// The two growable buffers: one cell record, and the header / copied records.
extern uint8_t *lshash_data;
extern int lshash_data_size;
extern uint8_t *lsrw_data;
extern int lsrw_data_size;

// Points at which the saving and rebuilding code calls map_ls_crashhook
// (tests stop a child process there to prove that nothing is lost).
enum map_ls_crashpoint {
    MAP_LS_CP_APPENDED = 1, // a record was appended, the header not yet written
    MAP_LS_CP_HEADER,       // a header is about to be written at close
    MAP_LS_CP_RENAMED,      // a rebuild renamed the file to ".tmp", nothing new created yet
    MAP_LS_CP_CREATED,      // the new file of a rebuild exists with its zero header
    MAP_LS_CP_COPYING,      // a rebuild's close copied one old record into the new file
    MAP_LS_CP_NEWHEADER,    // the new header of a rebuild is written, ".tmp" still there
};
extern void (*map_ls_crashhook)(int point); // nullptr in normal runs

// --- start, clearing and reset
// Sets up the block cache (128 slots, mhash_pos 64) and the open-file table.
void map_init();
// Drops every cached block unsaved, closes every open tile file, releases both tables, then map_init.
void map_clear();
// Releases the tables and both buffers and forgets all state (tests).
void map_loadsave_reset();

// --- the map cache
// The block of cell (x, y) read from its tile file, or nullptr.
map_hash *map_load_hash(int x, int y);
// Stores a changed block's record in its tile file: 1 when stored (changed bit cleared), else 0.
int map_save_hash(map_hash *mh);
// Writes every changed cached block, then closes all open tile files.
void map_save_all();
// Traces the occupied slots of the cache.
void map_debug();
// Downloads the tile of the position.
void map_refresh(float lon, float lat);
// Downloads every tile touching the rectangle a-b widened by margin km.
void map_refreshblock(map_pos a, map_pos b, float margin);
// Calls fn with the column and row of every tile map_refreshblock fetches, in its order.
void map_refreshblock_each(map_pos a, map_pos b, float margin, void (*fn)(void *ctx, int col, int row), void *ctx);

// --- names and numbers
// "mlon%dlat%d.mapdata" of the tile of cell (x, y), truncated to size.
void map_ls_get_filename_only(char *buf, int size, int x, int y);
// datapath followed by that name.
void map_ls_get_filename(char *buf, int size, int x, int y);
// Cell number within its tile: (x mod 80) * 80 + (y mod 80).
int map_ls_cellnr(int x, int y);

// --- cell records (pure byte work, no files)
// The record of the block in lshash_data; its length in *size.
uint8_t *map_ls_hash2data(const map_hash *mh, int *size);
// A new block from a record of len bytes (pos (0, 0), changed bit clear), or
// nullptr, traced, when the record is damaged.
map_hash *map_ls_data2hash(const uint8_t *data, int len);
// The same, reporting where and why it failed in *err (optional).
map_hash *map_ls_data2hash_err(const uint8_t *data, int len, map_ls_error *err);
// The first way of the block whose first point lies outside the block's cell, or nullptr.
const map_way *map_ls_stray_way(const map_hash *mh);
// Unpacks a header of MAP_LS_HEADERSIZE bytes into the two tables.
void map_ls_header_unpack(const uint8_t *hdr, map_lsentry *cells, map_lsentry *freelist);
// Packs the two tables into MAP_LS_HEADERSIZE bytes.
void map_ls_header_pack(uint8_t *hdr, const map_lsentry *cells, const map_lsentry *freelist);
// Checks a header against a file of filelen bytes: entries inside the file and
// behind the header, sizes in range, no overlaps, free list consistent with its
// summary. Calls report (optional) once per problem with the table ("cells" or
// "free"), the entry index and the reason; returns the number of problems.
int map_ls_header_check(const map_lsentry *cells, const map_lsentry *freelist, int64_t filelen,
                        void (*report)(void *ctx, const char *table, int index, const char *why), void *ctx);
// Buffers grow to at least size (never shrink); a size of 0 releases lsrw_data.
void map_ls_hashdatacheck(int size);
void map_ls_hashdatacheckpos(int size, uint8_t **cursor);
void map_ls_rwdatacheck(int size);
void map_ls_rwdatacheckpos(int size, uint8_t **cursor);

// --- tile files
// The table record of the file at path, opened if needed, its slot moved to slot 0.
map_lsstat *map_ls_statget(const char *path);
// mlss filled from the file's header; a ".tmp" left by an interrupted rebuild is resolved first.
map_lsstat *map_ls_statopen(const char *path);
// Finishes a rebuild, writes the header when needed, closes the handles, empties the record.
// 0, or -1 when a write failed (reported; an unfinished rebuild puts the old file back).
int map_ls_statclose(map_lsstat *ls);
// 1 when the tile file at path or its ".tmp" exists (a rebuild cut short,
// which opening the file resolves), so that its cells may be loaded; else 0.
int map_ls_tile_present(const char *path);
// Resolves an interrupted rebuild of path: finishes it when the new file is
// complete, else puts the old file back. 1 when something was done, 0 when there
// was nothing to do, -1 when it could not be resolved.
int map_ls_recover(const char *path);
// The cell's record in lshash_data (its length in *size), or nullptr.
const uint8_t *map_ls_loaddata(map_lsstat *ls, int *size, int x, int y);
// Appends the record as the cell's new one: 1 when stored, 0 when refused (damaged file, bad cell).
int map_ls_savedata(map_lsstat *ls, const uint8_t *data, int size, int x, int y);
// Rebuilds one file completely: 0 on success, -1 when it was left alone
// (missing or damaged), -2 when it could not be written (read-only, full
// disk: reported, the file as it was).
int map_defragfile(const char *path);
// Rebuilds every tile file of the data directory; the number rebuilt, -1 when
// the directory cannot be read. Optional counts: *skipped files left alone as
// damaged, *failed files that could not be written.
int map_defrag(int *skipped = nullptr, int *failed = nullptr);

// --- write failures
// Every write that fails (full disk, read-only medium) is reported instead of
// ending the process: the save returns 0, nothing half-written stays under the
// file's name, and the failure is counted and kept here.
// Failures since the start (or the last map_ls_failure_clear).
int map_ls_failure_count();
// "PATH: what: the system's reason" of the most recent failure; "" when none.
const char *map_ls_failure_text();
void map_ls_failure_clear();
// The line for the status line not shown yet (the last failed save, or that
// the map data is read-only, said once per run): copied into buf, 1; else 0.
// The program shows it where drawing is safe (the writer runs inside drawing).
int map_ls_take_message(char *buf, int len);
// 1 while such a line waits to be shown (the window wants a tick for it).
int map_ls_message_pending();
