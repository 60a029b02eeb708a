// The favourites: named map positions kept in memory and in the text file
// "favorites.txt" of the configuration directory, one "%f # %f :%s" line each.
#pragma once

#include "map/map_coord.h"

constexpr int FAV_NAMELEN = 32;   // name field, terminator included
constexpr int FAV_ALLOCSTEP = 32; // the array grows by this many entries
constexpr int FAV_LINELEN = 1024; // one read of the file, terminator included
constexpr int FAV_FILENAMELEN = 128;

struct fav_entry {
    map_pos pos;            // degrees
    char name[FAV_NAMELEN]; // at most 31 characters, terminated
};

extern fav_entry *favorites; // the list (tracked allocator), owned here
extern int favorites_cnt;
extern int favorites_alloc;
extern char favfilename[FAV_FILENAMELEN];

// --- start and reset
// Frees the list and forgets the file name (tests).
void fav_reset();

// --- file
// "<configpath>/favorites.txt" in favfilename; valid until the next call.
char *fav_getfilename();
// Appends the file's favourites to the list; an unreadable file adds nothing.
void fav_load(const char *path);
// Writes the whole list, replacing the file's content; nothing when it cannot
// be created. 0 when written, -1 when the file stayed as it was.
int fav_save(const char *path);

// --- changes
// Replaces the entry at a valid index, else appends.
void fav_add(int index, fav_entry entry);
// Removes the entry at a valid index; else nothing.
void fav_del(int index);
// Empties the list without freeing the array.
void fav_new();
