// From an OpenStreetMap file to tile files and the name index.
//
// Sections: reading (two passes: relations, then everything with node
// locations and assembled areas) - ways into pieces and their node links -
// places, POIs and the index - writing cell by cell through the map store.
#include "tools/import_map.h"

#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "map/map_object.h"
#include "search/search.h"

// libosmium's builders trip GCC's string overread analysis once inlined here
// (a false alarm on a user name that is always terminated).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include <osmium/area/assembler.hpp>
#include <osmium/area/multipolygon_manager.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/util/file.hpp>
#include <osmium/relations/manager_util.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

// In kilometres, so 15 m; build_pieces passes it to imp_simplify to choose which inner points of a
// main road get a mark.
constexpr float IMP_SHAPE_TOL_KM = 0.015f;  // shape points kept for the coarse drawing of main roads
constexpr int IMP_AREA_PIECES_MAX = 1024;   // pieces of one area in one cell (ids area * 1024 + k)
constexpr float IMP_SETTLEMENT_KM = 25.0f;  // a street's settlement lies at most this far away
constexpr int IMP_TEXT_MAX = 63;            // label texts of places and POIs, like way names
// Largest block built for one cell, so that its record stays well inside
// what the tile reader accepts.
constexpr long IMP_CELL_BYTES_MAX = MAP_LS_RECORDMAX * 3 / 4;
// Inputs up to this size are decoded once and held in memory; larger ones are
// read twice (relations, then everything) to keep the memory down.
constexpr size_t IMP_ONE_READ_MAX = 64u << 20;

// One run of a way between gaps, not necessarily the whole way: a way that loses nodes in the
// middle yields several entries with the same id. refs and pts run in parallel, so refs[i] is the
// node at pts[i]; build_pieces relies on this when it looks up junctions.
struct imp_way {
    int64_t id;
    uint8_t type, flags;
    std::string name, ref;
    // Borrowed from the classifier's rule, not owned.
    const char *word;
    std::vector<int64_t> refs;    // node ids of one run of known locations
    std::vector<map_pos> pts;
};

struct imp_point {  // a place or a POI
    // The node id, or the negated area id when the point was made from an area: way 10 has area id
    // 20 and gives -20, relation 10 gives -21.
    int64_t id;
    map_pos pos;
    uint8_t type;
    // Population of a place, 0 when unknown; stays 0 for POIs.
    int32_t num;
    std::string name, word;
};

struct imp_areaobj {
    int64_t id;
    uint8_t type;
    std::vector<imp_polygon> polys;
};

// An administrative area: the settlement that streets and POIs inside it belong to.
struct imp_admin {
    // A higher number is more local; add_admin admits 2 to 8.
    int level;
    std::string name;
    std::vector<imp_polygon> polys;
    float w, s, e, n; // bounding box
};

struct imp_data {
    const imp_options *opt;
    std::vector<imp_admin> admins;
    // Filled by relation_scan, which has to see the relations before data_scan sees the first way.
    std::unordered_set<int64_t> border_ways;  // members of administrative boundaries
    std::vector<imp_way> ways;
    std::vector<imp_point> places, pois;
    std::vector<imp_areaobj> areas;
    long nodes_read = 0, ways_read = 0;
};

// The edges of the box count as inside; without a box everything does.
bool inside(const imp_options &o, double lon, double lat) {
    return !o.bbox || (lon >= o.w && lon <= o.e && lat >= o.s && lat <= o.n);
}

// The tags of an object as a key/value array for the classifier.
struct tag_view {
    // Pointers into the tag list of the osmium object, so a tag_view must not outlive the buffer
    // that holds the object.
    std::vector<const char *> kv;
    // The result points into kv. A later push_back may move that array, so the tags have to be
    // fetched again after adding one.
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

// Reads the leading number and ignores the rest: "12 000" gives 12, "about 500" gives 0. Negative
// values become 0 and huge ones stop at INT32_MAX, so the cast cannot overflow.
int32_t population(const char *s) {
    if (!s)
        return 0;
    long long v = strtoll(s, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, 0, INT32_MAX));
}

// ---------------------------------------------------------------- reading

struct relation_scan : public osmium::handler::Handler {
    imp_data *d;
    // Collects the member ways of administrative boundaries up to level 8, the same upper limit as
    // in add_admin. The ways often carry no boundary tag themselves, which is why data_scan::way
    // looks them up by id.
    void relation(const osmium::Relation &r) {
        const char *b = r.tags()["boundary"];
        const char *lvl = r.tags()["admin_level"];
        if (!b || strcmp(b, "administrative") || !lvl || atoi(lvl) > 8)
            return;
        for (const osmium::RelationMember &m : r.members())
            if (m.type() == osmium::item_type::way)
                d->border_ways.insert(m.ref());
    }
};

