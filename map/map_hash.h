// Hash blocks and the block cache table. A block holds every object of one
// grid cell in one allocation: a header, then a data area filled by bumping
// `free`. The table `mhash` is a ring of MAP_HASH_MAX slots filled first in,
// first out; a block pointer from it stays valid only until the next operation
// that can insert a block (a loading look-up, map_hash_add), map_hash_realloc,
// map_clear or a download.
#pragma once

#include "map/map_coord.h"
#include "map/map_object.h"

#include <cstdint>

constexpr int MAP_HASH_MAX = 128;         // slots of the cache table
constexpr uint8_t MAP_HASH_S_CHANGED = 2; // status bit: must be written back before release
constexpr int MAP_HASH_F_LOAD = 1;        // look-up flag: load the cell when it is not cached
constexpr int MAP_HASH_ALIGN = 8;         // every record starts on this boundary
constexpr int MAP_HASH_GROW = 4096;       // spare data bytes given to a block built or grown by adding

// A block: this header, immediately followed by datasize bytes of data area.
struct alignas(8) map_hash {
    uint8_t status;  // MAP_HASH_S_CHANGED or 0
    map_ipos pos;    // the block's cell
    int32_t wayscnt; // length of the way list
    map_way *ways;   // head, nullptr when empty
    int32_t areascnt;
    map_area *areas; // ascending type after a load
    int32_t poiscnt;
    map_poi *pois;
    int32_t placescnt;
    map_place *places;
    uint8_t *free;    // first byte of the data area not taken; never moves back
    int32_t datasize; // capacity of the data area in bytes
};
static_assert(sizeof(map_hash) % 8 == 0);

// The cache table (owned here, created by map_init, released by map_clear).
extern map_hash **mhash; // mhash_max slots, nullptr = empty
extern int mhash_max;    // MAP_HASH_MAX after map_init, 0 after clearing
extern int mhash_pos;    // slot of the most recent insertion; starts at mhash_max / 2

// --- blocks
// A new empty block with that data capacity (pos is left to the caller).
map_hash *map_hash_alloc(int datasize);
// Data capacity needed to load a block with these counts (8 bytes of alignment per item).
int map_hash_calc_size(int ways, int areas, int pois, int places, int points, int nodes, int textbytes);
// Start of the data area.
uint8_t *map_hash_data(map_hash *mh);
// Bytes left in the data area.
int map_hash_getfree_size(const map_hash *mh);
// Moves free up to the next multiple of align and returns it.
uint8_t *map_hash_getfree_aligned(map_hash *mh, int align);
// A copy with capacity max(size, old) holding the same objects (dead space dropped);
// table slots follow it; the old block is released without writing it back.
map_hash *map_hash_realloc(map_hash *mh, int size);
// Copies status, cell and all objects of src into dst (which must have room).
void map_hash_copy(map_hash *dst, const map_hash *src);

// --- the table
// map_hash_geti for the cell of lon, lat.
map_hash *map_hash_get(float lon, float lat, int flags);
// The cached block of cell (x, y); with MAP_HASH_F_LOAD a miss loads it from its
// tile file; nullptr when neither has it.
map_hash *map_hash_geti(int x, int y, int flags);
// Enters a built block (replacing, unsaved, a cached block of the same cell); 0 for nullptr, else 1.
int map_hash_add(map_hash *mh);
// Writes a changed block back, empties its slots unless table_flag is set, releases it.
void map_hash_free(map_hash *mh, int table_flag);
// Puts mh (nullptr: nothing) into a slot; every change of mhash goes through here.
void map_hash_setslot(int slot, map_hash *mh);
