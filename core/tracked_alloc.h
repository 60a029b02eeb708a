// The tracked allocator: every heap block of the system's own data passes
// through here. A fixed table of the live blocks counts blocks and bytes,
// catches releases of blocks it never handed out, and caps the number of live
// blocks and the size of one block. Every misuse ends the process with -1.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MEMORYLEAK_MAX = 500;               // records in the table
constexpr uint32_t MEMORYLEAK_BLOCKMAX = 8000000; // largest block in bytes (inclusive)
constexpr int ML_TAGLEN = 8;                      // tag characters kept

struct ml_block {
    int32_t size;            // bytes requested
    void *pointer;           // the block; nullptr: the record is free
    char tag[ML_TAGLEN + 1]; // use of the block, cut to 8 characters, always terminated
};

struct ml_stats {
    int bytes;  // memory_size: sum of the live blocks' sizes
    int blocks; // memory_used: blocks taken by ml_malloc and not given back by ml_free
};

extern ml_block memory[MEMORYLEAK_MAX];
extern int memory_used;
extern int memory_size;
// Records holding a block (from ml_malloc and ml_realloc alike): the number
// of records whose pointer is set, kept as they change.
extern int memory_live;

// --- start and reset
// Frees every live block and clears the table and counters (tests).
void ml_reset();

// --- allocation
// A new block of size bytes, or nullptr when the heap fails. Full table or size above the limit: fatal.
void *ml_malloc(size_t size);
// The same with its tag set at once (as ml_addinfo does).
void *ml_malloc_tagged(size_t size, const char *tag);
// Gives a block back; nullptr does nothing; a block not in the table is fatal.
void ml_free(void *block);
// Resizes (nullptr: allocates; size 0: releases). Untracked block, full table, too large or failed: fatal.
void *ml_realloc(void *block, size_t size);
// Sets the tag of a tracked block (first 8 characters); an untracked block: nothing.
void ml_addinfo(void *block, const char *tag);

// --- growable arrays
// Makes the tracked array *block (nullptr: none yet) of *max elements of elem
// bytes hold at least need of them: to max(need, *max + step) elements, the
// first through ml_malloc, so that it counts as live until its ml_free, later
// ones through ml_realloc. The tag is set on every growth (nullptr: left as
// it is). Returns false, changing nothing, when the array would pass
// MEMORYLEAK_BLOCKMAX or the heap fails on the first block; a heap failure on
// a later one is fatal, as in ml_realloc.
bool ml_grow_block(void **block, int *max, int need, int step, size_t elem, const char *tag);
// The same for an array of T; elem defaults to sizeof(T) (an array whose
// elements carry side data passes its own).
template <typename T> bool ml_grow(T **array, int *max, int need, int step, const char *tag, size_t elem = sizeof(T)) {
    if (need <= *max)
        return true;
    void *p = *array;
    bool ok = ml_grow_block(&p, max, need, step, elem, tag);
    *array = static_cast<T *>(p);
    return ok;
}

// --- queries
void ml_get_stats(ml_stats *out);
// The record of the block (lowest index first), or nullptr.
ml_block *ml_find(const void *block);
// The free record of lowest index, or nullptr.
ml_block *ml_findfree();