// Classifies the tags and files the point under places or POIs; tags that match no rule leave no
// trace. Called for nodes and, with a negated id, for the centres of areas.
void add_point(imp_data *d, imp_kind kind, int64_t id, map_pos pos, const osmium::TagList &tl) {
    tag_view tv = tags_of(tl);
    const imp_rule *r = imp_classify(kind, tv.tags());
    if (!r)
        return;
    const char *name = tl["name"];
    imp_point pt{id, pos, r->type, 0, name ? imp_cut(name, IMP_TEXT_MAX) : std::string(), r->word};
    if (kind == IMP_PLACE) {
        // A place without a name has nothing to show or to search for.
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

// Sees the nodes and ways of the main read. It expects the node locations to be filled into the
// ways already, so it has to stand behind the location handler in osmium::apply.
struct data_scan : public osmium::handler::Handler {
    imp_data *d;
    void node(const osmium::Node &n) {
        d->nodes_read++;
        // Nodes without tags matter as geometry of ways, and their locations reach the ways
        // through the location handler, so nothing is kept of them here.
        if (n.tags().empty() || !n.location().valid())
            return;
        double lon = n.location().lon(), lat = n.location().lat();
        if (!inside(*d->opt, lon, lat))
            return;
        map_pos pos{static_cast<float>(lon), static_cast<float>(lat)};
        // A node with a place tag is tried as a place and not as a POI, even when no place rule
        // matches it.
        if (n.tags()["place"])
            add_point(d, IMP_PLACE, n.id(), pos, n.tags());
        else
            add_point(d, IMP_POI, n.id(), pos, n.tags());
    }
    // One way may give both an area and line runs: the area is filed first, then the tags are
    // classified a second time as a way. Points outside the box or without a location cut the
    // line, while the area is taken whole and trimmed by cell later in imp_run.
    void way(const osmium::Way &w) {
        d->ways_read++;
        // A closed way is an area when its tags say so; it needs no assembly.
        if (w.nodes().size() >= 4 && w.is_closed()) {
            std::vector<imp_polygon> polys(1);
            polys[0].outer = ring_points(w.nodes());
            add_area(d, 2 * w.id(), w.tags(), std::move(polys));
        }
        tag_view tv = tags_of(w.tags());
        // Gives a member of an administrative boundary the tags of one, so that the classifier can
        // draw it as a border. A border that runs along a road or railway keeps that kind instead.
        if (d->border_ways.count(w.id()) && !imp_tag(tv.tags(), "highway") && !imp_tag(tv.tags(), "railway")) {
            tv.kv.push_back("boundary");
            tv.kv.push_back("administrative");
        }
        // Taken only now because the two push_back calls above may have moved the array the tags
        // point into.
        imp_tags t = tv.tags();
        const char *area = imp_tag(t, "area");
        // Such a way is a surface, not a line; if it is closed, add_area has already had it.
        if (area && !strcmp(area, "yes"))
            return;
        const imp_rule *r = imp_classify(IMP_WAY, t);
        if (!r)
            return;
        bool reverse = false;
        uint8_t flags = imp_way_flags(r, t, &reverse);
        const char *name = imp_tag(t, "name");
        const char *ref = imp_tag(t, "ref");
        imp_way base{w.id(), r->type, flags, name ? imp_cut(name, MAP_W_NAMELEN - 1) : std::string(),
                     ref ? imp_cut(ref, MAP_W_NAMELEN - 1) : std::string(), r->word, {}, {}};
        // Nodes missing from the file (or outside the box) split the way into runs.
        std::vector<imp_way> runs;
        imp_way cur = base;
        // Ends the current run. With nodes A B x C D E and x missing, the runs are A B and C D E;
        // with A x B C the lone A is discarded, because a line needs two points. build_pieces and
        // write_index rely on a run having at least two.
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
            // Points and ids are added together to keep the two arrays in step.
            cur.pts.push_back(p);
            cur.refs.push_back(nr.ref());
        }
        flush();
        // Turns the way round as a whole: the order of the runs as well as the points in each.
        // Runs A B and C D E become E D C and B A, so the sub ids given out later still rise in
        // the direction of the way. The ids are reversed with the points to stay parallel.
        if (reverse) {
            std::reverse(runs.begin(), runs.end());
            for (auto &run : runs) {
                std::reverse(run.pts.begin(), run.pts.end());
                std::reverse(run.refs.begin(), run.refs.end());
            }
        }
        for (auto &run : runs)
            d->ways.push_back(std::move(run));
    }
};

// Points of a ring without the repeated last one: a closed triangle of four references gives three
// points. The users of the ring close it themselves, and the mean in add_area would count the
// corner twice. References without a location are skipped.
std::vector<map_pos> ring_points(const osmium::NodeRefList &ring) {
    std::vector<map_pos> p;
    for (const osmium::NodeRef &nr : ring)
        if (nr.location().valid())
            p.push_back(map_pos{static_cast<float>(nr.location().lon()), static_cast<float>(nr.location().lat())});
    if (p.size() > 1 && p.front().lon == p.back().lon && p.front().lat == p.back().lat)
        p.pop_back();
    return p;
}

// Keeps an administrative area for settlement_of. Without a name it could not label anything, and
// levels outside 2 to 8 are left out.
void add_admin(imp_data *d, const osmium::TagList &tags, std::vector<imp_polygon> polys) {
    const char *lvl = tags["admin_level"];
    const char *name = tags["name"];
    if (!lvl || !name)
        return;
    int level = atoi(lvl);
    if (level < 2 || level > 8)
        return;
    // The box starts inside out, so that the first point sets all four sides.
    imp_admin ad{level, imp_cut(name, IMP_TEXT_MAX), std::move(polys), 1e9f, 1e9f, -1e9f, -1e9f};
    // Outer rings are enough for the box, as holes lie within them.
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
    // Only the first polygon is checked; under three points it encloses nothing.
    if (polys.empty() || polys[0].outer.size() < 3)
        return;
    const char *bnd = tags["boundary"];
    // Administrative areas serve the settlement lookup alone and become neither a drawn area nor a
    // POI.
    if (bnd && !strcmp(bnd, "administrative")) {
        add_admin(d, tags, std::move(polys));
        return;
    }
    tag_view tv = tags_of(tags);
    const imp_rule *r = imp_classify(IMP_AREA, tv.tags());
    if ((tags["name"] || imp_classify(IMP_POI, tv.tags())) && !tags["place"]) {
        const auto &o = polys[0].outer;
        // The mean of the corners of the first outer ring, not the centre of gravity: corners
        // (0,0) (2,0) (2,2) (0,2) give (1,1), but one more point at (1,0) pulls the latitude down
        // to 0.8. The sums are doubles to keep precision over long rings.
        double sx = 0, sy = 0;
        for (auto q : o) {
            sx += q.lon;
            sy += q.lat;
        }
        map_pos c{static_cast<float>(sx / o.size()), static_cast<float>(sy / o.size())};
        // The negated id keeps this POI apart from one made of a node with the same number.
        if (inside(*d->opt, c.lon, c.lat))
            add_point(d, IMP_POI, -id, c, tags);
    }
    // Independent of the POI above: an area may give both, either one or neither. Its box test
    // comes later, piece by piece.
    if (r)
        d->areas.push_back(imp_areaobj{id, r->type, std::move(polys)});
}

// Takes the areas assembled from relations, with one polygon for each outer ring and that ring's
// own holes, and passes them on to the common path above.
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

struct imp_piece {
    int64_t id;
    uint16_t sid;
    // Points into imp_data::ways, which must not grow or move once the pieces exist.
    const imp_way *way;
    imp_piece_geom g;
    std::vector<map_waynode> n;
};

// One place where a shared node turns up: the index of the piece and the point number within it.
struct occurrence {
    int piece;
    int pnr;
};

// Cuts the runs into pieces and links them, in this order: count how often nodes are used, cut and
// number the pieces, join consecutive pieces, join pieces at shared nodes, mark shape points, sort
// the links. Links are stored as id, sub id and point number, so sub ids must be final before the
// first link is made.
void build_pieces(const imp_data &d, std::vector<imp_piece> *pieces, long *dropped) {
    // Counted by way id and not by run, as the runs of a split way share the id: if the first run
    // takes sub ids 0 and 1, the next starts at 2.
    std::unordered_map<int64_t, int> next_sid;
    // Nodes used more than once (by two ways, or twice by one) are junctions.
    std::unordered_map<int64_t, int> uses;
    for (const imp_way &w : d.ways)
        for (int64_t r : w.refs)
            uses[r]++;
    // For each junction node, the points at which pieces touch it.
    std::unordered_map<int64_t, std::vector<occurrence>> at;
    for (const imp_way &w : d.ways) {
        std::vector<imp_piece_geom> geo;
        imp_cut_way(w.pts, &geo);
        int &sid = next_sid[w.id];
        int first = static_cast<int>(pieces->size());
        for (auto &g : geo) {
            // The sub id has 16 bits. Without the stop, number 65536 would wrap to 0 and give a
            // second piece the identity of the way's first.
            if (sid > 65535) {
                (*dropped)++;
                break;
            }
            pieces->push_back(imp_piece{w.id, static_cast<uint16_t>(sid++), &w, std::move(g), {}});
        }
        int last = static_cast<int>(pieces->size());
        for (int k = first; k < last; k++) {
            imp_piece &pc = (*pieces)[static_cast<size_t>(k)];
            for (size_t j = 0; j < pc.g.src.size(); j++) {
                // src leads from a point of the piece back to its index in the run. A negative
                // value has no node of the way behind it, so it cannot be a junction.
                int s = pc.g.src[j];
                if (s >= 0 && uses[w.refs[static_cast<size_t>(s)]] > 1)
                    at[w.refs[static_cast<size_t>(s)]].push_back(occurrence{k, static_cast<int>(j)});
            }
        }
        // Consecutive pieces lead to each other across the cell border.
        for (int k = first; k + 1 < last; k++) {
            imp_piece &a = (*pieces)[static_cast<size_t>(k)];
            imp_piece &b = (*pieces)[static_cast<size_t>(k + 1)];
            // The link forward sits on the last point of a and names point 0 of b; the link back
            // sits on point 0 of b and names point la of a.
            int la = static_cast<int>(a.g.p.size()) - 1;
            a.n.push_back(map_waynode{la, b.g.p[0], b.id, b.sid, 0});
            map_pos back = a.g.p[static_cast<size_t>(la)];
            map_ipos bc = map_pos2ipos(back);
            // The position in the link back should lie in a's own cell. If the last of five points
            // (la = 4) already falls into the neighbouring cell, the position of point 3 is stored
            // instead, while the point number stays 4.
            if (bc.x != a.g.cell.x || bc.y != a.g.cell.y)
                back = a.g.p[static_cast<size_t>(la - 1)];
            b.n.push_back(map_waynode{0, back, a.id, a.sid, la});
        }
    }
    for (auto &[ref, occ] : at) {
        // Runs over ordered pairs, so both sides get a link to the other: three pieces meeting at
        // a node make 3 * 2 = 6 links. A piece that crosses itself gets none to itself here.
        for (const occurrence &a : occ)
            for (const occurrence &b : occ) {
                if (a.piece == b.piece)
                    continue;
                imp_piece &pa = (*pieces)[static_cast<size_t>(a.piece)];
                const imp_piece &pb = (*pieces)[static_cast<size_t>(b.piece)];
                pa.n.push_back(map_waynode{a.pnr, pa.g.p[static_cast<size_t>(a.pnr)], pb.id, pb.sid, b.pnr});
            }
    }
    // Main roads keep their shape at the scales that draw them through their
    // nodes only: marked points that lead to the way itself.
    for (imp_piece &pc : *pieces) {
        // Types 0 and 1 are the main roads meant here; with fewer than three points there is no
        // inner point to mark.
        if (pc.way->type > 1 || pc.g.p.size() < 3)
            continue;
        std::vector<int> keep = imp_simplify(pc.g.p, IMP_SHAPE_TOL_KM);
        // Points that carry a link already are nodes, so a second mark would add nothing. The two
        // ends are left out by the test on j.
        std::set<int> have;
        for (auto &n : pc.n)
            have.insert(n.pnr);
        for (int j : keep)
            if (j > 0 && j + 1 < static_cast<int>(pc.g.p.size()) && !have.count(j))
                pc.n.push_back(map_waynode{j, pc.g.p[static_cast<size_t>(j)], pc.id, pc.sid, j});
    }
    // Leaves the links in order of point number; those at the same point stay in the order they
    // were added.
    for (imp_piece &pc : *pieces)
        std::stable_sort(pc.n.begin(), pc.n.end(), [](const map_waynode &x, const map_waynode &y) { return x.pnr < y.pnr; });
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
    // The cheap box test spares most positions the walk round the rings.
    if (p.lon < a.w || p.lon > a.e || p.lat < a.s || p.lat > a.n)
        return false;
    for (const imp_polygon &pg : a.polys) {
        if (pg.outer.size() < 3 || !in_ring(pg.outer, p))
            continue;
        // A hole rules out its own polygon only; another polygon of the area may still contain the
        // point.
        bool hole = false;
        for (auto &h : pg.inner)
            if (h.size() >= 3 && in_ring(h, p))
                hole = true;
        if (!hole)
            return true;
    }
    return false;
}

// The settlement of a position: the most local administrative area around
// it, else the nearest city, town, village or hamlet; empty when none.
std::string settlement_of(const imp_data &d, map_pos p) {
    const imp_admin *best = nullptr;
    // The level is compared first, so the costly ring test runs just for areas that could win.
    // Between equal levels the first one found stays. Whatever area is found decides, even one of
    // level 2, before the places are looked at.
    for (const imp_admin &a : d.admins)
        if ((!best || a.level > best->level) && in_admin(a, p))
            best = &a;
    if (best)
        return best->name;
    const imp_point *near = nullptr;
    // Starts at the limit and shrinks with each closer place, so a settlement exactly 25 km away
    // no longer counts.
    float bd = IMP_SETTLEMENT_KM;
    for (const imp_point &pl : d.places) {
        if (!imp_is_settlement(pl.type))
            continue;
        float dist = map_getdistance(p, pl.pos);
        if (dist < bd) {
            bd = dist;
            near = &pl;
        }
    }
    return near ? near->name : std::string();
}

std::string info_text(const std::string &word, const std::string &settlement) {
    if (settlement.empty())
        return word;
    return word + ", " + settlement;
}

// Adds places, streets and named POIs to the search and returns the sum of what map_search_add
// reports. It calls settlement_of for nearly every entry, and that walks through all admins and
// possibly all places, so the time grows with both.
long write_index(const imp_data &d) {
    long n = 0;
    for (const imp_point &pl : d.places) {
        // Types 0 to 2 are listed with their word alone; the lesser places also name the
        // settlement around them.
        std::string s = pl.type <= 2 ? std::string() : settlement_of(d, pl.pos);
        n += map_search_add(info_text(pl.word, s).c_str(), pl.name.c_str(), pl.id, pl.pos.lon, pl.pos.lat);
    }
    // One entry per street name and settlement, at the middle of its first way.
    std::set<std::pair<std::string, std::string>> streets;
    for (const imp_way &w : d.ways) {
        // Unnamed ways and the types 5, 6 and 7 stay on the map but out of the index.
        if (w.name.empty() || w.type == 5 || w.type == 6 || w.type == 7)
            continue;
        // The middle by count of points, not by length: index 2 of five points, index 1 of two.
        map_pos mid = w.pts[w.pts.size() / 2];
        std::string s = settlement_of(d, mid);
        // Many ways make up one street; the first to bring a pair of name and settlement gets the
        // entry, and the same name in another settlement gets its own.
        if (!streets.insert({w.name, s}).second)
            continue;
        n += map_search_add(info_text(w.word, s).c_str(), w.name.c_str(), w.id, mid.lon, mid.lat);
    }
    for (const imp_point &pt : d.pois) {
        // POIs kept for their mark alone cannot be searched by name.
        if (pt.name.empty())
            continue;
        n += map_search_add(info_text(pt.word, settlement_of(d, pt.pos)).c_str(), pt.name.c_str(), pt.id, pt.pos.lon,
                            pt.pos.lat);
    }
    return n;
}

// ---------------------------------------------------------------- writing

struct out_item {
    map_ipos cell;
    imp_kind kind;
    int index;
};

// Sorts by tile, then cell, then kind, so that the blocks of a tile are built one after another
// and the items of a cell lie side by side. With a factor of 10, cells (9,0), (0,12) and (10,0)
// belong to tiles (0,0), (0,1) and (1,0) and come in that order, while sorting by x alone would
// tear the first tile apart.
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

// Times count from the first call that prints. Both numbers are handed to fprintf whatever the
// format holds; surplus arguments are ignored.
void progress(const imp_options &o, const char *fmt, long a, long b = 0) {
    if (!o.progress)
        return;
    static auto t0 = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    fprintf(stderr, "import: %6.0f ms: ", ms);
    fprintf(stderr, fmt, a, b);
    fputc('\n', stderr);
}

} // namespace

