// Fitting ways and areas to the cell grid: ways are cut where they cross a
// cell border, areas are clipped to every cell they cover, and every object's
// first point is brought into the cell it is stored in. Cells are always those
// of map_pos2ipos, with its float roundings, so that the map finds what was
// written where it looks for it.
#include "import/import_map.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace bg = boost::geometry;

namespace {

bool same_cell(map_ipos a, map_ipos b) {
    return a.x == b.x && a.y == b.y;
}
map_ipos cell_of(map_pos p) {
    return map_pos2ipos(p);
}
double cell_edge(int i) {
    return i / static_cast<double>(MAP_HASH_DEGFACTOR) - 180.0;
}

map_pos lerp(map_pos a, map_pos b, double t) {
    return map_pos{static_cast<float>(a.lon + (static_cast<double>(b.lon) - a.lon) * t),
                   static_cast<float>(a.lat + (static_cast<double>(b.lat) - a.lat) * t)};
}

// Where the segment a-b leaves the rectangle of cell c, as a fraction of a-b.
double exit_t(map_pos a, map_pos b, map_ipos c) {
    double t = 1.0;
    double dx = static_cast<double>(b.lon) - a.lon, dy = static_cast<double>(b.lat) - a.lat;
    if (dx > 0)
        t = std::min(t, (cell_edge(c.x + 1) - a.lon) / dx);
    else if (dx < 0)
        t = std::min(t, (cell_edge(c.x) - a.lon) / dx);
    if (dy > 0)
        t = std::min(t, (cell_edge(c.y + 1) - a.lat) / dy);
    else if (dy < 0)
        t = std::min(t, (cell_edge(c.y) - a.lat) / dy);
    return std::clamp(t, 0.0, 1.0);
}

} // namespace

bool imp_into_cell(map_pos *p, map_ipos c) {
    for (int i = 0; i < 64 && !same_cell(cell_of(*p), c); i++) {
        map_ipos now = cell_of(*p);
        if (now.x < c.x)
            p->lon = std::nextafter(p->lon, std::numeric_limits<float>::infinity());
        else if (now.x > c.x)
            p->lon = std::nextafter(p->lon, -std::numeric_limits<float>::infinity());
        if (now.y < c.y)
            p->lat = std::nextafter(p->lat, std::numeric_limits<float>::infinity());
        else if (now.y > c.y)
            p->lat = std::nextafter(p->lat, -std::numeric_limits<float>::infinity());
    }
    return same_cell(cell_of(*p), c);
}

void imp_cut_way(const std::vector<map_pos> &pts, std::vector<imp_piece_geom> *out) {
    if (pts.size() < 2)
        return;
    imp_piece_geom cur;
    cur.cell = cell_of(pts[0]);
    cur.p.push_back(pts[0]);
    cur.src.push_back(0);
    map_pos prev = pts[0];
    for (size_t i = 1; i < pts.size(); i++) {
        map_pos q = pts[i];
        for (int guard = 0; !same_cell(cell_of(q), cur.cell) && guard < 100000; guard++) {
            double t = exit_t(prev, q, cur.cell);
            cur.p.push_back(lerp(prev, q, t));
            cur.src.push_back(-1);
            out->push_back(std::move(cur));
            // The next piece starts just past the border, in the next cell.
            map_ipos from = out->back().cell;
            map_pos y = q;
            for (double step = 1e-9; step < 1.0; step *= 2) {
                map_pos c = lerp(prev, q, std::min(1.0, t + step));
                if (!same_cell(cell_of(c), from)) {
                    y = c;
                    break;
                }
            }
            cur = imp_piece_geom{};
            cur.cell = cell_of(y);
            cur.p.push_back(y);
            cur.src.push_back(-1);
            prev = y;
        }
        cur.p.push_back(q);
        cur.src.push_back(static_cast<int>(i));
        prev = q;
    }
    if (cur.p.size() >= 2)
        out->push_back(std::move(cur));
}

