// From an OpenStreetMap file to tile files and the name index.
//
// Sections: reading (two passes: relations, then everything with node
// locations and assembled areas; ways cut into pieces and areas clipped as
// they come, both spilled by part) - the pieces of one part and their node
// links - places, POIs and the index - writing part by part, cell by cell,
// through the map store.
#include "import/import_addr.h"
#include "import/import_map.h"
#include "import/import_nodes.h"

#include "core/config.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "map/map_object.h"
#include "search/search.h"
#include "search/search_find.h"

// libosmium's builders trip GCC's string overread analysis once inlined here
// (a false alarm on a user name that is always terminated).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include <osmium/area/assembler.hpp>
#include <osmium/area/multipolygon_manager.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/sparse_mem_array.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/relations/manager_util.hpp>
#include <osmium/util/file.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr float IMP_SHAPE_TOL_KM = 0.015f; // shape points kept for the coarse drawing of main roads
constexpr int IMP_AREA_PIECES_MAX = 1024;  // pieces of one area in one cell (ids area * 1024 + k)
constexpr float IMP_SETTLEMENT_KM = 25.0f; // a street's settlement lies at most this far away
constexpr int IMP_TEXT_MAX = 63;           // label texts of places and POIs, like way names
constexpr uint8_t IMP_SEA_TYPE = 2;        // the sea is water
// A sea that covers at least this many road points and more than one in
// this many of all is taken as land and water swapped, and left out (piers
// and quays put a few in the sea of real extracts: Monaco 23 of 28619).
constexpr long IMP_FLOOD_POINTS = 2;
constexpr long IMP_FLOOD_SHARE = 5;
// Largest block built for one cell, so that its record stays well inside
// what the tile reader accepts.
constexpr long IMP_CELL_BYTES_MAX = MAP_LS_RECORDMAX * 3 / 4;
// Inputs up to these sizes keep their node locations, and their way and
// area pieces, in memory; larger ones in files of the build directory.
constexpr size_t IMP_MEM_INDEX_MAX = 32u << 20;
constexpr size_t IMP_MEM_AREAS_MAX = 32u << 20;
// A smaller memory budget lowers both to an eighth of it.
size_t mem_input_max(const imp_options &o, size_t max) {
    return std::min(max, o.memory / 8);
}
// The memory a part needs while it is written, by the bytes of its
// records in the spills, and what any part needs besides.
constexpr size_t IMP_PART_FACTOR = 4;
constexpr size_t IMP_PART_BASE = 1u << 20;
// Parts held at a time: one being written, one read back, one waiting.
constexpr size_t PARTS_IN_FLIGHT = 3;

struct imp_way {
    int64_t id;
    uint8_t type, flags;
    uint8_t kmh; // car speed (maxspeed, else by class); 0 for a way cars do not drive
    std::string name, ref;
    const char *word;
    std::vector<int64_t> refs; // node ids of one run of known locations
    std::vector<map_pos> pts;
};

struct imp_named { // a named way for the index: its middle point
    int64_t id;
    const char *word;
    std::string name;
    map_pos mid;
};

struct imp_point { // a place or a POI
    int64_t id;
    map_pos pos;
    uint8_t type;
    int32_t num;
    std::string name, word;
};

struct imp_areaobj { // an area waiting to be clipped
    int64_t id;
    uint8_t type;
    std::vector<imp_polygon> polys;
    bool sea = false; // clipped into every cell it covers, however many
};

// The map is built and written a part at a time: one column of cells of
// one tile. Parts in ascending order are the cells in the order the tile
// files take them (tile x, tile y, cell x, then cell y within the part).
struct part_key {
    int tx, ty, cx;
    bool operator<(const part_key &o) const { return tx != o.tx ? tx < o.tx : ty != o.ty ? ty < o.ty : cx < o.cx; }
    bool operator==(const part_key &o) const { return tx == o.tx && ty == o.ty && cx == o.cx; }
};

part_key part_of(map_ipos c) {
    return part_key{c.x / MAP_LSHASHFACTOR, c.y / MAP_LSHASHFACTOR, c.x};
}

// Records by part, in a deleted file of the build directory (or, without
// one, in memory): what one part needs is read back when it is written, in
// the order it was put. The clipped area pieces wait here, and the way
// pieces with their node ids.
struct imp_spill {
    int fd = -1;
    int error = 0; // of the first failed write or read
    off_t end = 0;
    size_t buffered = 0;
    size_t buffered_max = 16u << 20; // all buffers together
    std::map<part_key, std::string> buf;
    std::map<part_key, std::vector<std::pair<off_t, size_t>>> chunks;
    std::map<part_key, size_t> sizes; // bytes by part
    bool failed = false;
    ~imp_spill() {
        if (fd >= 0)
            close(fd);
    }
    void write_out(const part_key &key, std::string *b) {
        if (b->empty())
            return;
        if (pwrite(fd, b->data(), b->size(), end) != static_cast<ssize_t>(b->size()) && !failed) {
            failed = true;
            error = errno ? errno : EIO;
        }
        chunks[key].push_back({end, b->size()});
        end += static_cast<off_t>(b->size());
        buffered -= b->size();
        b->clear();
        b->shrink_to_fit();
    }
    void put(const part_key &key, const void *data, size_t len) {
        std::string &b = buf[key];
        b.append(static_cast<const char *>(data), len);
        buffered += len;
        sizes[key] += len;
        if (fd < 0)
            return;
        if (b.size() >= std::min<size_t>(1u << 20, buffered_max / 64 + 1))
            write_out(key, &b);
        if (buffered >= buffered_max) {
            for (auto &[k, bb] : buf)
                write_out(k, &bb);
            buf.clear();
        }
    }
    // One clipped area piece: area number (in the order the areas came),
    // piece number, cell x, cell y, point count, the area's id, type and
    // whether it is the sea, the points.
    void put_area(uint32_t area, uint32_t k, map_ipos cell, const std::vector<map_pos> &p, int64_t id, uint8_t type,
                  bool sea) {
        uint32_t head[5] = {area, k, static_cast<uint32_t>(cell.x), static_cast<uint32_t>(cell.y),
                            static_cast<uint32_t>(p.size())};
        std::string rec(reinterpret_cast<const char *>(head), sizeof head);
        rec.append(reinterpret_cast<const char *>(&id), sizeof id);
        rec.push_back(static_cast<char>(type));
        rec.push_back(static_cast<char>(sea));
        rec.append(reinterpret_cast<const char *>(p.data()), p.size() * sizeof(map_pos));
        put(part_of(cell), rec.data(), rec.size());
    }
    size_t bytes(const part_key &key) const {
        auto it = sizes.find(key);
        return it == sizes.end() ? 0 : it->second;
    }
    // Everything of one part, in the order it was put, a chunk (of whole
    // records) at a time.
    template <typename F> void get(const part_key &key, F each) {
        if (auto it = chunks.find(key); it != chunks.end()) {
            std::string c;
            for (auto [off, len] : it->second) {
                c.resize(len);
                if (pread(fd, c.data(), len, off) != static_cast<ssize_t>(len)) {
                    failed = true;
                    error = errno ? errno : EIO;
                    return;
                }
                each(c);
            }
        }
        if (auto it = buf.find(key); it != buf.end())
            each(it->second);
    }
};

// A turn restriction of the input: from way, via node, to way. Its ways
// must turn up with the via node among their nodes, and the node with a
// location, or it is left out.
struct imp_turn {
    int64_t from, via, to;
    uint8_t kind; // MAP_TURN_NO or MAP_TURN_ONLY
    bool from_ok = false, to_ok = false, via_ok = false;
    map_pos via_pos{0, 0};
};

// An administrative area: the settlement that streets and POIs inside it belong to.
struct imp_admin {
    int level;
    std::string name;
    std::vector<imp_polygon> polys;
    float w, s, e, n; // bounding box
};

// A quick no for the look-ups of every node and way in the few ids of a
// set: one bit per hash of an id (a set bit may still be a miss).
struct id_filter {
    std::vector<uint64_t> bits = std::vector<uint64_t>(1u << 14); // 2^20 bits
    static uint32_t hash(int64_t id) {
        return static_cast<uint32_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 44);
    }
    void add(int64_t id) { bits[hash(id) >> 6] |= uint64_t{1} << (hash(id) & 63); }
    bool maybe(int64_t id) const { return (bits[hash(id) >> 6] >> (hash(id) & 63)) & 1; }
};

struct imp_data {
    const imp_options *opt;
    std::vector<imp_admin> admins;
    std::unordered_set<int64_t> border_ways; // members of administrative boundaries
    id_filter border_filter, barrier_filter, via_filter;
    // Ways are cut into their pieces as they come; the pieces wait in
    // way_spill by part, with the ids of their nodes for the links.
    imp_spill way_spill;
    long ways = 0;           // runs of ways kept
    long pieces_dropped = 0; // pieces beyond the sub id range
    long road_points = 0;    // input points of the road and path pieces (the sea check)
    bool sid_known = false;  // the way whose runs are being cut, and its next sub id
    int64_t sid_way = 0;
    int sid_next = 0;
    long pieces_kept = 0;
    std::deque<imp_named> named; // for the index (grown without copies)
    std::vector<imp_point> places, pois;
    // Areas are clipped in batches as they come, on all cores, and only
    // their pieces are kept (in the spill file; the sea's also here).
    std::vector<imp_areaobj> pending;
    size_t pending_points = 0;
    long areas = 0, sea_areas = 0; // clipped (their pieces are in spill)
    bool sea_dropped = false;      // the sea would flood the land
    imp_spill spill;
    std::vector<imp_area_piece> sea_pieces;
    unsigned threads = 1;
    int par_levels = 0; // 2^par_levels <= threads
    std::vector<imp_coastline> coast;
    osmium::Box header_box; // the extract's bounds as its header gives them
    imp_addr_data addr;     // addresses and interpolation lines for search.mapaddr
    long nodes_read = 0, ways_read = 0;
    // Car routing: barrier nodes no car passes, turn restrictions by their ways and via nodes.
    std::unordered_set<int64_t> barriers;
    std::vector<imp_turn> turns;
    std::unordered_map<int64_t, std::vector<int>> turn_ways; // from and to ways -> turns
    std::unordered_map<int64_t, std::vector<int>> turn_vias; // via nodes -> turns
    imp_stats car;                                           // the car routing counts of imp_stats
};

