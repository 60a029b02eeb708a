// Tile file helpers for the file and crash tests: records that carry a
// version number, and reading a file's header and cells from outside.
#pragma once

#include "map_testutil.h"

constexpr int TILE_X0 = 193 * MAP_LSHASHFACTOR; // first cell of tile (193, 232)
constexpr int TILE_Y0 = 232 * MAP_LSHASHFACTOR;

inline map_ipos tile_cell(int nr) {
    return {TILE_X0 + nr / MAP_LSHASHFACTOR, TILE_Y0 + nr % MAP_LSHASHFACTOR};
}

// The record of a block of cell nr holding one way whose id is the version.
inline std::string version_record(int nr, int64_t version) {
    map_ipos ip = tile_cell(nr);
    map_hash *mh = make_cell_block(ip.x, ip.y, version);
    int size = 0;
    uint8_t *data = map_ls_hash2data(mh, &size);
    std::string out(reinterpret_cast<const char *>(data), static_cast<size_t>(size));
    ml_free(mh);
    return out;
}

inline int save_version(map_lsstat *ls, int nr, int64_t version) {
    std::string rec = version_record(nr, version);
    map_ipos ip = tile_cell(nr);
    return map_ls_savedata(ls, reinterpret_cast<const uint8_t *>(rec.data()), static_cast<int>(rec.size()), ip.x, ip.y);
}

// The version held by cell nr as the table sees it; -1 when it has no record.
inline int64_t load_version(const std::string &path, int nr) {
    map_lsstat *ls = map_ls_statget(path.c_str());
    map_ipos ip = tile_cell(nr);
    int size = 0;
    const uint8_t *data = map_ls_loaddata(ls, &size, ip.x, ip.y);
    if (!data)
        return -1;
    map_hash *mh = map_ls_data2hash(data, size);
    if (!mh)
        return -2;
    int64_t v = mh->ways ? mh->ways->id : -3;
    ml_free(mh);
    return v;
}

struct tile_header {
    map_lsentry cells[MAP_LS_CELLS];
    map_lsentry freelist[MAP_LS_FREEMAX];
};

// The header as stored in the file (zeroed when the file is shorter).
inline tile_header read_header(const std::string &path) {
    tile_header h{};
    std::string bytes = read_file(path);
    if (bytes.size() >= static_cast<size_t>(MAP_LS_HEADERSIZE))
        map_ls_header_unpack(reinterpret_cast<const uint8_t *>(bytes.data()), h.cells, h.freelist);
    return h;
}
