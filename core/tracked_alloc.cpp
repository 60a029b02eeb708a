// The tracked allocator over the C heap, with a fixed table of live blocks.
#include "core/tracked_alloc.h"

#include "core/system.h"

#include <cstdlib>
#include <cstring>

ml_block memory[MEMORYLEAK_MAX];
int memory_used = 0;
int memory_size = 0;

void ml_reset() {
    for (auto &r : memory) {
        free(r.pointer);
        r = ml_block{};
    }
    memory_used = 0;
    memory_size = 0;
}

ml_block *ml_find(const void *block) {
    for (auto &r : memory)
        if (r.pointer == block)
            return &r;
    return nullptr;
}

ml_block *ml_findfree() { return ml_find(nullptr); }

void *ml_malloc(size_t size) {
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
    void *p = malloc(size);
    if (!p)
        return nullptr;
    r->pointer = p;
    r->size = static_cast<int32_t>(size);
    r->tag[0] = 0;
    memory_used++;
    memory_size += static_cast<int>(size);
    return p;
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
    free(block);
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

void ml_addinfo(void *block, const char *tag) {
    if (!block)
        return;
    ml_block *r = ml_find(block);
    if (!r)
        return;
    strncpy(r->tag, tag ? tag : "", ML_TAGLEN);
    r->tag[ML_TAGLEN] = 0;
}

void ml_get_stats(ml_stats *out) {
    out->bytes = memory_size;
    out->blocks = memory_used;
}
