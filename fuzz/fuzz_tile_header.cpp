// Opening a tile file with an arbitrary header and loading every cell it
// names. The input describes the file compactly, since a real header is
// 125952 bytes: 14-byte entries (u16 entry number: cells 0..6399, then the
// free list; 12 bytes of entry) up to an entry number 0xffff, then the bytes
// of the record area. A damaged file must yield no block and stay unwritten.
#include "core/config.h"
#include "core/tracked_alloc.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
std::string dir, path;

void cleanup() {
    map_loadsave_reset();
    unlink(path.c_str());
    unlink((path + ".tmp").c_str());
    rmdir(dir.c_str());
}

void setup() {
    char tmpl[] = "/tmp/fuzz_tile_header-XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    dir = std::string(tmpl) + "/";
    snprintf(datapath, sizeof datapath, "%s", dir.c_str());
    path = dir + "mlon0lat0.mapdata";
    map_init();
    atexit(cleanup);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (dir.empty())
        setup();
    std::vector<uint8_t> file(MAP_LS_HEADERSIZE, 0);
    size_t at = 0;
    while (at + 2 <= size) {
        unsigned idx = data[at] | (data[at + 1] << 8);
        at += 2;
        if (idx == 0xffff || at + 12 > size)
            break;
        idx %= MAP_LS_CELLS + MAP_LS_FREEMAX;
        memcpy(&file[idx * MAP_LS_ENTRYSIZE], data + at, MAP_LS_ENTRYSIZE);
        at += 12;
    }
    if (at < size)
        file.insert(file.end(), data + at, data + size);
    // A file shorter than its header is one of the cases too.
    if (size > 0 && (data[0] & 0x80) && file.size() > 1)
        file.resize(data[size - 1] * 500u % file.size());
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    unlink((path + ".tmp").c_str());

    map_lsentry cells[MAP_LS_CELLS], freelist[MAP_LS_FREEMAX];
    bool whole = file.size() >= static_cast<size_t>(MAP_LS_HEADERSIZE);
    if (whole)
        map_ls_header_unpack(file.data(), cells, freelist);
    int problems =
        whole ? map_ls_header_check(cells, freelist, static_cast<int64_t>(file.size()), nullptr, nullptr) : 1;

    for (int nr = 0; nr < MAP_LS_CELLS; nr++)
        if (whole && cells[nr].pos != 0)
            map_hash_geti(nr / MAP_LSHASHFACTOR, nr % MAP_LSHASHFACTOR, MAP_HASH_F_LOAD);
    // Try to change the tile: a damaged file must refuse it.
    map_hash *mh = map_hash_alloc(64);
    mh->pos = {0, 0};
    mh->status = MAP_HASH_S_CHANGED;
    map_hash_add(mh);
    map_save_all();
    if (problems) {
        FILE *g = fopen(path.c_str(), "rb");
        std::vector<uint8_t> now(file.size() + 1);
        size_t got = g ? fread(now.data(), 1, now.size(), g) : 0;
        if (g)
            fclose(g);
        if (got != file.size() || memcmp(now.data(), file.data(), got) != 0)
            abort();
    }
    map_clear();
    return 0;
}
