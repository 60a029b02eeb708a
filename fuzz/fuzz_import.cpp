// The importer on arbitrary bytes. The first byte chooses:
//  even: the rest is an OpenStreetMap XML file, imported whole into a
//        scratch directory (tile files and the name index);
//  odd:  the rest are coordinates (two bytes each, in a box of a few
//        cells) for the geometry steps: a way cut at the cell borders, its
//        simplification, an area clipped to the cells, and coastline ways
//        (node ids from the bytes, so that they join in any way) closed
//        along a box into the sea.
// Each step's promises are checked; a broken one aborts.
#include "core/config.h"
#include "import/import_map.h"
#include "map/map_coord.h"
#include "map/map_loadsave.h"
#include "search/search.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string scratch_dir;

void empty_dir(const std::string &d) {
    if (DIR *dp = opendir(d.c_str())) {
        while (dirent *e = readdir(dp))
            if (e->d_name[0] != '.')
                unlink((d + "/" + e->d_name).c_str());
        closedir(dp);
    }
}

void remove_scratch() {
    empty_dir(scratch_dir + "/out");
    rmdir((scratch_dir + "/out").c_str());
    empty_dir(scratch_dir);
    rmdir(scratch_dir.c_str());
}

std::string scratch() {
    if (scratch_dir.empty()) {
        char t[] = "/tmp/fuzz_import_XXXXXX";
        if (!mkdtemp(t))
            abort();
        scratch_dir = t;
        mkdir((scratch_dir + "/out").c_str(), 0700);
        atexit(remove_scratch);
    }
    return scratch_dir;
}

void import_xml(const uint8_t *data, size_t size) {
    std::string dir = scratch();
    std::string in = dir + "/in.osm";
    FILE *f = fopen(in.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    snprintf(datapath, sizeof datapath, "%s/out/", dir.c_str());
    map_loadsave_reset();
    map_search_reset();
    imp_options opt;
    opt.progress = false;
    imp_stats st;
    std::string err;
    if (imp_run(in.c_str(), opt, &st, &err) != 0 && err.empty())
        abort(); // a failure always says why
    map_loadsave_reset();
    map_search_reset();
    empty_dir(dir + "/out");
}

struct reader {
    const uint8_t *p;
    size_t n;
    bool more() const { return n >= 2; }
    int next() {
        if (n < 2)
            return 0;
        int v = p[0] | (p[1] << 8);
        p += 2;
        n -= 2;
        return v;
    }
    // A coordinate in a box of about 4 x 4 cells around Monaco.
    map_pos pos() {
        float x = static_cast<float>(next()) / 65535.0f, y = static_cast<float>(next()) / 65535.0f;
        return map_pos{7.40f + 0.05f * x, 43.70f + 0.05f * y};
    }
};

bool in_cell(map_pos p, map_ipos c) {
    map_ipos q = map_pos2ipos(p);
    return q.x == c.x && q.y == c.y;
}

void geometry(const uint8_t *data, size_t size) {
    reader r{data, size};
    int cnt = 2 + r.next() % 40;
    std::vector<map_pos> pts;
    for (int i = 0; i < cnt && r.more(); i++)
        pts.push_back(r.pos());

    std::vector<imp_piece_geom> pieces;
    imp_cut_way(pts, &pieces);
    for (auto &pc : pieces) {
        if (pc.p.size() < 2 || pc.p.size() != pc.src.size())
            abort();
        for (size_t i = 0; i + 1 < pc.p.size(); i++)
            if (!in_cell(pc.p[i], pc.cell))
                abort();
    }
    std::vector<int> keep = imp_simplify(pts, 0.015f);
    if (!pts.empty() && (keep.empty() || keep.front() != 0 || keep.back() != static_cast<int>(pts.size()) - 1))
        abort();
    for (size_t i = 1; i < keep.size(); i++)
        if (keep[i] <= keep[i - 1])
            abort();

    if (pts.size() >= 3) {
        imp_polygon pg;
        pg.outer = pts;
        std::vector<imp_area_piece> out;
        imp_clip_area({pg}, &out);
        for (auto &pc : out) {
            if (pc.p.empty() || !in_cell(pc.p[0], pc.cell))
                abort();
            imp_pad_border_points(&pc);
            if (!in_cell(pc.p[0], pc.cell))
                abort();
        }
    }

    // Coastline ways: runs of the points with node ids from the bytes.
    std::vector<imp_coastline> coast;
    imp_coastline cur;
    while (r.more()) {
        int v = r.next();
        if ((v & 0xff) == 0xff || cur.refs.size() > 30) {
            if (cur.refs.size() >= 2)
                coast.push_back(cur);
            cur = imp_coastline{};
            continue;
        }
        int id = v & 0x3f;
        cur.refs.push_back(id);
        cur.ok.push_back((v & 0x40) == 0);
        // The same node id always has the same place.
        cur.p.push_back(map_pos{7.40f + 0.05f * static_cast<float>(id % 8) / 7.0f,
                                43.70f + 0.05f * static_cast<float>(id / 8) / 7.0f});
    }
    if (cur.refs.size() >= 2)
        coast.push_back(cur);
    double w = 7.405 + (size % 3) * 0.001, s = 43.705, e = 7.445, n = 43.745 - (size % 5) * 0.001;
    std::vector<imp_polygon> sea;
    std::string why;
    int rc = imp_sea(coast, w, s, e, n, &sea, &why);
    if (rc < 0 && (why.empty() || !sea.empty()))
        abort();
    for (auto &pg : sea)
        for (auto q : pg.outer)
            if (q.lon < w - 1e-4 || q.lon > e + 1e-4 || q.lat < s - 1e-4 || q.lat > n + 1e-4)
                abort(); // water beyond the box
    if (!sea.empty()) {
        std::vector<imp_area_piece> out;
        imp_clip_area(sea, &out, 1L << 30);
        for (auto &pc : out)
            if (pc.p.empty() || !in_cell(pc.p[0], pc.cell))
                abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 16)
        return 0;
    if (data[0] & 1)
        geometry(data + 1, size - 1);
    else
        import_xml(data + 1, size - 1);
    return 0;
}
