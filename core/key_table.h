// An open-addressed table from small keys to int values, for the searches
// that must say at once whether they met a thing before: linear probing over
// a power-of-two number of slots in one block of the tracked allocator, kept
// at most three quarters full, grown by doubling. Keys are never removed.
// A key type K brings `unsigned key_hash(const K &)` and `operator==`.
#pragma once

#include "core/system.h"
#include "core/tracked_alloc.h"

#include <cstddef>

constexpr int KEY_TABLE_MIN = 1024; // slots of a table's first block

template <typename K> struct key_table {
    struct slot {
        K key;
        int value; // -1: the slot is empty
    };
    slot *s;  // max slots; nullptr until the first key
    int max;  // a power of two; 0 until the first key
    int used; // keys held
};
// A table starts zeroed (key_table<K>{}, or inside a zeroed record), and is
// empty again after key_table_free.

// The value of key k, or -1 when the table does not hold it.
template <typename K> int key_table_find(const key_table<K> &t, const K &k) {
    if (t.max == 0)
        return -1;
    unsigned mask = static_cast<unsigned>(t.max - 1);
    for (unsigned i = key_hash(k) & mask;; i = (i + 1) & mask) {
        const auto &sl = t.s[i];
        if (sl.value < 0)
            return -1;
        if (sl.key == k)
            return sl.value;
    }
}

// The slot of key k: the one that holds it, or the empty one where it goes (the table has room).
template <typename K> typename key_table<K>::slot *key_table_slot(key_table<K> &t, const K &k) {
    unsigned mask = static_cast<unsigned>(t.max - 1);
    unsigned i = key_hash(k) & mask;
    while (t.s[i].value >= 0 && !(t.s[i].key == k))
        i = (i + 1) & mask;
    return &t.s[i];
}

// Sets the value of key k (value >= 0), adding the key when it is new. Out of
// memory ends the process, like every work list of the searches.
template <typename K> void key_table_put(key_table<K> &t, const K &k, int value) {
    if ((t.used + 1) * 4 > t.max * 3) {
        key_table<K> old = t;
        int want = old.max ? old.max * 2 : KEY_TABLE_MIN;
        t.s = static_cast<typename key_table<K>::slot *>(
            ml_malloc(sizeof(typename key_table<K>::slot) * static_cast<size_t>(want)));
        if (!t.s) {
            d_printf("%s:%d (%s) ptr == %p", "key_table", __LINE__, "key_table_put", static_cast<void *>(t.s));
            errorexit(-1);
        }
        t.max = want;
        t.used = 0;
        for (int i = 0; i < want; i++)
            t.s[i].value = -1;
        for (int i = 0; i < old.max; i++)
            if (old.s[i].value >= 0) {
                *key_table_slot(t, old.s[i].key) = old.s[i];
                t.used++;
            }
        if (old.s)
            ml_free(old.s);
    }
    auto *sl = key_table_slot(t, k);
    if (sl->value < 0) {
        sl->key = k;
        t.used++;
    }
    sl->value = value;
}

// Frees the slots; the table is empty again.
template <typename K> void key_table_free(key_table<K> &t) {
    if (t.s)
        ml_free(t.s);
    t = key_table<K>{};
}