bool inside(const imp_options &o, double lon, double lat) {
    return !o.bbox || (lon >= o.w && lon <= o.e && lat >= o.s && lat <= o.n);
}

// The tags of an object as a key/value array for the classifier.
struct tag_view {
    std::vector<const char *> kv;
    imp_tags tags() const { return imp_tags{kv.data(), static_cast<int>(kv.size() / 2)}; }
};
tag_view tags_of(const osmium::TagList &tl) {
    tag_view v;
    for (const osmium::Tag &t : tl) {
        v.kv.push_back(t.key());
        v.kv.push_back(t.value());
    }
    return v;
}

int32_t population(const char *s) {
    if (!s)
        return 0;
    long long v = strtoll(s, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, 0, INT32_MAX));
}

// ---------------------------------------------------------------- reading

// A type=restriction relation with one from way, one via node and one to
// way; restriction:motorcar before restriction; dropped when its except
// names cars. Via ways are left out (counted), other shapes are counted as
// no information.
void add_turn(imp_data *d, const osmium::Relation &r) {
    const char *v = r.tags()["restriction:motorcar"];
    if (!v)
        v = r.tags()["restriction"];
    if (!v || imp_except_cars(r.tags()["except"]))
        return;
    uint8_t kind = imp_turn_kind(v);
    int64_t from = 0, via = 0, to = 0;
    int nfrom = 0, nvia = 0, nto = 0, via_ways = 0;
    for (const osmium::RelationMember &m : r.members()) {
        if (!strcmp(m.role(), "from") && m.type() == osmium::item_type::way) {
            from = m.ref();
            nfrom++;
        } else if (!strcmp(m.role(), "to") && m.type() == osmium::item_type::way) {
            to = m.ref();
            nto++;
        } else if (!strcmp(m.role(), "via")) {
            if (m.type() == osmium::item_type::node) {
                via = m.ref();
                nvia++;
            } else {
                via_ways++;
            }
        }
    }
    if (via_ways > 0) {
        d->car.via_way_turns++;
        return;
    }
    if (!kind || nfrom != 1 || nvia != 1 || nto != 1) {
        d->car.bad_turns++;
        return;
    }
    int k = static_cast<int>(d->turns.size());
    d->turns.push_back(imp_turn{from, via, to, kind});
    d->turn_ways[from].push_back(k);
    if (to != from)
        d->turn_ways[to].push_back(k);
    d->turn_vias[via].push_back(k);
    d->via_filter.add(via);
}

struct relation_scan : public osmium::handler::Handler {
    imp_data *d;
    void relation(const osmium::Relation &r) {
        if (const char *t = r.tags()["type"]; t && !strcmp(t, "restriction")) {
            add_turn(d, r);
            return;
        }
        const char *b = r.tags()["boundary"];
        const char *lvl = r.tags()["admin_level"];
        if (!b || strcmp(b, "administrative") || !lvl || atoi(lvl) > 8)
            return;
        for (const osmium::RelationMember &m : r.members())
            if (m.type() == osmium::item_type::way) {
                d->border_ways.insert(m.ref());
                d->border_filter.add(m.ref());
            }
    }
};

void add_point(imp_data *d, imp_kind kind, int64_t id, map_pos pos, const osmium::TagList &tl) {
    tag_view tv = tags_of(tl);
    const imp_rule *r = imp_classify(kind, tv.tags());
    if (!r)
        return;
    const char *name = tl["name"];
    imp_point pt{id, pos, r->type, 0, name ? imp_cut(name, IMP_TEXT_MAX) : std::string(), r->word};
    if (kind == IMP_PLACE) {
        if (!name)
            return;
        pt.num = population(tl["population"]);
        d->places.push_back(std::move(pt));
    } else {
        // Unnamed POIs are kept only where the mark itself helps a driver.
        if (!name && r->type != 0 && r->type != 1 && r->type != 6)
            return;
        d->pois.push_back(std::move(pt));
    }
}

std::vector<map_pos> ring_points(const osmium::NodeRefList &ring);
void add_area(imp_data *d, int64_t id, const osmium::TagList &tags, std::vector<imp_polygon> polys);

// Clips the waiting areas on all cores and keeps their pieces.
void flush_areas(imp_data *d) {
    std::vector<imp_areaobj> &todo = d->pending;
    std::vector<std::vector<imp_area_piece>> out(todo.size());
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t i; (i = next++) < todo.size();) {
            // The sea comes alone, and is spread over the cores itself.
            imp_clip_area(todo[i].polys, &out[i], todo[i].sea ? LONG_MAX : 40000, todo[i].sea ? d->par_levels : 0);
            if (todo[i].sea)
                for (imp_area_piece &pc : out[i])
                    imp_pad_border_points(&pc);
        }
    };
    unsigned n = static_cast<unsigned>(std::min<size_t>(d->threads, todo.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < n; t++)
        pool.emplace_back(work);
    work();
    for (auto &t : pool)
        t.join();
    for (size_t i = 0; i < todo.size(); i++) {
        uint32_t an = static_cast<uint32_t>(d->areas++);
        d->sea_areas += todo[i].sea;
        for (size_t k = 0; k < out[i].size(); k++)
            d->spill.put_area(an, static_cast<uint32_t>(k), out[i][k].cell, out[i][k].p, todo[i].id, todo[i].type,
                              todo[i].sea);
        if (todo[i].sea)
            d->sea_pieces.insert(d->sea_pieces.end(), out[i].begin(), out[i].end());
    }
    todo.clear();
    d->pending_points = 0;
}

void queue_area(imp_data *d, imp_areaobj a) {
    for (const imp_polygon &pg : a.polys) {
        d->pending_points += pg.outer.size();
        for (auto &h : pg.inner)
            d->pending_points += h.size();
    }
    d->pending.push_back(std::move(a));
    if (d->pending.size() >= 16384 || d->pending_points >= (1u << 21))
        flush_areas(d);
}

void spill_way(imp_data *d, const imp_way &w);

struct data_scan : public osmium::handler::Handler {
    imp_data *d;
    void node(const osmium::Node &n) {
        d->nodes_read++;
        if (!n.location().valid())
            return;
        double lon = n.location().lon(), lat = n.location().lat();
        if (!inside(*d->opt, lon, lat))
            return;
        map_pos pos{static_cast<float>(lon), static_cast<float>(lat)};
        if (auto it = d->via_filter.maybe(n.id()) ? d->turn_vias.find(n.id()) : d->turn_vias.end();
            it != d->turn_vias.end())
            for (int k : it->second) {
                d->turns[static_cast<size_t>(k)].via_ok = true;
                d->turns[static_cast<size_t>(k)].via_pos = pos;
            }
        if (n.tags().empty())
            return;
        if (n.tags()["barrier"]) {
            tag_view tv = tags_of(n.tags());
            if (imp_barrier_blocks(tv.tags(), &d->car.bad_access)) {
                d->barriers.insert(n.id());
                d->barrier_filter.add(n.id());
            }
        }
        imp_addr_node(&d->addr, n, pos);
        if (n.tags()["place"])
            add_point(d, IMP_PLACE, n.id(), pos, n.tags());
        else
            add_point(d, IMP_POI, n.id(), pos, n.tags());
    }
    void way(const osmium::Way &w) {
        d->ways_read++;
        imp_addr_way(&d->addr, w, [this](double lon, double lat) { return inside(*d->opt, lon, lat); });
        if (const char *nat = w.tags()["natural"]; nat && !strcmp(nat, "coastline")) {
            imp_coastline c;
            for (const osmium::NodeRef &nr : w.nodes()) {
                osmium::Location l = nr.location();
                c.refs.push_back(nr.ref());
                c.ok.push_back(l.valid());
                c.p.push_back(l.valid() ? map_pos{static_cast<float>(l.lon()), static_cast<float>(l.lat())}
                                        : map_pos{0, 0});
            }
            d->coast.push_back(std::move(c));
        }
        // A closed way is an area when its tags say so; it needs no assembly.
        if (w.nodes().size() >= 4 && w.is_closed()) {
            std::vector<imp_polygon> polys(1);
            polys[0].outer = ring_points(w.nodes());
            add_area(d, 2 * w.id(), w.tags(), std::move(polys));
        }
        tag_view tv = tags_of(w.tags());
        if (d->border_filter.maybe(w.id()) && d->border_ways.count(w.id()) && !imp_tag(tv.tags(), "highway") &&
            !imp_tag(tv.tags(), "railway")) {
            tv.kv.push_back("boundary");
            tv.kv.push_back("administrative");
        }
        imp_tags t = tv.tags();
        const char *area = imp_tag(t, "area");
        if (area && !strcmp(area, "yes"))
            return;
        const imp_rule *r = imp_classify(IMP_WAY, t);
        if (!r)
            return;
        bool reverse = false;
        uint8_t flags = imp_way_flags(r, t, &reverse);
        uint8_t kmh = 0;
        const bool car = map_way_class_routable(r->type);
        if (car) {
            kmh = car_way(t, &flags);
            note_turn_way(w);
        }
        const char *name = imp_tag(t, "name");
        const char *ref = imp_tag(t, "ref");
        imp_way base{w.id(),
                     r->type,
                     flags,
                     kmh,
                     name ? imp_cut(name, MAP_W_NAMELEN - 1) : std::string(),
                     ref ? imp_cut(ref, MAP_W_NAMELEN - 1) : std::string(),
                     r->word,
                     {},
                     {}};
        // Nodes missing from the file (or outside the box) split the way into runs.
        std::vector<imp_way> runs;
        imp_way cur = base;
        auto flush = [&]() {
            if (cur.pts.size() >= 2)
                runs.push_back(cur);
            cur.pts.clear();
            cur.refs.clear();
        };
        for (const osmium::NodeRef &nr : w.nodes()) {
            osmium::Location l = nr.location();
            if (!l.valid() || !inside(*d->opt, l.lon(), l.lat())) {
                flush();
                continue;
            }
            map_pos p{static_cast<float>(l.lon()), static_cast<float>(l.lat())};
            if (!cur.pts.empty() && cur.refs.back() == nr.ref())
                continue; // the same node twice in a row
            cur.pts.push_back(p);
            cur.refs.push_back(nr.ref());
            // A barrier no car passes cuts a road: the run ends on it and the
            // next begins on it, and the two are not linked there.
            if (car && d->barrier_filter.maybe(nr.ref()) && d->barriers.count(nr.ref()) && cur.pts.size() >= 2) {
                flush();
                cur.pts.push_back(p);
                cur.refs.push_back(nr.ref());
            }
        }
        flush();
        if (reverse) {
            std::reverse(runs.begin(), runs.end());
            for (auto &run : runs) {
                std::reverse(run.pts.begin(), run.pts.end());
                std::reverse(run.refs.begin(), run.refs.end());
            }
        }
        for (auto &run : runs)
            spill_way(d, run);
    }
    uint8_t car_way(const imp_tags &t, uint8_t *flags);
    void note_turn_way(const osmium::Way &w);
};