std::vector<int> imp_simplify(const std::vector<map_pos> &pts, float tol_km) {
    std::vector<int> keep;
    int n = static_cast<int>(pts.size());
    if (n == 0)
        return keep;
    std::vector<char> mark(static_cast<size_t>(n), 0);
    mark[0] = mark[static_cast<size_t>(n - 1)] = 1;
    float lat0 = pts[0].lat;
    auto km = [&](map_pos p) {
        return std::pair<double, double>(map_lon2km(p.lon - pts[0].lon, lat0), map_lat2km(p.lat - pts[0].lat));
    };
    std::vector<std::pair<int, int>> stack{
        {0, n - 1}
    };
    while (!stack.empty()) {
        auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a < 2)
            continue;
        auto [ax, ay] = km(pts[static_cast<size_t>(a)]);
        auto [bx, by] = km(pts[static_cast<size_t>(b)]);
        double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
        double best = -1;
        int bi = -1;
        for (int i = a + 1; i < b; i++) {
            auto [px, py] = km(pts[static_cast<size_t>(i)]);
            double d = len > 0 ? std::fabs((px - ax) * dy - (py - ay) * dx) / len : std::hypot(px - ax, py - ay);
            if (d > best) {
                best = d;
                bi = i;
            }
        }
        if (best > tol_km) {
            mark[static_cast<size_t>(bi)] = 1;
            stack.push_back({a, bi});
            stack.push_back({bi, b});
        }
    }
    for (int i = 0; i < n; i++)
        if (mark[static_cast<size_t>(i)])
            keep.push_back(i);
    return keep;
}

