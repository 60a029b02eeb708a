// Shared helpers of the map store tests: a fresh data directory per test,
// the module resets, and owners for the arrays of objects under construction.
#pragma once

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "map/map_object.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Resets every module the map store touches and points datapath at a new
// empty directory.
class MapStoreTest : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        map_loadsave_reset();
        ml_reset();
        config_reset();
        dir = scratch_make("map").string();
        ASSERT_FALSE(dir.empty());
        dir += "/";
        snprintf(datapath, sizeof datapath, "%s", dir.c_str());
        map_init();
    }

    void TearDown() override {
        map_loadsave_reset();
        ml_reset();
        scratch_remove(dir);
    }

    std::string path_of(int x, int y) {
        char buf[MAP_LS_FNAMELEN];
        map_ls_get_filename(buf, sizeof buf, x, y);
        return buf;
    }
};

// A way with its own arrays, for handing to the add operations.
struct test_way {
    map_way w{};
    std::vector<map_pos> pts;
    std::vector<map_waynode> nodes;

    test_way(int64_t id, uint16_t sid, std::vector<map_pos> p, const char *name = "", const char *ref = "",
             uint8_t type = 3, uint8_t flags = 0)
        : pts(std::move(p)) {
        w.id = id;
        w.sid = sid;
        w.type = type;
        w.flags = flags;
        snprintf(w.name, sizeof w.name, "%s", name);
        snprintf(w.ref, sizeof w.ref, "%s", ref);
        sync();
    }
    test_way &node(int pnr, map_pos pos, int64_t to_id, uint16_t to_sid, int to_pnr) {
        nodes.push_back(map_waynode{pnr, pos, to_id, to_sid, to_pnr});
        sync();
        return *this;
    }
    void sync() {
        w.p = pts.data();
        w.p_cnt = static_cast<int32_t>(pts.size());
        w.n = nodes.data();
        w.n_cnt = static_cast<int32_t>(nodes.size());
    }
};

// Centre of cell (x, y) in degrees.
inline map_pos cell_centre(int x, int y) {
    return {map_igeo2geo(x) + 0.5f / MAP_HASH_DEGFACTOR, map_igeo2geo(y) + 0.5f / MAP_HASH_DEGFACTOR};
}

// A block for cell (x, y) holding one way with marker id, entered in the cache.
inline map_hash *make_cell_block(int x, int y, int64_t id) {
    map_pos c = cell_centre(x, y);
    test_way tw(id, 0,
                {
                    c, {c.lon + 0.001f, c.lat}
    },
                "w");
    map_hash *mh = map_hash_alloc(4096);
    mh->pos = {x, y};
    map_way_add_to_hash(mh, &tw.w);
    return mh;
}

inline int count_open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n - 1; // the directory's own handle
}