// The car access and speed of a road way: the access flags added to
// *flags (counted), the speed returned (maxspeed when it is a plain speed,
// else the class's).
uint8_t data_scan::car_way(const imp_tags &t, uint8_t *flags) {
    imp_access a = imp_car_access(t, &d->car.bad_access);
    if (a == IMP_ACCESS_CLOSED) {
        *flags |= IMP_WF_NOCAR;
        d->car.closed++;
    } else if (a == IMP_ACCESS_DESTINATION) {
        *flags |= IMP_WF_DESTINATION;
        d->car.destination++;
    }
    bool bad = false;
    int kmh = imp_maxspeed(imp_tag(t, "maxspeed"), &bad);
    if (bad)
        d->car.bad_maxspeed++;
    if (kmh == 0)
        kmh = imp_class_kmh(imp_tag(t, "highway"));
    return static_cast<uint8_t>(kmh > 0 ? kmh : 30);
}

// A road way that a turn restriction names: it counts when the via node is among its nodes.
void data_scan::note_turn_way(const osmium::Way &w) {
    auto it = d->turn_ways.find(w.id());
    if (it == d->turn_ways.end())
        return;
    for (int k : it->second) {
        imp_turn &tr = d->turns[static_cast<size_t>(k)];
        bool has_via = false;
        for (const osmium::NodeRef &nr : w.nodes())
            has_via = has_via || nr.ref() == tr.via;
        if (!has_via)
            continue;
        if (tr.from == w.id())
            tr.from_ok = true;
        if (tr.to == w.id())
            tr.to_ok = true;
    }
}

std::vector<map_pos> ring_points(const osmium::NodeRefList &ring) {
    std::vector<map_pos> p;
    for (const osmium::NodeRef &nr : ring)
        if (nr.location().valid())
            p.push_back(map_pos{static_cast<float>(nr.location().lon()), static_cast<float>(nr.location().lat())});
    if (p.size() > 1 && p.front().lon == p.back().lon && p.front().lat == p.back().lat)
        p.pop_back();
    return p;
}

void add_admin(imp_data *d, const osmium::TagList &tags, std::vector<imp_polygon> polys) {
    const char *lvl = tags["admin_level"];
    const char *name = tags["name"];
    if (!lvl || !name)
        return;
    int level = atoi(lvl);
    if (level < 2 || level > 8)
        return;
    imp_admin ad{level, imp_cut(name, IMP_TEXT_MAX), std::move(polys), 1e9f, 1e9f, -1e9f, -1e9f};
    for (const imp_polygon &pg : ad.polys)
        for (auto q : pg.outer) {
            ad.w = std::min(ad.w, q.lon);
            ad.e = std::max(ad.e, q.lon);
            ad.s = std::min(ad.s, q.lat);
            ad.n = std::max(ad.n, q.lat);
        }
    if (!ad.polys.empty())
        d->admins.push_back(std::move(ad));
}

// An area of the table (and, when named or of a POI kind, a POI at its
// centre), or an administrative area for the settlements. id follows the
// area ids of libosmium: twice the way id, twice the relation id plus one.
void add_area(imp_data *d, int64_t id, const osmium::TagList &tags, std::vector<imp_polygon> polys) {
    if (polys.empty() || polys[0].outer.size() < 3)
        return;
    const char *bnd = tags["boundary"];
    if (bnd && !strcmp(bnd, "administrative")) {
        add_admin(d, tags, std::move(polys));
        return;
    }
    tag_view tv = tags_of(tags);
    const imp_rule *r = imp_classify(IMP_AREA, tv.tags());
    if ((tags["name"] || imp_classify(IMP_POI, tv.tags())) && !tags["place"]) {
        const auto &o = polys[0].outer;
        double sx = 0, sy = 0;
        for (auto q : o) {
            sx += q.lon;
            sy += q.lat;
        }
        map_pos c{static_cast<float>(sx / o.size()), static_cast<float>(sy / o.size())};
        if (inside(*d->opt, c.lon, c.lat))
            add_point(d, IMP_POI, -id, c, tags);
    }
    if (r)
        queue_area(d, imp_areaobj{id, r->type, std::move(polys), false});
}

void add_area(imp_data *d, const osmium::Area &a) {
    std::vector<imp_polygon> polys;
    for (const osmium::OuterRing &outer : a.outer_rings()) {
        imp_polygon pg;
        pg.outer = ring_points(outer);
        for (const osmium::InnerRing &inner : a.inner_rings(outer))
            pg.inner.push_back(ring_points(inner));
        polys.push_back(std::move(pg));
    }
    add_area(d, a.id(), a.tags(), std::move(polys));
}

// ---------------------------------------------------------------- ways into pieces

template <typename T> void put_pod(std::string *b, const T &v) {
    b->append(reinterpret_cast<const char *>(&v), sizeof v);
}
template <typename T> T get_pod(const std::string &b, size_t *at) {
    T v;
    memcpy(static_cast<void *>(&v), b.data() + *at, sizeof v);
    *at += sizeof v;
    return v;
}

// The next sub id of a way: the runs of one way number their pieces on.
// The reader refuses ways out of ascending id order and a way id given
// twice (libosmium's order check in the area assembly), so only the runs of
// the last way can share its id.
int &next_sid_of(imp_data *d, int64_t id) {
    if (!d->sid_known || d->sid_way != id) {
        d->sid_known = true;
        d->sid_way = id;
        d->sid_next = 0;
    }
    return d->sid_next;
}

// A run of a way cut into its pieces, each put into the spill of its part:
// the way's attributes, the points, the node id of every point that is a
// node of the input, and the links to the previous and the next piece
// across the cell border. The pieces beyond the sub id range keep only their
// node ids (for the junction count). The index keeps the middle point of a
// named way.
void spill_way(imp_data *d, const imp_way &w) {
    d->ways++;
    if (!w.name.empty() && w.type != 5 && w.type != 6 && w.type != 7)
        d->named.push_back(imp_named{w.id, w.word, w.name, w.pts[w.pts.size() / 2]});
    std::vector<imp_piece_geom> geo;
    imp_cut_way(w.pts, &geo);
    int &sid = next_sid_of(d, w.id);
    std::vector<uint16_t> sids;
    for (size_t k = 0; k < geo.size(); k++) {
        if (sid > 65535) {
            d->pieces_dropped++;
            break;
        }
        sids.push_back(static_cast<uint16_t>(sid++));
    }
    const size_t kept = sids.size();
    const bool road = !(w.type == 4 || w.type == 5 || w.type == 6 || w.type == 7);
    std::string rec;
    for (size_t k = 0; k < geo.size(); k++) {
        const imp_piece_geom &g = geo[k];
        rec.clear();
        uint32_t nreal = 0;
        for (int s : g.src)
            nreal += s >= 0;
        if (k >= kept) {
            put_pod<uint8_t>(&rec, 1);
            put_pod(&rec, nreal);
            for (int s : g.src)
                if (s >= 0)
                    put_pod(&rec, w.refs[static_cast<size_t>(s)]);
            d->way_spill.put(part_of(g.cell), rec.data(), rec.size());
            continue;
        }
        d->pieces_kept++;
        if (road)
            d->road_points += nreal;
        put_pod<uint8_t>(&rec, 0);
        put_pod(&rec, w.id);
        put_pod(&rec, sids[k]);
        put_pod(&rec, w.type);
        put_pod(&rec, w.flags);
        put_pod(&rec, w.kmh);
        put_pod(&rec, static_cast<uint8_t>(w.name.size()));
        put_pod(&rec, static_cast<uint8_t>(w.ref.size()));
        rec += w.name;
        rec += w.ref;
        put_pod(&rec, g.cell);
        put_pod(&rec, static_cast<uint32_t>(g.p.size()));
        rec.append(reinterpret_cast<const char *>(g.p.data()), g.p.size() * sizeof(map_pos));
        put_pod(&rec, nreal);
        for (size_t j = 0; j < g.src.size(); j++)
            if (g.src[j] >= 0) {
                put_pod(&rec, static_cast<int32_t>(j));
                put_pod(&rec, w.refs[static_cast<size_t>(g.src[j])]);
            }
        // Consecutive pieces lead to each other across the cell border: the
        // link back first, then the one forward.
        map_waynode links[2];
        uint32_t nlinks = 0;
        if (k > 0) {
            const imp_piece_geom &a = geo[k - 1];
            int la = static_cast<int>(a.p.size()) - 1;
            map_pos back = a.p[static_cast<size_t>(la)];
            map_ipos bc = map_pos2ipos(back);
            if (bc.x != a.cell.x || bc.y != a.cell.y)
                back = a.p[static_cast<size_t>(la - 1)];
            links[nlinks++] = map_waynode{0, back, w.id, sids[k - 1], la};
        }
        if (k + 1 < kept)
            links[nlinks++] = map_waynode{static_cast<int>(g.p.size()) - 1, geo[k + 1].p[0], w.id, sids[k + 1], 0};
        put_pod(&rec, nlinks);
        rec.append(reinterpret_cast<const char *>(links), nlinks * sizeof(map_waynode));
        d->way_spill.put(part_of(g.cell), rec.data(), rec.size());
    }
}