namespace {

using bpoint = bg::model::d2::point_xy<double>;
using bpoly = bg::model::polygon<bpoint>;
using bmpoly = bg::model::multi_polygon<bpoly>;
using bbox = bg::model::box<bpoint>;

// One point list for an even-odd fill: each hole is entered from its nearest
// outer vertex and left back to it, so the two bridge edges cancel out.
std::vector<map_pos> join_rings(const std::vector<map_pos> &outer, const std::vector<std::vector<map_pos>> &inner) {
    std::vector<std::vector<int>> at(outer.size());
    for (size_t h = 0; h < inner.size(); h++) {
        if (inner[h].empty())
            continue;
        size_t best = 0;
        double bd = 1e300;
        for (size_t i = 0; i < outer.size(); i++) {
            double dx = outer[i].lon - inner[h][0].lon, dy = outer[i].lat - inner[h][0].lat;
            if (dx * dx + dy * dy < bd) {
                bd = dx * dx + dy * dy;
                best = i;
            }
        }
        at[best].push_back(static_cast<int>(h));
    }
    std::vector<map_pos> p;
    for (size_t i = 0; i < outer.size(); i++) {
        p.push_back(outer[i]);
        for (int h : at[i]) {
            for (auto q : inner[static_cast<size_t>(h)])
                p.push_back(q);
            p.push_back(inner[static_cast<size_t>(h)][0]);
            p.push_back(outer[i]);
        }
    }
    return p;
}

// Turns the point list so that it starts on a point of cell c (the list is a
// closed cycle, so this changes nothing drawn); false when no point can be.
bool start_in_cell(std::vector<map_pos> *p, map_ipos c) {
    for (size_t i = 0; i < p->size(); i++)
        if (same_cell(cell_of((*p)[i]), c)) {
            std::rotate(p->begin(), p->begin() + static_cast<long>(i), p->end());
            return true;
        }
    // Every point lies on the north or east border (which belongs to the
    // neighbour): move one a few float steps inside.
    for (auto &q : *p) {
        map_pos t = q;
        if (imp_into_cell(&t, c)) {
            q = t;
            return start_in_cell(p, c);
        }
    }
    return false;
}

void ring_from(const std::vector<map_pos> &r, bg::model::ring<bpoint> *out) {
    for (auto q : r)
        out->push_back(bpoint(q.lon, q.lat));
    if (!r.empty())
        out->push_back(bpoint(r[0].lon, r[0].lat));
}

std::vector<map_pos> ring_to(const bg::model::ring<bpoint> &r) {
    std::vector<map_pos> p;
    for (size_t i = 0; i + 1 < r.size(); i++) // without the closing point
        p.push_back(map_pos{static_cast<float>(r[i].x()), static_cast<float>(r[i].y())});
    return p;
}

bbox cells_box(int x0, int x1, int y0, int y1) {
    return bbox(bpoint(cell_edge(x0), cell_edge(y0)), bpoint(cell_edge(x1 + 1), cell_edge(y1 + 1)));
}

// Halves the cell range (the longer side first) and clips to each half, so
// that every point passes through about log2(cells) clips instead of one
// clip per cell.
// The two halves of the first `par` levels are clipped on threads of their
// own; their pieces are joined in the same order as without.
void clip_rec(const bmpoly &mp, int x0, int x1, int y0, int y1, std::vector<imp_area_piece> *out, int par) {
    if (x0 == x1 && y0 == y1) {
        for (const bpoly &r : mp) {
            std::vector<map_pos> outer = ring_to(r.outer());
            if (outer.size() < 3)
                continue;
            std::vector<std::vector<map_pos>> holes;
            for (auto &h : r.inners())
                holes.push_back(ring_to(h));
            imp_area_piece pc;
            pc.p = join_rings(outer, holes);
            pc.cell = map_ipos{x0, y0};
            if (start_in_cell(&pc.p, pc.cell))
                out->push_back(std::move(pc));
        }
        return;
    }
    int ax1 = x1, by0 = y0, bx0 = x0, ay1 = y1;
    if (x1 - x0 >= y1 - y0) {
        ax1 = (x0 + x1) / 2;
        bx0 = ax1 + 1;
    } else {
        ay1 = (y0 + y1) / 2;
        by0 = ay1 + 1;
    }
    const int part[2][4] = {
        {x0,  ax1, y0,  ay1},
        {bx0, x1,  by0, y1 }
    };
    auto half = [&](const int *pt, std::vector<imp_area_piece> *to, int deeper) {
        bmpoly res;
        try {
            bg::intersection(mp, cells_box(pt[0], pt[1], pt[2], pt[3]), res);
        } catch (const std::exception &) {
            return; // an invalid ring: this part goes without it
        }
        if (!res.empty())
            clip_rec(res, pt[0], pt[1], pt[2], pt[3], to, deeper);
    };
    if (par > 0) {
        std::vector<imp_area_piece> first;
        std::thread t(half, part[0], &first, par - 1);
        std::vector<imp_area_piece> second;
        half(part[1], &second, par - 1);
        t.join();
        out->insert(out->end(), std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
        out->insert(out->end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
        return;
    }
    for (auto &pt : part)
        half(pt, out, 0);
}

} // namespace

void imp_clip_area(const std::vector<imp_polygon> &polys, std::vector<imp_area_piece> *out, long cells_max,
                   int par_levels) {
    for (const imp_polygon &pg : polys) {
        if (pg.outer.size() < 3)
            continue;
        float w = pg.outer[0].lon, e = w, s = pg.outer[0].lat, n = s;
        for (auto q : pg.outer) {
            w = std::min(w, q.lon);
            e = std::max(e, q.lon);
            s = std::min(s, q.lat);
            n = std::max(n, q.lat);
        }
        map_ipos lo = cell_of(map_pos{w, s}), hi = cell_of(map_pos{e, n});
        long cells = static_cast<long>(hi.x - lo.x + 1) * (hi.y - lo.y + 1);
        if (cells == 1 || cells > cells_max) {
            imp_area_piece pc;
            pc.p = join_rings(pg.outer, pg.inner);
            pc.cell = cell_of(pc.p[0]);
            out->push_back(std::move(pc));
            continue;
        }
        bpoly poly;
        ring_from(pg.outer, &poly.outer());
        for (auto &h : pg.inner) {
            if (h.size() < 3)
                continue;
            poly.inners().emplace_back();
            ring_from(h, &poly.inners().back());
        }
        bg::correct(poly);
        bmpoly all;
        all.push_back(std::move(poly));
        clip_rec(all, lo.x, hi.x, lo.y, hi.y, out, cells >= 1024 ? par_levels : 0);
    }
}

void imp_pad_border_points(imp_area_piece *pc) {
    // The coarse scales draw a large area through every second or fourth
    // point only (and always through its first and last); points on the
    // cell's border are moved to such places by repeating the point before
    // them, so that the pieces of neighbouring cells still meet.
    constexpr size_t step = 4;
    if (pc->p.size() <= 9)
        return;
    float x0 = static_cast<float>(cell_edge(pc->cell.x)), x1 = static_cast<float>(cell_edge(pc->cell.x + 1));
    float y0 = static_cast<float>(cell_edge(pc->cell.y)), y1 = static_cast<float>(cell_edge(pc->cell.y + 1));
    std::vector<map_pos> out;
    out.reserve(pc->p.size() + pc->p.size() / 4);
    for (map_pos q : pc->p) {
        bool border = q.lon == x0 || q.lon == x1 || q.lat == y0 || q.lat == y1;
        while (border && !out.empty() && out.size() % step != 0)
            out.push_back(out.back());
        out.push_back(q);
    }
    pc->p = std::move(out);
}
