// The sea as water areas, from the coastline ways of an extract.
//
// Coastline ways run with the land on their left. They are joined end to end
// into chains, cut into runs where nodes are missing from the file, and
// clipped to the extract's box. A run that ends inside the box close to its
// border was cut by the extract there and is carried straight on to the
// border. Each run then enters the box at one border point and leaves it at
// another, with the water on its right; the water rings follow a run, then
// the border clockwise to the next run's entry, and so on until they come
// back. Closed coastlines inside the box are islands (counter-clockwise) or
// water enclosed by land (clockwise). Whatever does not add up (a run that
// ends far inside the box, two exits in a row along the border, coastlines
// that cross each other or themselves) gives no sea at all and a reason.
#include "import/import_map.h"

#include "map/map_coord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace {

struct dpt {
    double x, y;
};

struct run {
    std::vector<dpt> p;
    bool closed = false;
    bool cut_front = false, cut_back = false; // next to nodes missing from the file
};

double ring_area(const std::vector<dpt> &r) {
    double a = 0;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
        a += (r[j].x - r[i].x) * (r[j].y + r[i].y);
    return a / 2; // positive: counter-clockwise
}

bool in_ring(const std::vector<dpt> &r, dpt p) {
    bool in = false;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
        if ((r[i].y > p.y) != (r[j].y > p.y) && p.x < (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y) + r[i].x)
            in = !in;
    return in;
}

std::string where(dpt p) {
    char b[64];
    snprintf(b, sizeof b, "%.6f,%.6f", p.x, p.y);
    return b;
}

// Joins the ways end to end (the last node of one is the first of the next)
// and splits the chains where a node's location is missing.
std::vector<run> chains(const std::vector<imp_coastline> &ways) {
    std::unordered_multimap<int64_t, size_t> by_first;
    for (size_t i = 0; i < ways.size(); i++)
        if (ways[i].refs.size() >= 2)
            by_first.emplace(ways[i].refs.front(), i);
    std::unordered_map<int64_t, size_t> by_last;
    for (size_t i = 0; i < ways.size(); i++)
        if (ways[i].refs.size() >= 2)
            by_last.emplace(ways[i].refs.back(), i);
    std::vector<char> used(ways.size(), 0);
    std::vector<run> out;
    for (size_t start = 0; start < ways.size(); start++) {
        if (used[start] || ways[start].refs.size() < 2)
            continue;
        // Go back to the first way of the chain (or once around a closed one).
        size_t first = start;
        for (size_t guard = 0; guard < ways.size(); guard++) {
            auto it = by_last.find(ways[first].refs.front());
            if (it == by_last.end() || used[it->second] || it->second == start)
                break;
            first = it->second;
        }
        std::vector<const imp_coastline *> seq;
        for (size_t w = first;;) {
            used[w] = 1;
            seq.push_back(&ways[w]);
            auto range = by_first.equal_range(ways[w].refs.back());
            size_t next = SIZE_MAX;
            for (auto it = range.first; it != range.second; ++it)
                if (!used[it->second]) {
                    next = it->second;
                    break;
                }
            if (next == SIZE_MAX)
                break;
            w = next;
        }
        std::vector<int64_t> refs;
        std::vector<dpt> pts;
        std::vector<char> ok;
        for (const imp_coastline *w : seq)
            for (size_t k = refs.empty() ? 0 : 1; k < w->refs.size(); k++) {
                refs.push_back(w->refs[k]);
                pts.push_back(dpt{w->p[k].lon, w->p[k].lat});
                ok.push_back(w->ok[k]);
            }
        bool closed = refs.size() >= 4 && refs.front() == refs.back();
        bool complete = std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
        if (closed && complete) {
            pts.pop_back();
            out.push_back(run{std::move(pts), true});
            continue;
        }
        if (closed) { // start on a missing node, so that no run wraps around the start
            size_t m = static_cast<size_t>(std::find(ok.begin(), ok.end(), 0) - ok.begin());
            pts.pop_back();
            ok.pop_back();
            std::rotate(pts.begin(), pts.begin() + static_cast<long>(m), pts.end());
            std::rotate(ok.begin(), ok.begin() + static_cast<long>(m), ok.end());
        }
        run cur;
        for (size_t k = 0; k <= pts.size(); k++) {
            if (k == pts.size() || !ok[k]) {
                cur.cut_back = k < pts.size() || closed;
                if (cur.p.size() >= 2)
                    out.push_back(std::move(cur));
                cur = run{};
                cur.cut_front = k < pts.size();
                continue;
            }
            cur.p.push_back(pts[k]);
        }
    }
    return out;
}