// One way piece of the part being written.
struct imp_piece {
    int64_t id;
    uint16_t sid;
    uint8_t type, flags, kmh;
    std::string name, ref;
    map_ipos cell;
    std::vector<map_pos> p;
    std::vector<std::pair<int32_t, int64_t>> real; // the points that are nodes of the input: index, node id
    std::vector<map_waynode> n;
};

// The way pieces of one part from the spill, in the order they came, and
// the node ids of the pieces beyond the sub id range.
bool read_part_ways(imp_data &d, const part_key &key, std::vector<imp_piece> *out, std::vector<int64_t> *ghosts,
                    std::string *err) {
    d.way_spill.get(key, [&](const std::string &b) {
        for (size_t at = 0; at < b.size();) {
            if (get_pod<uint8_t>(b, &at) == 1) {
                uint32_t n = get_pod<uint32_t>(b, &at);
                for (uint32_t i = 0; i < n; i++)
                    ghosts->push_back(get_pod<int64_t>(b, &at));
                continue;
            }
            imp_piece pc;
            pc.id = get_pod<int64_t>(b, &at);
            pc.sid = get_pod<uint16_t>(b, &at);
            pc.type = get_pod<uint8_t>(b, &at);
            pc.flags = get_pod<uint8_t>(b, &at);
            pc.kmh = get_pod<uint8_t>(b, &at);
            size_t nl = get_pod<uint8_t>(b, &at), rl = get_pod<uint8_t>(b, &at);
            pc.name.assign(b, at, nl);
            at += nl;
            pc.ref.assign(b, at, rl);
            at += rl;
            pc.cell = get_pod<map_ipos>(b, &at);
            pc.p.resize(get_pod<uint32_t>(b, &at));
            memcpy(static_cast<void *>(pc.p.data()), b.data() + at, pc.p.size() * sizeof(map_pos));
            at += pc.p.size() * sizeof(map_pos);
            pc.real.resize(get_pod<uint32_t>(b, &at));
            for (auto &r : pc.real) {
                r.first = get_pod<int32_t>(b, &at);
                r.second = get_pod<int64_t>(b, &at);
            }
            pc.n.resize(get_pod<uint32_t>(b, &at));
            if (!pc.n.empty())
                memcpy(static_cast<void *>(pc.n.data()), b.data() + at, pc.n.size() * sizeof(map_waynode));
            at += pc.n.size() * sizeof(map_waynode);
            out->push_back(std::move(pc));
        }
    });
    if (d.way_spill.failed) {
        *err = std::string("cannot keep the way pieces in ") + datapath + "ways.tmp: " + strerror(d.way_spill.error);
        return false;
    }
    return true;
}

struct occurrence {
    int64_t ref; // the node
    int piece;
    int pnr;
};

// The node links of one part's pieces. A node of the input lies in the cell
// of its position, so all the pieces through it are pieces of one part.
void link_part(const imp_data &d, std::vector<imp_piece> &pieces, const std::vector<int64_t> &ghosts) {
    // Nodes used more than once (by two ways, or twice by one) are junctions.
    std::vector<int64_t> junctions;
    {
        std::vector<int64_t> all = ghosts;
        for (const imp_piece &pc : pieces)
            for (auto &r : pc.real)
                all.push_back(r.second);
        std::sort(all.begin(), all.end());
        // A barrier that cuts the road is no junction: nothing passes it.
        for (size_t i = 0; i + 1 < all.size(); i++)
            if (all[i] == all[i + 1] && (junctions.empty() || junctions.back() != all[i]) && !d.barriers.count(all[i]))
                junctions.push_back(all[i]);
    }
    std::vector<occurrence> at; // where the junctions lie in the pieces
    for (size_t k = 0; k < pieces.size(); k++)
        for (auto &r : pieces[k].real)
            if (std::binary_search(junctions.begin(), junctions.end(), r.second))
                at.push_back(occurrence{r.second, static_cast<int>(k), r.first});
    std::stable_sort(at.begin(), at.end(), [](const occurrence &a, const occurrence &b) { return a.ref < b.ref; });
    for (size_t g = 0, e; g < at.size(); g = e) {
        for (e = g; e < at.size() && at[e].ref == at[g].ref;)
            e++;
        for (size_t i = g; i < e; i++)
            for (size_t j = g; j < e; j++) {
                const occurrence &a = at[i], &b = at[j];
                if (a.piece == b.piece)
                    continue;
                imp_piece &pa = pieces[static_cast<size_t>(a.piece)];
                const imp_piece &pb = pieces[static_cast<size_t>(b.piece)];
                pa.n.push_back(map_waynode{a.pnr, pa.p[static_cast<size_t>(a.pnr)], pb.id, pb.sid, b.pnr});
            }
    }
    // Main roads keep their shape at the scales that draw them through their
    // nodes only: marked points that lead to the way itself. A piece that
    // has no node at all (a straight road without a junction in one cell)
    // gets one at its last point, or those scales would not draw it.
    for (imp_piece &pc : pieces) {
        if (pc.type > 1)
            continue;
        int last = static_cast<int>(pc.p.size()) - 1;
        if (last >= 2) {
            std::vector<int> keep = imp_simplify(pc.p, IMP_SHAPE_TOL_KM);
            std::set<int> have;
            for (auto &n : pc.n)
                have.insert(n.pnr);
            for (int j : keep)
                if (j > 0 && j < last && !have.count(j))
                    pc.n.push_back(map_waynode{j, pc.p[static_cast<size_t>(j)], pc.id, pc.sid, j});
        }
        if (pc.n.empty() && last >= 1)
            pc.n.push_back(map_waynode{last, pc.p[static_cast<size_t>(last)], pc.id, pc.sid, last});
    }
    for (imp_piece &pc : pieces)
        std::stable_sort(pc.n.begin(), pc.n.end(),
                         [](const map_waynode &x, const map_waynode &y) { return x.pnr < y.pnr; });
}

// ---------------------------------------------------------------- the sea

// The sea inside the extract's bounds (--bbox, within the header's box) as
// water areas; none, with a line on stderr, when the coastlines do not close.
void add_sea(imp_data *d) {
    const imp_options &o = *d->opt;
    double w = 0, s = 0, e = 0, n = 0;
    if (d->header_box.valid()) {
        w = d->header_box.bottom_left().lon();
        s = d->header_box.bottom_left().lat();
        e = d->header_box.top_right().lon();
        n = d->header_box.top_right().lat();
    }
    if (o.bbox) {
        bool hb = d->header_box.valid();
        w = hb ? std::max(w, o.w) : o.w;
        s = hb ? std::max(s, o.s) : o.s;
        e = hb ? std::min(e, o.e) : o.e;
        n = hb ? std::min(n, o.n) : o.n;
    }
    std::vector<imp_polygon> polys;
    std::string why;
    int rc = imp_sea(d->coast, w, s, e, n, &polys, &why);
    if (rc < 0)
        fprintf(stderr, "import: %s\n", why.c_str());
    else if (!why.empty() && o.progress)
        fprintf(stderr, "import: %s\n", why.c_str());
    for (size_t k = 0; k < polys.size(); k++) {
        std::vector<imp_polygon> one(1);
        one[0] = std::move(polys[k]);
        queue_area(d, imp_areaobj{-static_cast<int64_t>(k) - 1, IMP_SEA_TYPE, std::move(one), true});
    }
    d->coast.clear();
    d->coast.shrink_to_fit();
}

bool in_piece(const map_pos *r, size_t cnt, map_pos p) {
    bool in = false;
    for (size_t i = 0, j = cnt - 1; i < cnt; j = i++)
        if ((r[i].lat > p.lat) != (r[j].lat > p.lat) &&
            p.lon < (r[j].lon - r[i].lon) * (p.lat - r[i].lat) / (r[j].lat - r[i].lat) + r[i].lon)
            in = !in;
    return in;
}

// The points of roads (and paths) that the sea pieces cover: a sea that
// covers many of all of them (counted as the ways came) has land and water
// swapped. Only the parts with sea pieces are read.
bool flooded_points(imp_data &d, long *in, std::string *err) {
    std::map<std::pair<int, int>, std::vector<const imp_area_piece *>> by_cell;
    std::set<part_key> parts;
    for (const imp_area_piece &pc : d.sea_pieces) {
        by_cell[{pc.cell.x, pc.cell.y}].push_back(&pc);
        parts.insert(part_of(pc.cell));
    }
    for (const part_key &key : parts) {
        std::vector<imp_piece> pieces;
        std::vector<int64_t> ghosts;
        if (!read_part_ways(d, key, &pieces, &ghosts, err))
            return false;
        for (const imp_piece &pc : pieces) {
            uint8_t t = pc.type;
            if (t == 4 || t == 5 || t == 6 || t == 7)
                continue;
            auto it = by_cell.find({pc.cell.x, pc.cell.y});
            if (it == by_cell.end())
                continue;
            for (auto &r : pc.real)
                for (const imp_area_piece *ap : it->second)
                    if (in_piece(ap->p.data(), ap->p.size(), pc.p[static_cast<size_t>(r.first)])) {
                        (*in)++;
                        break;
                    }
        }
    }
    return true;
}