// Reads the input into imp_data, cuts and clips it to cells, sorts the results by cell, writes a
// block per cell and then builds the name index. Returns 0, or -1 with a message in err; by then
// some files may be written, which is why run_import works in a build directory and sets datapath
// to it before the call.
int imp_run(const char *input, const imp_options &opt, imp_stats *st, std::string *err) {
    imp_data d;
    d.opt = &opt;
    using index_type = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
    try {
        osmium::io::File file{input};
        if (file.format() == osmium::io::file_format::unknown) {
            *err = std::string("unknown input format: ") + input;
            return -1;
        }
        osmium::area::Assembler::config_type acfg;
        acfg.create_empty_areas = false;
        acfg.create_way_polygons = false; // closed ways are taken as they come (data_scan::way)
        // Default no: a relation is assembled only if it has at least one of these keys.
        osmium::TagsFilter filter{false};
        for (const char *k : {"building", "landuse", "natural", "leisure", "amenity", "waterway", "highway", "boundary"})
            filter.add_rule(true, k);
        osmium::area::MultipolygonManager<osmium::area::Assembler> mp{acfg, filter};
        relation_scan rs;
        rs.d = &d;
        index_type index;
        osmium::handler::NodeLocationsForWays<index_type> locations{index};
        // Without this a way whose node is not in the file would throw and end the import. With it
        // the reference keeps an invalid location, at which data_scan::way splits the way.
        locations.ignore_errors();
        data_scan ds;
        ds.d = &d;
        auto areas = [&d](osmium::memory::Buffer &&buffer) {
            for (const osmium::Area &a : buffer.select<osmium::Area>())
                add_area(&d, a);
        };
        progress(opt, "reading", 0);
        if (file.filename().empty() || osmium::util::file_size(file.filename()) > IMP_ONE_READ_MAX) {
            // Large inputs are read twice: the relations first, then everything.
            osmium::io::Reader r1{file, osmium::osm_entity_bits::relation};
            // Both handlers need the relations before the first way: mp to know which member ways
            // to wait for, rs to gather the border ways.
            osmium::apply(r1, mp, rs);
            r1.close();
            // Has to come between the relations and the members, since it readies the member lists
            // for lookup.
            mp.prepare_for_lookup();
            osmium::io::Reader r2{file};
            // The order of the handlers counts: locations fills the coordinates into a way before
            // ds and the area assembly look at it.
            osmium::apply(r2, locations, ds, mp.handler(areas));
            r2.close();
        } else {
            // Small ones are decoded once and kept: the relations go through
            // the area assembly first, then everything in file order.
            std::vector<osmium::memory::Buffer> buffers;
            osmium::io::Reader r{file};
            // At the end of the file read returns an invalid buffer, which ends the loop.
            while (osmium::memory::Buffer b = r.read())
                buffers.push_back(std::move(b));
            r.close();
            for (auto &b : buffers)
                for (const osmium::Relation &rel : b.select<osmium::Relation>()) {
                    mp.relation(rel);
                    rs.relation(rel);
                }
            mp.prepare_for_lookup();
            auto &second = mp.handler(areas);
            for (auto &b : buffers)
                osmium::apply(b, locations, ds, second);
            // Hands over areas that may still wait in the manager's buffer, so that add_area sees
            // them before the results are used.
            second.flush();
        }
        progress(opt, "%ld nodes, %ld ways read", d.nodes_read, d.ways_read);
    } catch (const std::exception &e) {
        *err = std::string(input) + ": " + e.what();
        return -1;
    }

    // From here on neither d.ways nor pieces may change in size: pieces point into the ways, and
    // the records built below point into the pieces.
    std::vector<imp_piece> pieces;
    long dropped = 0;
    build_pieces(d, &pieces, &dropped);
    progress(opt, "%ld ways cut into %ld pieces", static_cast<long>(d.ways.size()), static_cast<long>(pieces.size()));
    // Areas are clipped independently of each other, on all cores.
    std::vector<std::vector<imp_area_piece>> area_pieces(d.areas.size());
    {
        // The threads draw area numbers from one counter, so each area is done once, and each
        // result goes to its own element of area_pieces. That vector has its full size beforehand,
        // so no lock is needed.
        std::atomic<size_t> next{0};
        auto work = [&]() {
            for (size_t i; (i = next++) < d.areas.size();)
                imp_clip_area(d.areas[i].polys, &area_pieces[i]);
        };
        // hardware_concurrency may return 0 for unknown; the clamp makes that 1. This thread works
        // too, hence the pool holds n - 1.
        unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < n; t++)
            pool.emplace_back(work);
        work();
        for (auto &t : pool)
            t.join();
    }
    progress(opt, "%ld areas clipped to the cells", static_cast<long>(d.areas.size()));

    std::vector<out_item> items;
    for (size_t i = 0; i < pieces.size(); i++)
        items.push_back(out_item{pieces[i].g.cell, IMP_WAY, static_cast<int>(i)});
    map_ipos blo{0, 0}, bhi{MAP_IGEO_MAX, MAP_IGEO_MAX};
    if (opt.bbox) {
        blo = map_pos2ipos(map_pos{static_cast<float>(opt.w), static_cast<float>(opt.s)});
        bhi = map_pos2ipos(map_pos{static_cast<float>(opt.e), static_cast<float>(opt.n)});
        // The cells wrap at 180 degrees east: an east edge there is the grid's last column.
        if (opt.e >= 180)
            bhi.x = MAP_IGEO_MAX - 1;
    }
    // Area pieces are numbered within their cell: (area id, cell) stays unique.
    std::vector<std::pair<int, int>> area_ref; // area, piece
    // Parallel to area_ref: the item's index finds the piece in one and its id in the other.
    std::vector<int64_t> area_id;
    for (size_t i = 0; i < d.areas.size(); i++) {
        // Starts afresh for each area, because the area's id is part of the number already.
        std::map<std::pair<int, int>, int> per_cell;
        for (size_t k = 0; k < area_pieces[i].size(); k++) {
            const imp_area_piece &pc = area_pieces[i][k];
            if (pc.cell.x < blo.x || pc.cell.x > bhi.x || pc.cell.y < blo.y || pc.cell.y > bhi.y)
                continue;
            int &cnt = per_cell[{pc.cell.x, pc.cell.y}];
            // The limit keeps ids distinct. For area 21 the third piece in a cell gets 21 * 1024 +
            // 2 = 21506; a number 1024 would give 22528, the first id of area 22. Pieces past the
            // limit are left out.
            if (cnt >= IMP_AREA_PIECES_MAX)
                continue;
            items.push_back(out_item{pc.cell, IMP_AREA, static_cast<int>(area_ref.size())});
            area_ref.push_back({static_cast<int>(i), static_cast<int>(k)});
            area_id.push_back(d.areas[i].id * IMP_AREA_PIECES_MAX + cnt++);
        }
    }
    for (size_t i = 0; i < d.places.size(); i++)
        items.push_back(out_item{map_pos2ipos(d.places[i].pos), IMP_PLACE, static_cast<int>(i)});
    for (size_t i = 0; i < d.pois.size(); i++)
        items.push_back(out_item{map_pos2ipos(d.pois[i].pos), IMP_POI, static_cast<int>(i)});
    // The loops below find a cell's items by walking on while the cell stays the same, which works
    // only on sorted items.
    std::stable_sort(items.begin(), items.end(), cell_order);
    progress(opt, "writing %ld objects", static_cast<long>(items.size()));

    // Each cell's block is built in one pass: every key is unique within its
    // cell here, so the records are copied and chained directly (the add
    // operations would search the whole list for a record to replace, once
    // per record). The cache writes each block to its tile file as it leaves,
    // and map_save_all writes the rest.
    map_init();
    // The record buffer grows to exactly what each record needs; grown once
    // to the largest block here, the saves do not copy it again and again.
    // A block holds more than its record (pointers, fixed-size names).
    {
        long largest = 0, cur = 0;
        for (size_t i = 0; i < items.size(); i++) {
            // A new cell begins, so the running sum starts over.
            if (i > 0 && (items[i].cell.x != items[i - 1].cell.x || items[i].cell.y != items[i - 1].cell.y))
                cur = 0;
            const out_item &it = items[i];
            long sz = 0;
            if (it.kind == IMP_WAY) {
                const imp_piece &pc = pieces[static_cast<size_t>(it.index)];
                // An estimate: a piece with 10 points and 2 links counts 160 + 80 + 52 = 292
                // bytes.
                sz = 160 + 8 * static_cast<long>(pc.g.p.size()) + 26 * static_cast<long>(pc.n.size());
            } else if (it.kind == IMP_AREA) {
                auto [ai, k] = area_ref[static_cast<size_t>(it.index)];
                sz = 16 + 8 * static_cast<long>(area_pieces[static_cast<size_t>(ai)][static_cast<size_t>(k)].p.size());
            } else {
                sz = 256;
            }
            cur += sz;
            largest = std::max(largest, cur);
        }
        map_ls_hashdatacheck(static_cast<int>(std::min<long>(largest, MAP_LS_RECORDMAX)));
    }
    std::set<std::pair<int, int>> tiles;
    // Sized once for all pieces. The records only borrow points and links from pieces;
    // map_way_copy puts them into the block.
    std::vector<map_way> wrec(pieces.size());
    for (size_t b = 0; b < items.size();) {
        // Items b up to but not including e share one cell and become one block.
        size_t e = b;
        while (e < items.size() && items[e].cell.x == items[b].cell.x && items[e].cell.y == items[b].cell.y)
            e++;
        map_ipos cell = items[b].cell;
        tiles.insert({cell.x / MAP_LSHASHFACTOR, cell.y / MAP_LSHASHFACTOR});
        std::vector<map_area> arec;
        std::vector<map_place> prec;
        std::vector<map_poi> orec;
        arec.reserve(e - b);
        prec.reserve(e - b);
        orec.reserve(e - b);
        // Counts the block's bytes, with MAP_HASH_ALIGN extra per record as the most that aligning
        // it can cost. If this sum fell short, the copies below would run past the block.
        long size = 0;
        for (size_t i = b; i < e; i++) {
            const out_item &it = items[i];
            switch (it.kind) {
            case IMP_WAY: {
                imp_piece &pc = pieces[static_cast<size_t>(it.index)];
                map_way &w = wrec[static_cast<size_t>(it.index)];
                w = map_way{};
                w.id = pc.id;
                w.sid = pc.sid;
                w.type = pc.way->type;
                w.flags = pc.way->flags;
                snprintf(w.name, sizeof w.name, "%s", pc.way->name.c_str());
                snprintf(w.ref, sizeof w.ref, "%s", pc.way->ref.c_str());
                w.p = pc.g.p.data();
                w.p_cnt = static_cast<int32_t>(pc.g.p.size());
                w.n = pc.n.data();
                w.n_cnt = static_cast<int32_t>(pc.n.size());
                size += map_way_getsize(&w) + MAP_HASH_ALIGN;
                break;
            }
            case IMP_AREA: {
                auto [ai, k] = area_ref[static_cast<size_t>(it.index)];
                imp_area_piece &pc = area_pieces[static_cast<size_t>(ai)][static_cast<size_t>(k)];
                map_area a{};
                a.id = area_id[static_cast<size_t>(it.index)];
                a.type = d.areas[static_cast<size_t>(ai)].type;
                a.p = pc.p.data();
                a.p_cnt = static_cast<int32_t>(pc.p.size());
                arec.push_back(a);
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
                prec.push_back(p);
                size += map_place_getsize(&p) + MAP_HASH_ALIGN;
                break;
            }
            case IMP_POI: {
                const imp_point &pt = d.pois[static_cast<size_t>(it.index)];
                map_poi p{};
                p.pos = pt.pos;
                p.id = pt.id;
                p.type = pt.type;
                // An unnamed POI shows its kind in place of a name.
                p.text[0] = pt.name.empty() ? pt.word.c_str() : pt.name.c_str();
                p.text[1] = pt.word.c_str();
                orec.push_back(p);
                size += map_poi_getsize(&p) + MAP_HASH_ALIGN;
                break;
            }
            }
        }
        // A record the map would refuse to read back: buildings give way first.
        if (size > IMP_CELL_BYTES_MAX) {
            auto keep = std::remove_if(arec.begin(), arec.end(), [](const map_area &a) { return a.type == 8; });
            for (auto it = keep; it != arec.end(); ++it)
                size -= map_area_getsize(&*it) + MAP_HASH_ALIGN;
            st->dropped += static_cast<long>(arec.end() - keep);
            arec.erase(keep, arec.end());
        }
        // If that was not enough, the cell loses its remaining areas. Ways, places and POIs stay
        // in any case, as routing and search depend on them.
        if (size > IMP_CELL_BYTES_MAX) {
            for (auto &a : arec)
                size -= map_area_getsize(&a) + MAP_HASH_ALIGN;
            st->dropped += static_cast<long>(arec.size());
            arec.clear();
        }
        map_hash *mh = map_hash_alloc(static_cast<int>(size) + MAP_HASH_ALIGN);
        mh->pos = cell;
        // Each of these points at the slot that takes the next record, first the list head and
        // then the next field of the last record. Appending so needs no walk and keeps the sorted
        // order.
        map_way **wl = &mh->ways;
        map_area **al = &mh->areas;
        map_place **pl = &mh->places;
        map_poi **ol = &mh->pois;
        for (size_t i = b; i < e; i++) {
            if (items[i].kind != IMP_WAY)
                continue;
            map_way &w = wrec[static_cast<size_t>(items[i].index)];
            auto *dst = reinterpret_cast<map_way *>(map_hash_getfree_aligned(mh, MAP_HASH_ALIGN));
            map_way_copy(dst, &w);
            dst->next = nullptr;
            // Marks the bytes as used after the copy; otherwise the next record would be given the
            // same place.
            mh->free += map_way_getsize(&w);
            *wl = dst;
            wl = &dst->next;
            mh->wayscnt++;
            st->pieces++;
            st->nodes += w.n_cnt;
        }
        for (auto &a : arec) {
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
        for (auto &p : prec) {
            auto *dst = reinterpret_cast<map_place *>(map_hash_getfree_aligned(mh, MAP_HASH_ALIGN));
            map_place_copy(dst, &p);
            dst->next = nullptr;
            mh->free += map_place_getsize(&p);
            *pl = dst;
            pl = &dst->next;
            mh->placescnt++;
        }
        for (auto &p : orec) {
            auto *dst = reinterpret_cast<map_poi *>(map_hash_getfree_aligned(mh, MAP_HASH_ALIGN));
            map_poi_copy(dst, &p);
            dst->next = nullptr;
            mh->free += map_poi_getsize(&p);
            *ol = dst;
            ol = &dst->next;
            mh->poiscnt++;
        }
        // Set before the block goes to the cache, which writes blocks as they leave it.
        mh->status |= MAP_HASH_S_CHANGED;
        map_hash_add(mh);
        b = e;
    }
    map_save_all();
    map_clear();
    // Blocks are written at moments this loop does not see, so failures are counted by the store
    // and checked once, after the last block is out.
    if (map_ls_failure_count() > 0) {
        *err = std::string("cannot write ") + map_ls_failure_text();
        return -1;
    }
    // Counts runs, so a way split in two by a gap counts twice.
    st->ways = static_cast<long>(d.ways.size());
    st->areas = static_cast<long>(d.areas.size());
    st->places = static_cast<long>(d.places.size());
    st->pois = static_cast<long>(d.pois.size());
    st->tiles = static_cast<long>(tiles.size());
    progress(opt, "%ld tile files written, building the name index", st->tiles);
    map_search_init();
    st->index = write_index(d);
    progress(opt, "%ld index entries, sorting", st->index);
    // With no entries at all a failed sort is no error: a map without names is still a map.
    if (map_search_sort() < 0 && st->index > 0) {
        *err = "cannot write the name index";
        return -1;
    }
    map_search_init();
    progress(opt, "done", 0);
    if (dropped)
        progress(opt, "%ld way pieces beyond the sub id range dropped", dropped);
    if (st->dropped)
        progress(opt, "%ld areas dropped from overfull cells", st->dropped);
    return 0;
}
