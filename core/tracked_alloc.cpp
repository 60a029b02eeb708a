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
int memory_live = 0;
int memory_size = 0;

// Released blocks of middle size are kept in a pool, one per size class, for
// the next request of their class instead of going back to the heap: map
// blocks are taken and released in turns (a cell is loaded, the oldest is
// evicted, or a record is read and dropped), each a few kilobytes and each of
// a different size, and the heap's search for such a size was a sizeable part
// of reading a small cell.
// Classes step by an eighth of a power of two. A request of a pooled size is
// taken from the heap rounded up to its class, so that a block released later
// serves any request of that class; a kept block goes into the largest class
// its capacity covers.
// Kept blocks are not live (not in the table, not counted). Under
// AddressSanitizer they are poisoned while kept, and a block taken for fewer
// bytes than it has keeps the rest poisoned, so a use after release or past
// the requested size is still caught.
constexpr size_t POOL_MIN = 1024;     // smaller blocks come from the heap's own caches
constexpr size_t POOL_MAX = 1u << 20; // a larger one goes back at once
// What the pool keeps in all: few enough bytes that the kept blocks stay in
// the core's second-level cache, so that a block is filled while it is still
// warm (a budget of several megabytes made reading small cells no faster,
// since each block then came back cold). A released block that would pass
// the budget goes back to the heap.
constexpr size_t POOL_BUDGET = 512u << 10;
constexpr int POOL_STEPS = 8;                     // classes per doubling
constexpr int POOL_MINSHIFT = 7;                  // class 0 is 8 << 7 = POOL_MIN bytes
constexpr int POOL_CLASSES = POOL_STEPS * 10 + 1; // up to 8 << 17 = POOL_MAX
static_assert((size_t{POOL_STEPS} << POOL_MINSHIFT) == POOL_MIN);
static_assert((size_t{POOL_STEPS} << ((POOL_CLASSES - 1) / POOL_STEPS + POOL_MINSHIFT)) == POOL_MAX);
static void *pool[POOL_CLASSES];
static size_t pool_cap[POOL_CLASSES]; // usable bytes of each kept block
static size_t pool_bytes = 0;

static size_t class_size(int c) {
    return static_cast<size_t>(POOL_STEPS + c % POOL_STEPS) << (c / POOL_STEPS + POOL_MINSHIFT);
}

// The largest class whose size is at most n (POOL_MIN <= n <= POOL_MAX).
static int class_floor(size_t n) {
    int top = 63 - __builtin_clzll(n); // 2^top <= n < 2^(top+1)
    int step = static_cast<int>((n >> (top - 3)) & (POOL_STEPS - 1));
    return (top - 3 - POOL_MINSHIFT) * POOL_STEPS + step;
}

// The smallest class whose size is at least n.
static int class_ceil(size_t n) {
    int c = class_floor(n);
    return class_size(c) < n ? c + 1 : c;
}

static void pool_drop(int c) {
#if defined(TV_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(pool[c], pool_cap[c]);
#endif
    free(pool[c]);
    pool_bytes -= pool_cap[c];
    pool[c] = nullptr;
    pool_cap[c] = 0;
}

static void pool_release() {
    for (int c = 0; c < POOL_CLASSES; c++)
        if (pool[c])
            pool_drop(c);
}

// A block of at least size bytes: a kept one of its class when there is one,
// else one from the heap (rounded up to its class when it is of a pooled size).
static void *pool_take(size_t size) {
    if (size < POOL_MIN || size > POOL_MAX)
        return malloc(size);
    int c = class_ceil(size);
    void *p = pool[c];
    if (!p)
        return malloc(class_size(c));
#if defined(TV_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
    pool_bytes -= pool_cap[c];
    pool[c] = nullptr;
    pool_cap[c] = 0;
    return p;
}

// Keeps a released block in its class in place of an older one, or frees it
// when its size is not pooled or the pool's budget is spent.
static void pool_give(void *block) {
    size_t cap = malloc_usable_size(block);
    if (cap < POOL_MIN || cap > POOL_MAX) {
        free(block);
        return;
    }
    int c = class_floor(cap);
    if (pool[c])
        pool_drop(c);
    if (pool_bytes + cap > POOL_BUDGET) {
        free(block);
        return;
    }
#if defined(TV_ASAN)
    ASAN_POISON_MEMORY_REGION(block, cap);
#endif
    pool[c] = block;
    pool_cap[c] = cap;
    pool_bytes += cap;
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
    memory_live = 0;
    pool_release();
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
    void *p = pool_take(size);
    if (!p)
        return nullptr;
    r->pointer = p;
    r->size = static_cast<int32_t>(size);
    set_tag(r, tag);
    memory_used++;
    memory_live++;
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
    memory_live--;
    memory_size -= r->size;
    pool_give(block);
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
    memory_live += (p != nullptr) - (r->pointer != nullptr);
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