// ---------------------------------------------------------------- the index

bool in_ring(const std::vector<map_pos> &r, map_pos p) {
    bool in = false;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        if ((r[i].lat > p.lat) != (r[j].lat > p.lat) &&
            p.lon < (r[j].lon - r[i].lon) * (p.lat - r[i].lat) / (r[j].lat - r[i].lat) + r[i].lon)
            in = !in;
    }
    return in;
}

bool in_admin(const imp_admin &a, map_pos p) {
    if (p.lon < a.w || p.lon > a.e || p.lat < a.s || p.lat > a.n)
        return false;
    for (const imp_polygon &pg : a.polys) {
        if (pg.outer.size() < 3 || !in_ring(pg.outer, p))
            continue;
        bool hole = false;
        for (auto &h : pg.inner)
            if (h.size() >= 3 && in_ring(h, p))
                hole = true;
        if (!hole)
            return true;
    }
    return false;
}

// Buckets of half a degree for the settlement look-up: the administrative
// areas whose box touches each bucket, and the settlements in it (indices in
// ascending order, so that the look-up decides ties as a scan of all would).
struct settle_index {
    static constexpr double STEP = 0.5;
    static constexpr long BUCKETS_MAX = 4096; // a box over more buckets is looked at everywhere
    std::unordered_map<long, std::vector<int>> admins, places;
    std::vector<int> wide; // administrative areas with very large boxes
    static int bx(double lon) { return std::clamp(static_cast<int>(std::floor((lon + 180) / STEP)), 0, 719); }
    static int by(double lat) { return std::clamp(static_cast<int>(std::floor((lat + 90) / STEP)), 0, 359); }
    static long key(int x, int y) { return static_cast<long>(x) * 512 + y; }
};

settle_index make_settle_index(const imp_data &d) {
    settle_index ix;
    for (size_t i = 0; i < d.admins.size(); i++) {
        const imp_admin &a = d.admins[i];
        int x0 = settle_index::bx(a.w), x1 = settle_index::bx(a.e), y0 = settle_index::by(a.s),
            y1 = settle_index::by(a.n);
        if (static_cast<long>(x1 - x0 + 1) * (y1 - y0 + 1) > settle_index::BUCKETS_MAX) {
            ix.wide.push_back(static_cast<int>(i));
            continue;
        }
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                ix.admins[settle_index::key(x, y)].push_back(static_cast<int>(i));
    }
    for (size_t i = 0; i < d.places.size(); i++)
        if (imp_is_settlement(d.places[i].type))
            ix.places[settle_index::key(settle_index::bx(d.places[i].pos.lon), settle_index::by(d.places[i].pos.lat))]
                .push_back(static_cast<int>(i));
    return ix;
}

// The settlement of a position: the most local administrative area around
// it, else the nearest city, town, village or hamlet; nullptr when none.
const std::string *settlement_at(const imp_data &d, const settle_index &ix, map_pos p) {
    std::vector<int> cand = ix.wide;
    if (auto it = ix.admins.find(settle_index::key(settle_index::bx(p.lon), settle_index::by(p.lat)));
        it != ix.admins.end())
        cand.insert(cand.end(), it->second.begin(), it->second.end());
    std::sort(cand.begin(), cand.end());
    const imp_admin *best = nullptr;
    for (int i : cand) {
        const imp_admin &a = d.admins[static_cast<size_t>(i)];
        if ((!best || a.level > best->level) && in_admin(a, p))
            best = &a;
    }
    if (best)
        return &best->name;
    // Every settlement within the distance lies in these buckets: one more
    // than the distance needs at the band's most poleward latitude.
    double lat_far = std::min(89.0, std::fabs(static_cast<double>(p.lat)) + 2 * settle_index::STEP);
    double km_lon = map_lon2km(static_cast<float>(settle_index::STEP), static_cast<float>(lat_far));
    int rx = km_lon > 0 ? static_cast<int>(std::ceil(IMP_SETTLEMENT_KM / km_lon)) + 1 : 720;
    int ry = static_cast<int>(std::ceil(IMP_SETTLEMENT_KM / map_lat2km(static_cast<float>(settle_index::STEP)))) + 1;
    cand.clear();
    int cx = settle_index::bx(p.lon), cy = settle_index::by(p.lat);
    for (int x = std::max(0, cx - rx); x <= std::min(719, cx + rx); x++)
        for (int y = std::max(0, cy - ry); y <= std::min(359, cy + ry); y++)
            if (auto it = ix.places.find(settle_index::key(x, y)); it != ix.places.end())
                cand.insert(cand.end(), it->second.begin(), it->second.end());
    // The nearest, the first in the order of the places among equally near
    // ones. A place farther north or south than the best distance so far
    // is no nearer (the distance is at least the north-south one).
    const imp_point *near = nullptr;
    float bd = IMP_SETTLEMENT_KM;
    int bi = INT_MAX;
    for (int i : cand) {
        const imp_point &pl = d.places[static_cast<size_t>(i)];
        if (std::fabs(map_lat2km(p.lat - pl.pos.lat)) > bd * 1.0001f)
            continue;
        float dist = map_getdistance(p, pl.pos);
        if (dist < bd || (dist == bd && near && i < bi)) {
            bd = dist;
            near = &pl;
            bi = i;
        }
    }
    return near ? &near->name : nullptr;
}

std::string settlement_of(const imp_data &d, const settle_index &ix, map_pos p) {
    const std::string *s = settlement_at(d, ix, p);
    return s ? *s : std::string();
}

// The settlements of the positions of n objects (those that need one),
// looked up on all cores.
template <typename F, typename N>
std::vector<const std::string *> settlements(const imp_data &d, const settle_index &ix, size_t n, F pos_of, N need) {
    std::vector<const std::string *> out(n);
    std::atomic<size_t> next{0};
    auto work = [&]() {
        constexpr size_t STEP = 1024;
        for (size_t b; (b = next.fetch_add(STEP)) < n;)
            for (size_t i = b; i < std::min(n, b + STEP); i++)
                out[i] = need(i) ? settlement_at(d, ix, pos_of(i)) : nullptr;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::min<size_t>(d.threads, n / 4096 + 1); t++)
        pool.emplace_back(work);
    work();
    for (auto &t : pool)
        t.join();
    return out;
}

std::string info_text(const std::string &word, const std::string &settlement) {
    if (settlement.empty())
        return word;
    return word + ", " + settlement;
}

long write_index(const imp_data &d, long *addresses) {
    long n = 0;
    settle_index ix = make_settle_index(d);
    auto text = [](const std::string *s) { return s ? *s : std::string(); };
    {
        std::vector<const std::string *> at = settlements(
            d, ix, d.places.size(), [&d](size_t i) { return d.places[i].pos; },
            [&d](size_t i) { return d.places[i].type > 2; });
        for (size_t i = 0; i < d.places.size(); i++) {
            const imp_point &pl = d.places[i];
            n +=
                map_search_add(info_text(pl.word, text(at[i])).c_str(), pl.name.c_str(), pl.id, pl.pos.lon, pl.pos.lat);
        }
    }
    // One entry per street name, settlement and group of its ways within
    // 300 m of each other (imp_near_groups), at the way middle nearest to
    // the group's mean, under the group's first way.
    std::map<std::pair<std::string, std::string>, std::vector<const imp_named *>> streets;
    {
        std::vector<const std::string *> at = settlements(
            d, ix, d.named.size(), [&d](size_t i) { return d.named[i].mid; }, [](size_t) { return true; });
        for (size_t i = 0; i < d.named.size(); i++)
            streets[{d.named[i].name, text(at[i])}].push_back(&d.named[i]);
    }
    for (auto &[key, ways] : streets) {
        std::vector<map_pos> mids;
        for (const imp_named *w : ways)
            mids.push_back(w->mid);
        std::vector<int> group = imp_near_groups(mids, SEARCH_COLLAPSE_KM);
        for (int g = 0, groups = group.empty() ? 0 : *std::max_element(group.begin(), group.end()) + 1; g < groups;
             g++) {
            size_t at = imp_middle_of(mids, group, g);
            const imp_named *first =
                ways[static_cast<size_t>(std::find(group.begin(), group.end(), g) - group.begin())];
            n += map_search_add(info_text(first->word, key.second).c_str(), key.first.c_str(), first->id, mids[at].lon,
                                mids[at].lat);
        }
    }
    {
        std::vector<const std::string *> at = settlements(
            d, ix, d.pois.size(), [&d](size_t i) { return d.pois[i].pos; },
            [&d](size_t i) { return !d.pois[i].name.empty(); });
        for (size_t i = 0; i < d.pois.size(); i++) {
            const imp_point &pt = d.pois[i];
            if (pt.name.empty())
                continue;
            n +=
                map_search_add(info_text(pt.word, text(at[i])).c_str(), pt.name.c_str(), pt.id, pt.pos.lon, pt.pos.lat);
        }
    }
    *addresses = imp_addr_write(d.addr, [&](map_pos p) { return settlement_of(d, ix, p); });
    return n;
}

// ---------------------------------------------------------------- writing

struct out_item {
    map_ipos cell;
    imp_kind kind;
    int index;
};

bool cell_order(const out_item &a, const out_item &b) {
    int ta = a.cell.x / MAP_LSHASHFACTOR, tb = b.cell.x / MAP_LSHASHFACTOR;
    if (ta != tb)
        return ta < tb;
    ta = a.cell.y / MAP_LSHASHFACTOR;
    tb = b.cell.y / MAP_LSHASHFACTOR;
    if (ta != tb)
        return ta < tb;
    if (a.cell.x != b.cell.x)
        return a.cell.x < b.cell.x;
    if (a.cell.y != b.cell.y)
        return a.cell.y < b.cell.y;
    return a.kind < b.kind;
}