struct box_t {
    double w, s, e, n;
    bool inside(dpt p) const { return p.x >= w && p.x <= e && p.y >= s && p.y <= n; }
    bool on_border(dpt p) const { return inside(p) && (p.x == w || p.x == e || p.y == s || p.y == n); }
    double perimeter() const { return 2 * (e - w) + 2 * (n - s); }
    // Position along the border, clockwise from the north-west corner.
    double t_of(dpt p) const {
        double dt = n - p.y, dr = e - p.x, db = p.y - s, dl = p.x - w;
        double m = std::min(std::min(dt, dr), std::min(db, dl));
        if (m == dt)
            return p.x - w;
        if (m == dr)
            return (e - w) + (n - p.y);
        if (m == db)
            return (e - w) + (n - s) + (e - p.x);
        return 2 * (e - w) + (n - s) + (p.y - s);
    }
    dpt corner(int k) const { // clockwise from the north-west corner
        const dpt c[4] = {
            {w, n},
            {e, n},
            {e, s},
            {w, s}
        };
        return c[k & 3];
    }
    double corner_t(int k) const {
        const double t[4] = {0, e - w, (e - w) + (n - s), 2 * (e - w) + (n - s)};
        return t[k & 3];
    }
};

// The parts of the polyline inside the box (Liang-Barsky on each segment).
void clip(const std::vector<dpt> &p, const box_t &b, std::vector<std::vector<dpt>> *out) {
    std::vector<dpt> cur;
    for (size_t i = 0; i + 1 < p.size(); i++) {
        dpt a = p[i], c = p[i + 1];
        double dx = c.x - a.x, dy = c.y - a.y, t0 = 0, t1 = 1;
        const double pp[4] = {-dx, dx, -dy, dy};
        const double qq[4] = {a.x - b.w, b.e - a.x, a.y - b.s, b.n - a.y};
        bool visible = true;
        for (int k = 0; k < 4 && visible; k++) {
            if (pp[k] == 0) {
                visible = qq[k] >= 0;
                continue;
            }
            double r = qq[k] / pp[k];
            if (pp[k] < 0)
                t0 = std::max(t0, r);
            else
                t1 = std::min(t1, r);
            visible = t0 <= t1;
        }
        if (!visible) {
            if (cur.size() >= 2)
                out->push_back(std::move(cur));
            cur.clear();
            continue;
        }
        auto at = [&](double t) {
            dpt q{a.x + dx * t, a.y + dy * t};
            q.x = std::clamp(q.x, b.w, b.e);
            q.y = std::clamp(q.y, b.s, b.n);
            // Exactly on the border that the rounding just missed.
            for (double bx : {b.w, b.e})
                if (std::fabs(q.x - bx) < 1e-12)
                    q.x = bx;
            for (double by : {b.s, b.n})
                if (std::fabs(q.y - by) < 1e-12)
                    q.y = by;
            return q;
        };
        if (t0 > 0 || cur.empty()) {
            if (cur.size() >= 2)
                out->push_back(std::move(cur));
            cur.clear();
            cur.push_back(t0 > 0 ? at(t0) : a);
        }
        cur.push_back(t1 < 1 ? at(t1) : c);
        if (t1 < 1) {
            if (cur.size() >= 2)
                out->push_back(std::move(cur));
            cur.clear();
        }
    }
    if (cur.size() >= 2)
        out->push_back(std::move(cur));
}

