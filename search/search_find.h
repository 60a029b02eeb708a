// The search a driver uses: queries folded for case and accents, words in
// any order (each one the start of a word of the name or of its town),
// house numbers, hits ranked places by size, streets, addresses, POIs, ties
// by distance, and equal names of one kind within 300 m given as one hit.
//
// Two files beside "search.mapidx" carry what its entries lack, both made
// anew by every rebuild of the index (map_search_sort):
//   "search.mapaddr"  addresses by street and town, written by the importer
//   "search.mapkeys"  every folded word of every name, sorted, pointing at
//                     the entry of search.mapidx or the line of
//                     search.mapaddr it comes from
// Both are searched on disk. Without a usable keys file the search falls
// back to the index's own prefix lookup. The module owns the open
// descriptors of the two files.
#pragma once

#include "map/map_coord.h"
#include "search/search.h"

#include <cstddef>
#include <cstdint>

constexpr int SEARCH_QUERY_MAX = 256;       // bytes of a query looked at (folded), terminator included
constexpr int SEARCH_KEYLEN = 24;           // bytes of a folded word kept as its key
constexpr int SEARCH_CANDIDATES_MAX = 1000; // key lines one query reads at most
constexpr float SEARCH_COLLAPSE_KM = 0.3f;  // equal names of one kind closer than this are one hit
constexpr int SEARCH_ADDR_LINEMAX = 65536;  // longest line of search.mapaddr, line feed included
constexpr int SEARCH_NUMLEN = 16;           // a house number, terminator included
constexpr int SEARCH_NOTELEN = 64;          // the note of a hit, terminator included

// Kinds of hits in their order of rank.
enum search_rank : uint8_t {
    SEARCH_CITY,
    SEARCH_TOWN,
    SEARCH_VILLAGE,
    SEARCH_SUBURB,
    SEARCH_HAMLET,
    SEARCH_PLACE, // other places: quarters, localities, islands
    SEARCH_STREET,
    SEARCH_ADDRESS,
    SEARCH_POI,
    SEARCH_RANKS
};

struct search_hit {
    map_searchentry e;         // name as stored ("Yrjönkatu 21" for an address), info, id, position
    search_rank rank;          // kind of hit
    char kind[32];             // the kind word of the info text ("town", "street", "address", "pharmacy")
    char town[64];             // the town of the info text; empty when none
    char note[SEARCH_NOTELEN]; // for a missing house number: the nearest numbers of the street
    float dist_km;             // from the point the query was ranked around; 0 without one
    uint8_t whole;             // 1: the folded name is the folded query itself (first among its kind)
};

extern int search_keys_fd; // open search.mapkeys; 0 or less when not open
extern int search_addr_fd; // open search.mapaddr; 0 or less when not open

// --- start and reset
// Closes both files (tests, and whenever the index is closed).
void search_find_reset();

// --- queries
// The hits for text, best first, at most max into hits; their number (0 for
// an empty query, one without letters or digits, or a missing index).
// near (optional) is the point ties are ranked around. The kind of answer
// for the user: *why (optional) gets a short reason when there are none.
int search_find(const char *text, const map_pos *near, search_hit *hits, int max, const char **why = nullptr);
// The rank of an index entry from the kind word at the start of its info text.
search_rank search_rank_of(const char *info);
// The name of a rank ("city", ..., "street", "address", "poi").
const char *search_rank_name(search_rank r);

// --- changes
// The keys of a rebuild, gathered while the new index is written (so that
// it is not read again): every folded word of every entry with the offset
// the entry gets, then those of search.mapaddr; sorted and written at the end.
struct search_keyset;
// A new empty set; nullptr when memory ran out.
search_keyset *search_keys_begin();
// The keys of one entry of the new index (its name and info text as they
// are written), which starts at byte off.
void search_keys_entry(search_keyset *ks, const char *name, const char *info, int64_t off);
// Adds the keys of search.mapaddr and writes them all for an index of
// idx_size bytes into a new temporary file beside search.mapkeys, whose name
// goes into tmp (tmpsize bytes). The bytes written; -1 when it could not be
// written (no temporary file is left then). Frees ks (nullptr: fails).
long search_keys_write(search_keyset *ks, int64_t idx_size, char *tmp, size_t tmpsize);
// Frees a set that is not written (nullptr: nothing).
void search_keys_free(search_keyset *ks);
// With ok, the temporary file tmp becomes search.mapkeys; otherwise (or when
// that fails) tmp and the old keys file are removed, so that no stale keys
// stay. Whether the new keys are in place.
bool search_keys_commit(const char *tmp, bool ok);
// Writes search.mapkeys anew from search.mapidx and search.mapaddr as they
// are. The bytes written; -1 when it could not be written (the old keys file
// is removed then).
long search_keys_build();