// The cores this process may run on (at most 8).
unsigned cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::clamp(n, 1, 8));
}

void progress(const imp_options &o, const char *fmt, long a, long b = 0) {
    if (!o.progress)
        return;
    static auto t0 = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The peak memory so far (resident set), from the kernel's account.
    long peak_kb = 0;
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char line[128];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "VmHWM: %ld", &peak_kb) == 1)
                break;
        fclose(f);
    }
    fprintf(stderr, "import: %6.0f ms, %5ld MB: ", ms, peak_kb / 1024);
    fprintf(stderr, fmt, a, b);
    fputc('\n', stderr);
}

// ---------------------------------------------------------------- the phases of an import

using tile_key = std::pair<int, int>;

tile_key tile_of(map_ipos c) {
    return tile_key{c.x / MAP_LSHASHFACTOR, c.y / MAP_LSHASHFACTOR};
}

// The spill files of the way and area pieces, for inputs above
// IMP_MEM_AREAS_MAX or an eighth of the memory budget (or when asked):
// deleted as soon as they are open, so that they go whatever ends the
// import.
bool open_spills(imp_data &d, const char *input, std::string *err) {
    const imp_options &opt = *d.opt;
    struct stat in_st;
    size_t input_size = stat(input, &in_st) == 0 ? static_cast<size_t>(in_st.st_size) : 0;
    // The spills' buffers take a small share of the budget.
    for (imp_spill *sp : {&d.spill, &d.way_spill})
        sp->buffered_max = std::clamp<size_t>(opt.memory / 64, 256u << 10, 64u << 20);
    if (opt.scratch == 2 || (opt.scratch == 0 && input_size > mem_input_max(opt, IMP_MEM_AREAS_MAX))) {
        for (auto [sp, name] : {
                 std::pair<imp_spill *, const char *>{&d.spill,     "areas.tmp"},
                     {&d.way_spill, "ways.tmp" }
        }) {
            std::string tmp = std::string(datapath) + name;
            sp->fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (sp->fd < 0) {
                *err = "cannot create " + tmp + ": " + strerror(errno);
                return false;
            }
            unlink(tmp.c_str());
        }
    }
    return true;
}

// Reads the input into d: node locations, ways, places, POIs, the areas
// clipped as they come, the coastlines.
int read_input(imp_data &d, const char *input, std::string *err) {
    const imp_options &opt = *d.opt;
    using index_type = osmium::index::map::Map<osmium::unsigned_object_id_type, osmium::Location>;
    try {
        osmium::io::File file{input};
        if (file.format() == osmium::io::file_format::unknown) {
            *err = std::string("unknown input format: ") + input;
            return -1;
        }
        osmium::area::Assembler::config_type acfg;
        acfg.create_empty_areas = false;
        acfg.create_way_polygons = false; // closed ways are taken as they come (data_scan::way)
        osmium::TagsFilter filter{false};
        for (const char *k :
             {"building", "landuse", "natural", "leisure", "amenity", "waterway", "highway", "boundary"})
            filter.add_rule(true, k);
        osmium::area::MultipolygonManager<osmium::area::Assembler> mp{acfg, filter};
        relation_scan rs;
        rs.d = &d;
        // Node locations: in memory for inputs up to IMP_MEM_INDEX_MAX (or an
        // eighth of the memory budget), else
        // in a file-backed array (a deleted file in the build directory).
        size_t in_size = file.filename().empty() ? 0 : osmium::util::file_size(file.filename());
        std::unique_ptr<index_type> index;
        struct fd_closer {
            int *fd;
            ~fd_closer() {
                if (*fd >= 0)
                    close(*fd);
            }
        };
        int index_fd = -1;
        const imp_node_file *node_file = nullptr;
        fd_closer close_index{&index_fd};
        if (opt.scratch == 2 || (opt.scratch == 0 && in_size > mem_input_max(opt, IMP_MEM_INDEX_MAX))) {
            std::string tmp = std::string(datapath) + "nodes.tmp";
            int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                *err = "cannot create the node index " + tmp + ": " + strerror(errno);
                return -1;
            }
            unlink(tmp.c_str());
            auto nf = std::make_unique<imp_node_file>(fd);
            node_file = nf.get();
            index = std::move(nf);
            index_fd = fd;
        } else {
            auto mem = std::make_unique<
                osmium::index::map::SparseMemArray<osmium::unsigned_object_id_type, osmium::Location>>();
            // Room for about one node per 6 bytes of input; untouched room costs no memory.
            mem->reserve(std::max<size_t>(in_size / 6, 1024));
            index = std::move(mem);
        }
        osmium::handler::NodeLocationsForWays<index_type> locations{*index};
        locations.ignore_errors();
        data_scan ds;
        ds.d = &d;
        auto areas = [&d](osmium::memory::Buffer &&buffer) {
            for (const osmium::Area &a : buffer.select<osmium::Area>())
                add_area(&d, a);
        };
        progress(opt, "reading", 0);
        // Two passes, streamed: the relations first (the area assembly must
        // know their member ways before it sees them), then everything.
        // Decoding threads for the cores this process may run on (the
        // default pool takes every core of the machine, each with a block
        // in memory).
        osmium::thread::Pool pool{static_cast<int>(d.threads)};
        osmium::io::Reader r1{file, osmium::osm_entity_bits::relation, pool};
        osmium::apply(r1, mp, rs);
        r1.close();
        mp.prepare_for_lookup();
        progress(opt, "relations read", 0);
        osmium::io::Reader r2{file, pool};
        d.header_box = r2.header().box();
        osmium::apply(r2, locations, ds, mp.handler(areas));
        r2.close();
        if (node_file && node_file->error()) {
            *err = std::string("cannot read back the node locations in ") + datapath +
                   "nodes.tmp: " + strerror(node_file->error());
            return -1;
        }
        progress(opt, "%ld nodes, %ld ways read", d.nodes_read, d.ways_read);
    } catch (const std::exception &e) {
        *err = std::string(input) + ": " + e.what();
        return -1;
    }
    return 0;
}

// Drops the sea when it would cover too many of the road points (land and sea swapped).
bool check_sea_flood(imp_data &d, std::string *err) {
    const imp_options &opt = *d.opt;
    if (d.sea_areas > 0) {
        long in = 0, all = d.road_points;
        if (!flooded_points(d, &in, err))
            return false;
        if (in >= IMP_FLOOD_POINTS && in * IMP_FLOOD_SHARE > all) {
            fprintf(stderr,
                    "import: %ld of %ld road points would lie in the sea (coastlines the wrong way round?): no sea\n",
                    in, all);
            d.sea_dropped = true;
        } else {
            progress(opt, "%ld road points of %ld in the sea", in, all);
        }
    }
    return true;
}

// One clipped area piece of the part being written; its points lie in the
// part's point buffer (off, cnt).
struct tile_area {
    int64_t id;
    uint32_t area; // the area's number, in the order the areas came
    uint32_t k;
    map_ipos cell;
    size_t off;
    uint32_t cnt;
    uint8_t type;
};

// What one part writes: its objects in cell order, its way pieces, its area
// pieces and their points.
struct tile_job {
    part_key key;
    std::vector<imp_piece> pieces;
    std::vector<tile_area> ta;
    std::vector<map_pos> pts;
    std::vector<int64_t> area_id; // the stored id of each piece of ta
    std::vector<out_item> items;  // in cell_order
};

// The tile's area pieces from the spill, in the order of the areas' ids, then their own.
bool read_tile_areas(imp_data &d, tile_job *job, std::string *err) {
    std::vector<tile_area> &ta = job->ta;
    std::vector<map_pos> &pts = job->pts;
    const part_key &tk = job->key;
    // At most this many points (the records' heads count too): one
    // allocation instead of doublings that hold the old copy meanwhile.
    pts.reserve(d.spill.bytes(tk) / sizeof(map_pos));
    d.spill.get(tk, [&](const std::string &blob) {
        for (size_t at = 0; at + 20 <= blob.size();) {
            uint32_t h[5];
            memcpy(h, blob.data() + at, sizeof h);
            at += sizeof h;
            int64_t id;
            memcpy(&id, blob.data() + at, sizeof id);
            uint8_t type = static_cast<uint8_t>(blob[at + sizeof id]);
            bool sea = blob[at + sizeof id + 1] != 0;
            at += sizeof id + 2;
            size_t off = pts.size();
            pts.resize(off + h[4]);
            memcpy(static_cast<void *>(pts.data() + off), blob.data() + at, h[4] * sizeof(map_pos));
            at += h[4] * sizeof(map_pos);
            if (!(sea && d.sea_dropped))
                ta.push_back(tile_area{
                    id, h[0], h[1], map_ipos{static_cast<int32_t>(h[2]), static_cast<int32_t>(h[3])},
                       off, h[4], type
                });
        }
    });
    if (d.spill.failed) {
        *err = std::string("cannot keep the area pieces in ") + datapath + "areas.tmp: " + strerror(d.spill.error);
        return false;
    }
    std::sort(ta.begin(), ta.end(), [](const tile_area &a, const tile_area &b) {
        return a.id != b.id ? a.id < b.id : a.area != b.area ? a.area < b.area : a.k < b.k;
    });
    return true;
}

