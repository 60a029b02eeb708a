// The tracked allocator over the C heap, with a fixed table of live blocks.
#include "core/tracked_alloc.h"

#include "core/system.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define TV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_ASAN 1
#endif
#endif
#if defined(TV_ASAN)
#include <sanitizer/asan_interface.h>
#endif

ml_block memory[MEMORYLEAK_MAX];
int memory_used = 0;
int memory_size = 0;

// The last released block of a middle size, kept for the next request it fits
// instead of going back to the heap: map blocks are taken and released in
// turns (a cell is loaded, the oldest is evicted), each a few kilobytes, and
// the heap's search for such a size was a sizeable part of reading a small
// cell.
// It is not a live block (not in the table, not counted). Under
// AddressSanitizer it is poisoned while kept, so a use after release is still
// caught.
constexpr size_t SPARE_MIN = 1024;     // smaller blocks come from the heap's own caches
constexpr size_t SPARE_MAX = 1u << 20; // a larger one goes back at once
static void *spare = nullptr;
static size_t spare_cap = 0; // usable bytes of spare

static void spare_release() {
    if (!spare)
        return;
#if defined(TV_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(spare, spare_cap);
#endif
    free(spare);
    spare = nullptr;
    spare_cap = 0;
}

// The spare when it holds size bytes without wasting more than three times them.
static void *spare_take(size_t size) {
    if (!spare || spare_cap < size || spare_cap > 4 * size)
        return nullptr;
    void *p = spare;
#if defined(TV_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
    spare = nullptr;
    spare_cap = 0;
    return p;
}

// Keeps a released block as the spare in place of the older one, or frees it.
static void spare_give(void *block) {
    size_t cap = malloc_usable_size(block);
    if (cap < SPARE_MIN || cap > SPARE_MAX) {
        free(block);
        return;
    }
    spare_release();
#if defined(TV_ASAN)
    ASAN_POISON_MEMORY_REGION(block, cap);
#endif
    spare = block;
    spare_cap = cap;
}

// The tag: at most ML_TAGLEN characters, terminated.
static void set_tag(ml_block *r, const char *tag) {
    size_t n = tag ? strnlen(tag, ML_TAGLEN) : 0;
    memcpy(r->tag, tag ? tag : "", n);
    r->tag[n] = 0;
}

void ml_reset() {
    for (auto &r : memory) {
        free(r.pointer);
        r = ml_block{};
    }
    memory_used = 0;
    memory_size = 0;
    spare_release();
}

ml_block *ml_find(const void *block) {
    for (auto &r : memory)
        if (r.pointer == block)
            return &r;
    return nullptr;
}

ml_block *ml_findfree() {
    return ml_find(nullptr);
}

void *ml_malloc_tagged(size_t size, const char *tag) {
    ml_block *r = ml_findfree();
    if (!r) {
        d_printf("memoryleak malloc MEMORYLEAK_MAX reached\n");
        for (int i = 0; i < MEMORYLEAK_MAX; i++)
            d_printf("memoryleak : (%6d) size:%d  ptr:%p  text:%s", i, memory[i].size, memory[i].pointer,
                     memory[i].tag);
        errorexit(-1);
    }
    if (size > MEMORYLEAK_BLOCKMAX)
        errorexit(-1);
    void *p = spare_take(size);
    if (!p)
        p = malloc(size);
    if (!p)
        return nullptr;
    r->pointer = p;
    r->size = static_cast<int32_t>(size);
    set_tag(r, tag);
    memory_used++;
    memory_size += static_cast<int>(size);
    return p;
}

void *ml_malloc(size_t size) {
    return ml_malloc_tagged(size, nullptr);
}

void ml_free(void *block) {
    if (!block)
        return;
    ml_block *r = ml_find(block);
    if (!r) {
        d_printf("memoryleak free NULL! allocated without unsing ml_ function?\n");
        errorexit(-1);
    }
    memory_used--;
    memory_size -= r->size;
    spare_give(block);
    r->pointer = nullptr;
    r->tag[0] = 0;
    r->size = 0;
}

void *ml_realloc(void *block, size_t size) {
    ml_block *r = block ? ml_find(block) : ml_findfree();
    if (!r) {
        d_printf("memoryleak realloc NULL\n");
        errorexit(-1);
    }
    if (size > MEMORYLEAK_BLOCKMAX) {
        d_printf("ml_realloc: too much memory %d", static_cast<int>(size));
        errorexit(-1);
    }
    memory_size += static_cast<int>(size) - r->size;
    void *p;
    if (size == 0) {
        free(block);
        p = nullptr;
    } else {
        p = realloc(block, size);
        if (!p) {
            d_printf("%s:%d (%s) test == NULL", "memoryleak", 158, "ml_realloc");
            errorexit(-1);
        }
    }
    r->pointer = p;
    r->size = p ? static_cast<int32_t>(size) : 0;
    if (!p)
        r->tag[0] = 0;
    return p;
}

bool ml_grow_block(void **block, int *max, int need, int step, size_t elem, const char *tag) {
    if (need <= *max)
        return true;
    int n = need > *max + step ? need : *max + step;
    size_t bytes = elem * static_cast<size_t>(n);
    if (bytes > MEMORYLEAK_BLOCKMAX)
        return false;
    void *p = *block ? ml_realloc(*block, bytes) : ml_malloc(bytes);
    if (!p)
        return false;
    if (tag)
        ml_addinfo(p, tag);
    *block = p;
    *max = n;
    return true;
}

void ml_addinfo(void *block, const char *tag) {
    if (!block)
        return;
    ml_block *r = ml_find(block);
    if (!r)
        return;
    set_tag(r, tag);
}

void ml_get_stats(ml_stats *out) {
    out->bytes = memory_size;
    out->blocks = memory_used;
}