// The nearest border point, when p lies within tol_km of the border.
bool to_border(dpt p, const box_t &b, double tol_km, dpt *q) {
    double kx = map_lon2km(1.0f, static_cast<float>(p.y)), ky = map_lat2km(1.0f);
    double d[4] = {(b.n - p.y) * ky, (b.e - p.x) * kx, (p.y - b.s) * ky, (p.x - b.w) * kx};
    int k = static_cast<int>(std::min_element(d, d + 4) - d);
    if (d[k] > tol_km)
        return false;
    const dpt c[4] = {
        {p.x, b.n},
        {b.e, p.y},
        {p.x, b.s},
        {b.w, p.y}
    };
    *q = c[k];
    return true;
}

double cross(dpt o, dpt a, dpt b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// True when the segments cross at a point inside both (touching does not count).
bool proper_cross(dpt a, dpt b, dpt c, dpt d) {
    double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Looks for two coastline segments that cross, through a grid of buckets.
bool find_crossing(const std::vector<std::vector<dpt>> &lines, const std::vector<char> &closed, const box_t &b,
                   dpt *at) {
    struct seg {
        dpt a, c;
    };
    std::vector<seg> segs;
    for (size_t l = 0; l < lines.size(); l++) {
        const auto &p = lines[l];
        for (size_t i = 0; i + 1 < p.size(); i++)
            segs.push_back(seg{p[i], p[i + 1]});
        if (closed[l] && p.size() >= 3)
            segs.push_back(seg{p.back(), p[0]});
    }
    if (segs.size() < 2)
        return false;
    double wdt = b.e - b.w, hgt = b.n - b.s;
    double cell = std::max(wdt, hgt) / std::max(1.0, std::sqrt(static_cast<double>(segs.size())));
    int nx = std::max(1, static_cast<int>(std::ceil(wdt / cell))),
        ny = std::max(1, static_cast<int>(std::ceil(hgt / cell)));
    std::unordered_map<long, std::vector<uint32_t>> grid;
    auto cx = [&](double x) { return std::clamp(static_cast<int>((x - b.w) / cell), 0, nx - 1); };
    auto cy = [&](double y) { return std::clamp(static_cast<int>((y - b.s) / cell), 0, ny - 1); };
    for (uint32_t i = 0; i < segs.size(); i++) {
        const seg &s = segs[i];
        for (int x = cx(std::min(s.a.x, s.c.x)); x <= cx(std::max(s.a.x, s.c.x)); x++)
            for (int y = cy(std::min(s.a.y, s.c.y)); y <= cy(std::max(s.a.y, s.c.y)); y++)
                grid[static_cast<long>(x) * ny + y].push_back(i);
    }
    for (auto &[key, v] : grid)
        for (size_t i = 0; i < v.size(); i++)
            for (size_t j = i + 1; j < v.size(); j++) {
                const seg &s = segs[v[i]], &u = segs[v[j]];
                if (proper_cross(s.a, s.c, u.a, u.c)) {
                    *at = s.a;
                    return true;
                }
            }
    return false;
}

} // namespace

namespace {

// The coastline chains clipped to the box: closed rings inside it, and open
// parts carried to the border at both ends; false with the reason in *why
// when an end stays inside.
bool clip_coast(const std::vector<imp_coastline> &ways, const box_t &b, double tol_km, double tol_cut_km,
                std::vector<std::vector<dpt>> *open_parts, std::vector<std::vector<dpt>> *closed_rings,
                std::string *why) {
    std::vector<std::vector<dpt>> &open = *open_parts, &rings = *closed_rings;
    for (run &r : chains(ways)) {
        if (r.closed && std::all_of(r.p.begin(), r.p.end(), [&](dpt p) { return b.inside(p); })) {
            rings.push_back(std::move(r.p));
            continue;
        }
        if (r.closed) { // start outside the box, once around
            size_t k = static_cast<size_t>(std::find_if(r.p.begin(), r.p.end(), [&](dpt p) { return !b.inside(p); }) -
                                           r.p.begin());
            std::rotate(r.p.begin(), r.p.begin() + static_cast<long>(k), r.p.end());
            r.p.push_back(r.p[0]);
        }
        std::vector<std::vector<dpt>> parts;
        clip(r.p, b, &parts);
        for (auto &pt : parts) {
            dpt q;
            if (!b.on_border(pt.front())) {
                if (!to_border(pt.front(), b, r.cut_front ? tol_cut_km : tol_km, &q)) {
                    *why = "a coastline begins inside the extract at " + where(pt.front()) + ": no sea";
                    return false;
                }
                pt.insert(pt.begin(), q);
            }
            if (!b.on_border(pt.back())) {
                if (!to_border(pt.back(), b, r.cut_back ? tol_cut_km : tol_km, &q)) {
                    *why = "a coastline ends inside the extract at " + where(pt.back()) + ": no sea";
                    return false;
                }
                pt.push_back(q);
            }
            open.push_back(std::move(pt));
        }
    }
    return true;
}

// Where each open part goes on: the next entry clockwise along the border
// after its exit, and the border walked to get there; false with the reason
// in *why when two parts leave one after the other (coastlines the wrong way round).
bool link_parts(const std::vector<std::vector<dpt>> &open, const box_t &b, std::vector<int> *next_part,
                std::vector<double> *gap_part, std::string *why) {
    std::vector<int> &next_of = *next_part;
    std::vector<double> &gap_of = *gap_part;
    struct event {
        double t;
        int part;
        bool exit;
    };
    std::vector<event> ev;
    for (size_t i = 0; i < open.size(); i++) {
        ev.push_back(event{b.t_of(open[i].front()), static_cast<int>(i), false});
        ev.push_back(event{b.t_of(open[i].back()), static_cast<int>(i), true});
    }
    std::sort(ev.begin(), ev.end(), [](const event &x, const event &y) {
        return x.t != y.t ? x.t < y.t : x.exit > y.exit; // at one point, leave before entering again
    });
    double per = b.perimeter();
    for (size_t k = 0; k < ev.size(); k++) {
        if (!ev[k].exit)
            continue;
        const event &nx = ev[(k + 1) % ev.size()];
        if (nx.exit) {
            *why = "coastlines run the wrong way round (land must lie on their left) near " +
                   where(open[static_cast<size_t>(ev[k].part)].back()) + ": no sea";
            return false;
        }
        next_of[static_cast<size_t>(ev[k].part)] = nx.part;
        double gap = nx.t - ev[k].t;
        gap_of[static_cast<size_t>(ev[k].part)] = gap < 0 ? gap + per : gap;
    }
    return true;
}

// The water rings: each open part, the border clockwise to the next part's
// entry with the corners passed, and so on until the ring closes.
std::vector<std::vector<dpt>> walk_water(const std::vector<std::vector<dpt>> &open, const box_t &b,
                                         const std::vector<int> &next_of, const std::vector<double> &gap_of) {
    double per = b.perimeter();
    std::vector<std::vector<dpt>> water;
    std::vector<char> done(open.size(), 0);
    for (size_t i = 0; i < open.size(); i++) {
        if (done[i])
            continue;
        std::vector<dpt> ring;
        for (size_t k = i; !done[k];) {
            done[k] = 1;
            ring.insert(ring.end(), open[k].begin(), open[k].end());
            // The corners passed on the way clockwise to the next entry.
            double t = b.t_of(open[k].back()), gap = gap_of[k];
            for (int c = 0; c < 8; c++) {
                double ct = b.corner_t(c) + (c >= 4 ? per : 0);
                if (ct > t && ct < t + gap)
                    ring.push_back(b.corner(c));
            }
            k = static_cast<size_t>(next_of[k]);
        }
        if (ring.size() >= 3)
            water.push_back(std::move(ring));
    }
    return water;
}

// The water rings as polygons, each island a hole in the smallest water around it.
std::vector<imp_polygon> sea_polygons(const std::vector<std::vector<dpt>> &water,
                                      const std::vector<std::vector<dpt>> &islands) {
    std::vector<double> area(water.size());
    for (size_t i = 0; i < water.size(); i++)
        area[i] = std::fabs(ring_area(water[i]));
    std::vector<imp_polygon> polys(water.size());
    auto to_map = [](const std::vector<dpt> &r) {
        std::vector<map_pos> p;
        p.reserve(r.size());
        for (dpt q : r)
            p.push_back(map_pos{static_cast<float>(q.x), static_cast<float>(q.y)});
        return p;
    };
    for (size_t i = 0; i < water.size(); i++)
        polys[i].outer = to_map(water[i]);
    for (auto &isl : islands) {
        int best = -1;
        for (size_t i = 0; i < water.size(); i++)
            if (in_ring(water[i], isl[0]) && (best < 0 || area[i] < area[static_cast<size_t>(best)]))
                best = static_cast<int>(i);
        if (best >= 0)
            polys[static_cast<size_t>(best)].inner.push_back(to_map(isl));
    }
    return polys;
}

} // namespace

int imp_sea(const std::vector<imp_coastline> &ways, double w, double s, double e, double n,
            std::vector<imp_polygon> *out, std::string *why) {
    out->clear();
    why->clear();
    box_t b{w, s, e, n};
    if (ways.empty()) {
        *why = "no coastline in the extract: no sea";
        return 0;
    }
    if (!(w < e && s < n)) {
        *why = "coastlines but no bounds of the extract to close them along: no sea";
        return -1;
    }
    // Ends this close to the border were cut off by the extract there; ends
    // next to nodes missing from the file certainly were, and may lie
    // further in (up to a node spacing).
    double side_km = std::min(map_lon2km(static_cast<float>(e - w), static_cast<float>((s + n) / 2)),
                              map_lat2km(static_cast<float>(n - s)));
    double tol_km = std::min(1.0, side_km * 0.05), tol_cut_km = 1.0;

    std::vector<std::vector<dpt>> open, rings;
    if (!clip_coast(ways, b, tol_km, tol_cut_km, &open, &rings, why))
        return -1;
    {
        std::vector<std::vector<dpt>> all = open;
        std::vector<char> closed(open.size(), 0);
        for (auto &r : rings) {
            all.push_back(r);
            closed.push_back(1);
        }
        dpt at;
        if (find_crossing(all, closed, b, &at)) {
            *why = "coastlines cross near " + where(at) + ": no sea";
            return -1;
        }
    }
    std::vector<int> next_of(open.size(), -1);
    std::vector<double> gap_of(open.size(), 0); // border walked after the part's exit
    if (!link_parts(open, b, &next_of, &gap_of, why))
        return -1;
    std::vector<std::vector<dpt>> water = walk_water(open, b, next_of, gap_of);
    for (auto &wr : water)
        if (ring_area(wr) > 0) {
            *why = "coastlines do not enclose the sea consistently near " + where(wr[0]) + ": no sea";
            return -1;
        }

    std::vector<std::vector<dpt>> islands;
    for (auto &r : rings) {
        if (r.size() < 3)
            continue;
        if (ring_area(r) < 0)
            water.push_back(r); // water enclosed by land
        else
            islands.push_back(r);
    }
    if (open.empty() && !islands.empty()) {
        // Only islands: the box around them is sea.
        bool outside_water = false;
        for (auto &isl : islands) {
            bool in_some = false;
            for (auto &wr : water)
                in_some = in_some || in_ring(wr, isl[0]);
            outside_water = outside_water || !in_some;
        }
        if (outside_water)
            water.push_back({b.corner(0), b.corner(1), b.corner(2), b.corner(3)});
    }
    if (water.empty()) {
        *why = "no coastline crosses the extract: no sea";
        return 0;
    }
    *out = sea_polygons(water, islands);
    return 0;
}