// The tile's ways, area pieces (inside the box, numbered within their cell:
// (area id, cell) stays unique), places and POIs, in cell order.
void tile_items(const imp_data &d, const std::vector<int> &places, const std::vector<int> &pois, tile_job *job) {
    const imp_options &opt = *d.opt;
    map_ipos blo{0, 0}, bhi{MAP_IGEO_MAX, MAP_IGEO_MAX};
    if (opt.bbox) {
        blo = map_pos2ipos(map_pos{static_cast<float>(opt.w), static_cast<float>(opt.s)});
        bhi = map_pos2ipos(map_pos{static_cast<float>(opt.e), static_cast<float>(opt.n)});
        // The cells wrap at 180 degrees east: an east edge there is the grid's last column.
        if (opt.e >= 180)
            bhi.x = MAP_IGEO_MAX - 1;
    }
    const std::vector<tile_area> &ta = job->ta;
    std::vector<out_item> &items = job->items;
    for (size_t i = 0; i < job->pieces.size(); i++)
        items.push_back(out_item{job->pieces[i].cell, IMP_WAY, static_cast<int>(i)});
    job->area_id.assign(ta.size(), 0);
    std::map<std::pair<int, int>, int> per_cell;
    for (size_t i = 0; i < ta.size(); i++) {
        if (i > 0 && ta[i].area != ta[i - 1].area)
            per_cell.clear();
        const tile_area &pc = ta[i];
        if (pc.cell.x < blo.x || pc.cell.x > bhi.x || pc.cell.y < blo.y || pc.cell.y > bhi.y)
            continue;
        int &cnt = per_cell[{pc.cell.x, pc.cell.y}];
        if (cnt >= IMP_AREA_PIECES_MAX)
            continue;
        items.push_back(out_item{pc.cell, IMP_AREA, static_cast<int>(i)});
        job->area_id[i] = pc.id * IMP_AREA_PIECES_MAX + cnt++;
    }
    for (int i : places)
        items.push_back(out_item{map_pos2ipos(d.places[static_cast<size_t>(i)].pos), IMP_PLACE, i});
    for (int i : pois)
        items.push_back(out_item{map_pos2ipos(d.pois[static_cast<size_t>(i)].pos), IMP_POI, i});
    std::stable_sort(items.begin(), items.end(), cell_order);
}

// The record buffer grows to exactly what each record needs; grown to the
// largest block ahead of the saves, they do not copy it again and again. A
// block holds more than its record (pointers, names).
void grow_record_buffer(const tile_job &job, long *largest) {
    const std::vector<imp_piece> &pieces = job.pieces;
    const std::vector<out_item> &items = job.items;
    long cur = 0, before = *largest;
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0 && (items[i].cell.x != items[i - 1].cell.x || items[i].cell.y != items[i - 1].cell.y))
            cur = 0;
        const out_item &it = items[i];
        long sz = 0;
        if (it.kind == IMP_WAY) {
            const imp_piece &pc = pieces[static_cast<size_t>(it.index)];
            sz = 160 + 8 * static_cast<long>(pc.p.size()) + 26 * static_cast<long>(pc.n.size());
        } else if (it.kind == IMP_AREA) {
            sz = 16 + 8 * static_cast<long>(job.ta[static_cast<size_t>(it.index)].cnt);
        } else {
            sz = 256;
        }
        cur += sz;
        *largest = std::max(*largest, cur);
    }
    if (*largest > before)
        map_ls_hashdatacheck(static_cast<int>(std::min<long>(*largest, MAP_LS_RECORDMAX)));
}

// The records of one cell, pointing into the importer's own data, and the
// bytes of the block they need.
struct cell_records {
    std::vector<map_way> ways;
    std::vector<map_area> areas;
    std::vector<map_place> places;
    std::vector<map_poi> pois;
    long size = 0;
};

// The records of items b to e of the job (one cell); a record the map would
// refuse to read back gives up its buildings first, then all its areas.
void collect_cell(const imp_data &d, const tile_job &job, size_t b, size_t e, cell_records *cr, imp_stats *st) {
    const std::vector<imp_piece> &pieces = job.pieces;
    long &size = cr->size;
    for (size_t i = b; i < e; i++) {
        const out_item &it = job.items[i];
        switch (it.kind) {
        case IMP_WAY: {
            const imp_piece &pc = pieces[static_cast<size_t>(it.index)];
            map_way w{};
            w.id = pc.id;
            w.sid = pc.sid;
            w.type = pc.type;
            w.flags = pc.flags;
            snprintf(w.name, sizeof w.name, "%s", pc.name.c_str());
            snprintf(w.ref, sizeof w.ref, "%s", pc.ref.c_str());
            w.p = const_cast<map_pos *>(pc.p.data());
            w.p_cnt = static_cast<int32_t>(pc.p.size());
            w.n = const_cast<map_waynode *>(pc.n.data());
            w.n_cnt = static_cast<int32_t>(pc.n.size());
            size += map_way_getsize(&w) + MAP_HASH_ALIGN;
            cr->ways.push_back(w);
            break;
        }
        case IMP_AREA: {
            const tile_area &pc = job.ta[static_cast<size_t>(it.index)];
            map_area a{};
            a.id = job.area_id[static_cast<size_t>(it.index)];
            a.type = pc.type;
            a.p = const_cast<map_pos *>(job.pts.data() + pc.off);
            a.p_cnt = static_cast<int32_t>(pc.cnt);
            cr->areas.push_back(a);
            size += map_area_getsize(&a) + MAP_HASH_ALIGN;
            break;
        }
        case IMP_PLACE: {
            const imp_point &pl = d.places[static_cast<size_t>(it.index)];
            map_place p{};
            p.pos = pl.pos;
            p.id = pl.id;
            p.type = pl.type;
            p.num = pl.num;
            const char *texts[MAP_PLACE_TEXTCNT] = {pl.name.c_str(), pl.word.c_str(), "", pl.name.c_str(), ""};
            for (int t = 0; t < MAP_PLACE_TEXTCNT; t++)
                p.text[t] = texts[t];
            cr->places.push_back(p);
            size += map_place_getsize(&p) + MAP_HASH_ALIGN;
            break;
        }
        case IMP_POI: {
            const imp_point &pt = d.pois[static_cast<size_t>(it.index)];
            map_poi p{};
            p.pos = pt.pos;
            p.id = pt.id;
            p.type = pt.type;
            p.text[0] = pt.name.empty() ? pt.word.c_str() : pt.name.c_str();
            p.text[1] = pt.word.c_str();
            cr->pois.push_back(p);
            size += map_poi_getsize(&p) + MAP_HASH_ALIGN;
            break;
        }
        }
    }
    std::vector<map_area> &arec = cr->areas;
    if (size > IMP_CELL_BYTES_MAX) {
        auto keep = std::remove_if(arec.begin(), arec.end(), [](const map_area &a) { return a.type == 8; });
        for (auto it = keep; it != arec.end(); ++it)
            size -= map_area_getsize(&*it) + MAP_HASH_ALIGN;
        st->dropped += static_cast<long>(arec.end() - keep);
        arec.erase(keep, arec.end());
    }
    if (size > IMP_CELL_BYTES_MAX) {
        for (auto &a : arec)
            size -= map_area_getsize(&a) + MAP_HASH_ALIGN;
        st->dropped += static_cast<long>(arec.size());
        arec.clear();
    }
}

// The block of one cell from its records, chained in their order: every key
// is unique within its cell here, so the records are copied directly (the
// add operations would search the whole list for a record to replace, once
// per record). The block goes to the cache, which writes it out as it leaves.
void add_cell_block(map_ipos cell, const cell_records &cr, imp_stats *st) {
    map_hash *mh = map_hash_alloc(static_cast<int>(cr.size) + MAP_HASH_ALIGN);
    mh->pos = cell;
    map_way **wl = &mh->ways;
    map_area **al = &mh->areas;
    map_place **pl = &mh->places;
    map_poi **ol = &mh->pois;
    for (const map_way &w : cr.ways) {
        auto *dst = reinterpret_cast<map_way *>(map_hash_getfree_aligned(mh, MAP_HASH_ALIGN));
        map_way_copy(dst, &w);
        dst->next = nullptr;
        mh->free += map_way_getsize(&w);
        *wl = dst;
        wl = &dst->next;
        mh->wayscnt++;
        st->pieces++;
        st->nodes += w.n_cnt;
    }
    for (const map_area &a : cr.areas) {
        auto *dst = reinterpret_cast<map_area *>(map_hash_getfree_aligned(mh, MAP_HASH_ALIGN));
        map_area_copy(dst, &a);
        dst->next = nullptr;
        dst->prev = nullptr;
        mh->free += map_area_getsize(&a);
        *al = dst;
        al = &dst->next;
        mh->areascnt++;
        st->area_pieces++;
    }
    for (const map_place &p : cr.places) {
        auto *dst = reinterpret_cast<map_place *>(map_hash_getfree_aligned(mh, MAP_HASH_ALIGN));
        map_place_copy(dst, &p);
        dst->next = nullptr;
        mh->free += map_place_getsize(&p);
        *pl = dst;
        pl = &dst->next;
        mh->placescnt++;
    }
    for (const map_poi &p : cr.pois) {
        auto *dst = reinterpret_cast<map_poi *>(map_hash_getfree_aligned(mh, MAP_HASH_ALIGN));
        map_poi_copy(dst, &p);
        dst->next = nullptr;
        mh->free += map_poi_getsize(&p);
        *ol = dst;
        ol = &dst->next;
        mh->poiscnt++;
    }
    mh->status |= MAP_HASH_S_CHANGED;
    map_hash_add(mh);
}

// The turn restrictions kept, by the tile of their via node.
std::map<tile_key, std::vector<map_turn>> tile_turns(imp_data &d) {
    std::map<tile_key, std::vector<map_turn>> turns;
    for (const imp_turn &t : d.turns) {
        if (!(t.from_ok && t.to_ok && t.via_ok) || d.barriers.count(t.via)) {
            d.car.bad_turns++; // a way or the via node outside the extract, or a via node not on both ways
            continue;
        }
        turns[tile_of(map_pos2ipos(t.via_pos))].push_back(map_turn{t.from, t.to, t.via_pos, t.kind});
        d.car.turns++;
    }
    return turns;
}

// The rule file of one tile: the speeds of its road ways, and the turn
// restrictions whose via node lies in it.
bool write_rule_file(const tile_key &tk, std::vector<map_rule_way> &w, std::vector<map_turn> &t, std::string *err) {
    std::sort(w.begin(), w.end(), [](const map_rule_way &a, const map_rule_way &b) { return a.id < b.id; });
    w.erase(std::unique(w.begin(), w.end(), [](const map_rule_way &a, const map_rule_way &b) { return a.id == b.id; }),
            w.end());
    std::stable_sort(t.begin(), t.end(), [](const map_turn &a, const map_turn &b) { return a.from_id < b.from_id; });
    char path[MAP_RULES_NAMELEN];
    map_rules_filename(path, sizeof path, tk.first, tk.second);
    FILE *f = fopen(path, "wb");
    bool ok = f && map_rules_write(f, w.data(), static_cast<int>(w.size()), t.data(), static_cast<int>(t.size())) == 0;
    if (f)
        ok = fclose(f) == 0 && ok;
    if (!ok) {
        *err = std::string("cannot write ") + path + ": " + strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

// Every part, one after the other in the order of cell_order: its way
// pieces read back and linked, its area pieces read back, each cell's
// block built in one pass; the cache writes each block to its tile file as
// it leaves, and map_save_all writes the rest. Every tile written gets its
// rule file (an empty one where no road lies, so that no older file
// outlives its tile), and so does every tile with a turn restriction.
int write_tiles(imp_data &d, imp_stats *st, std::string *err) {
    const imp_options &opt = *d.opt;
    std::map<part_key, std::vector<int>> part_places, part_pois;
    for (size_t i = 0; i < d.places.size(); i++)
        part_places[part_of(map_pos2ipos(d.places[i].pos))].push_back(static_cast<int>(i));
    for (size_t i = 0; i < d.pois.size(); i++)
        part_pois[part_of(map_pos2ipos(d.pois[i].pos))].push_back(static_cast<int>(i));
    std::set<part_key> all_parts;
    for (auto *m : {&part_places, &part_pois})
        for (auto &kv : *m)
            all_parts.insert(kv.first);
    for (auto *sp : {&d.way_spill, &d.spill})
        for (auto &kv : sp->sizes)
            all_parts.insert(kv.first);
    // A part held holds its pieces read back (with their links, and the
    // blocks built from them): about IMP_PART_FACTOR times its records.
    size_t need = 0;
    part_key worst{0, 0, 0};
    for (const part_key &k : all_parts)
        if (size_t n = PARTS_IN_FLIGHT * (IMP_PART_FACTOR * (d.way_spill.bytes(k) + d.spill.bytes(k)) + IMP_PART_BASE);
            n > need) {
            need = n;
            worst = k;
        }
    if (need > opt.memory) {
        char msg[256];
        snprintf(msg, sizeof msg,
                 "the memory budget of %.1f MiB is too small for the cells of tile %d,%d, which need about %.1f MiB "
                 "(a few columns of them at a time)",
                 static_cast<double>(opt.memory) / (1 << 20), worst.tx, worst.ty,
                 static_cast<double>(need) / (1 << 20));
        *err = msg;
        return -1;
    }
    long objects = d.pieces_kept + static_cast<long>(d.places.size() + d.pois.size());
    progress(opt, "writing %ld objects and the area pieces", objects);
    progress(opt, "%ld parts, the largest needs about %ld MB", static_cast<long>(all_parts.size()),
             static_cast<long>(need >> 20));
    std::map<tile_key, std::vector<map_turn>> turns = tile_turns(d);
    map_init();
    std::set<tile_key> tiles;
    std::vector<map_rule_way> rule_ways; // of the tile being written
    long largest = 0;
    // The parts are read back, linked and put in order on a second thread
    // while the blocks of the one before go to the map store (this thread
    // only): at most PARTS_IN_FLIGHT parts are held at a time.
    const std::vector<part_key> order(all_parts.begin(), all_parts.end());
    std::mutex m;
    std::condition_variable cv;
    std::deque<tile_job> ready;
    bool done = false, stop = false, failed = false;
    std::string read_err;
    static const std::vector<int> none;
    auto produce = [&]() {
        for (const part_key &k : order) {
            tile_job job;
            job.key = k;
            std::vector<int64_t> ghosts;
            std::string e;
            bool ok = read_part_ways(d, k, &job.pieces, &ghosts, &e) && read_tile_areas(d, &job, &e);
            if (ok) {
                link_part(d, job.pieces, ghosts);
                auto pl = part_places.find(k);
                auto po = part_pois.find(k);
                tile_items(d, pl == part_places.end() ? none : pl->second, po == part_pois.end() ? none : po->second,
                           &job);
            }
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&]() { return ready.size() + 2 < PARTS_IN_FLIGHT || stop; });
            if (stop)
                return;
            if (!ok) {
                failed = true;
                read_err = e;
                break;
            }
            ready.push_back(std::move(job));
            cv.notify_all();
        }
        std::lock_guard<std::mutex> lk(m);
        done = true;
        cv.notify_all();
    };
    std::thread producer(produce);
    auto fail = [&]() {
        {
            std::lock_guard<std::mutex> lk(m);
            stop = true;
            cv.notify_all();
        }
        producer.join();
        map_clear();
        return -1;
    };
    for (size_t i = 0;; i++) {
        tile_job job;
        {
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&]() { return !ready.empty() || done; });
            if (ready.empty())
                break;
            job = std::move(ready.front());
            ready.pop_front();
            cv.notify_all();
        }
        const part_key *p = &order[i];
        const tile_key tk{p->tx, p->ty};
        grow_record_buffer(job, &largest);
        for (size_t b = 0; b < job.items.size();) {
            size_t e = b;
            while (e < job.items.size() && job.items[e].cell.x == job.items[b].cell.x &&
                   job.items[e].cell.y == job.items[b].cell.y)
                e++;
            tiles.insert(tk);
            cell_records cr;
            collect_cell(d, job, b, e, &cr, st);
            add_cell_block(job.items[b].cell, cr, st);
            b = e;
        }
        for (const imp_piece &pc : job.pieces)
            if (pc.kmh > 0)
                rule_ways.push_back(map_rule_way{pc.id, pc.kmh});
        if (i + 1 == order.size() || order[i + 1].tx != p->tx || order[i + 1].ty != p->ty) {
            // The tile is done: its rule file, and the memory back for the next.
            if (tiles.count(tk)) {
                if (!write_rule_file(tk, rule_ways, turns[tk], err))
                    return fail();
                turns.erase(tk);
            }
            std::vector<map_rule_way>().swap(rule_ways);
            malloc_trim(0);
        }
    }
    producer.join();
    if (failed) {
        *err = read_err;
        map_clear();
        return -1;
    }
    map_save_all();
    map_clear();
    // The index of the directory was written anew: an open handle is stale.
    map_search_close();
    if (map_ls_failure_count() > 0) {
        *err = std::string("cannot write ") + map_ls_failure_text();
        return -1;
    }
    for (auto &[tk, t] : turns)
        if (!write_rule_file(tk, rule_ways, t, err))
            return -1;
    st->tiles = static_cast<long>(tiles.size());
    const imp_stats &car = d.car;
    st->closed = car.closed;
    st->destination = car.destination;
    st->barriers = static_cast<long>(d.barriers.size());
    st->turns = car.turns;
    st->bad_access = car.bad_access;
    st->bad_maxspeed = car.bad_maxspeed;
    st->bad_turns = car.bad_turns;
    st->via_way_turns = car.via_way_turns;
    return 0;
}

// The name index of the imported map, sorted.
int write_name_index(const imp_data &d, imp_stats *st, std::string *err) {
    const imp_options &opt = *d.opt;
    map_search_init();
    st->index = write_index(d, &st->addresses);
    if (st->addresses < 0) {
        *err = "cannot write the addresses of the name index";
        return -1;
    }
    progress(opt, "%ld index entries, %ld addresses, sorting", st->index, st->addresses);
    if (map_search_sort() < 0 && st->index > 0) {
        *err = "cannot write the name index";
        return -1;
    }
    map_search_init();
    return 0;
}

} // namespace

int imp_run(const char *input, const imp_options &opt, imp_stats *st, std::string *err) {
    imp_data d;
    d.opt = &opt;
    d.threads = cores();
    while ((2u << d.par_levels) <= d.threads)
        d.par_levels++;
    if (!open_spills(d, input, err) || read_input(d, input, err) < 0)
        return -1;
    flush_areas(&d);
    add_sea(&d);
    flush_areas(&d);
    std::stable_sort(d.pois.begin(), d.pois.end(), [](const imp_point &a, const imp_point &b) { return a.id < b.id; });
    progress(opt, "%ld areas clipped to the cells", d.areas);

    const long dropped = d.pieces_dropped;
    progress(opt, "%ld ways cut into %ld pieces", d.ways, d.pieces_kept);
    if (!check_sea_flood(d, err) || write_tiles(d, st, err) < 0)
        return -1;
    st->ways = d.ways;
    st->areas = d.areas - (d.sea_dropped ? d.sea_areas : 0);
    st->places = static_cast<long>(d.places.size());
    st->pois = static_cast<long>(d.pois.size());
    progress(opt, "%ld tile files written, building the name index", st->tiles);
    if (write_name_index(d, st, err) < 0)
        return -1;
    progress(opt, "done", 0);
    if (dropped)
        progress(opt, "%ld way pieces beyond the sub id range dropped", dropped);
    if (st->dropped)
        progress(opt, "%ld areas dropped from overfull cells", st->dropped);
    progress(opt, "%ld ways closed to cars, %ld for destination traffic only", st->closed, st->destination);
    progress(opt, "%ld barriers cut roads, %ld turn restrictions kept", st->barriers, st->turns);
    if (opt.progress && (st->bad_access || st->bad_maxspeed || st->bad_turns || st->via_way_turns))
        fprintf(stderr,
                "import: read as no information: %ld access values, %ld maxspeed values, %ld turn restrictions"
                " (%ld more with a via way left out)\n",
                st->bad_access, st->bad_maxspeed, st->bad_turns, st->via_way_turns);
    return 0;
}
