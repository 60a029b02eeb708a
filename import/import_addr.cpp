// Addresses and interpolation lines from the input to search.mapaddr.
#include "import/import_addr.h"

#include "core/config.h"
#include "import/import_map.h"
#include "search/search_find.h"

#include <osmium/osm/node.hpp>
#include <osmium/osm/way.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

namespace {

constexpr size_t IMP_ADDR_STREETLEN = 100; // bytes of a street or place name kept
constexpr size_t IMP_ADDR_CITYLEN = 63;    // bytes of a town kept
constexpr int IMP_ADDR_STEP_MAX = 1000;    // largest step of an interpolation taken

// A text for one field of a line: cut on a character boundary, without the
// bytes that end a field or a line.
std::string field(const char *s, size_t max, const char *drop) {
    // Each dropped byte becomes one space, so the text keeps the length it was cut to. Names pass
    // an empty drop; house numbers also lose ',' and ';', which separate the parts of a line in
    // the written file.
    std::string t = imp_cut(s, max);
    for (char &c : t)
        if (c == '\n' || c == '\r' || c == '\t' || strchr(drop, c))
            c = ' ';
    return t;
}

// The number at the start of the text, or -1 if it does not start with a digit: "12a" gives 12,
// "a12" gives -1. Reading stops after nine digits, so the value fits a 32-bit long.
long leading(const std::string &s) {
    long v = 0;
    size_t i = 0;
    for (; i < s.size() && i < 9 && s[i] >= '0' && s[i] <= '9'; i++)
        v = v * 10 + (s[i] - '0');
    return i ? v : -1;
}

// The numbers of a tag value: lists ("1;3", "5,7") are several numbers.
std::vector<std::string> numbers_of(const char *v) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = v;; p++) {
        // The terminating zero counts as a separator too, so the last number is stored before the
        // loop ends.
        if (*p == ';' || *p == ',' || !*p) {
            size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
            // Blank pieces are left out and outer spaces trimmed: "1; 3;" gives "1" and "3".
            if (a != std::string::npos)
                out.push_back(field(cur.substr(a, b - a + 1).c_str(), IMP_ADDR_NUMLEN, ",;"));
            cur.clear();
            if (!*p)
                break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// Null when the object has neither tag, so callers check before using it.
const char *street_tag(const osmium::TagList &t) {
    const char *s = t["addr:street"];
    return s ? s : t["addr:place"];
}

} // namespace

void imp_addr_node(imp_addr_data *a, const osmium::Node &n, map_pos pos) {
    const osmium::TagList &t = n.tags();
    const char *num = t["addr:housenumber"];
    if (!num)
        return;
    // A number without a street is kept too: it may end an interpolation
    // line that names the street.
    const char *street = street_tag(t);
    const char *city = t["addr:city"];
    // A list such as "1;3" gives two records with the same node id; for the end of an
    // interpolation line, imp_addr_write takes the first of them.
    for (std::string &v : numbers_of(num))
        a->addr.push_back(imp_address{n.id(), std::move(v), street ? field(street, IMP_ADDR_STREETLEN, "") : "",
                                      city ? field(city, IMP_ADDR_CITYLEN, "") : "", pos});
}

// An interpolation tag wins over a house number. Such a way is stored without a street too, as its
// end nodes may name one; any other way needs both number and street and becomes a single point.
void imp_addr_way(imp_addr_data *a, const osmium::Way &w, const std::function<bool(double, double)> &inside) {
    const osmium::TagList &t = w.tags();
    const char *interp = t["addr:interpolation"];
    const char *num = t["addr:housenumber"];
    const char *street = street_tag(t);
    if (!interp && (!num || !street))
        return;
    // Validity is tested first because libosmium throws when asked for the degrees of an invalid
    // location.
    std::vector<map_pos> pts;
    for (const osmium::NodeRef &nr : w.nodes())
        if (nr.location().valid() && inside(nr.location().lon(), nr.location().lat()))
            pts.push_back(map_pos{static_cast<float>(nr.location().lon()), static_cast<float>(nr.location().lat())});
    if (pts.empty())
        return;
    const char *city = t["addr:city"];
    if (interp) {
        // Any other value is read as a number: "4" gives step 4, while a word such as "alphabetic"
        // gives 0 and the way is dropped below.
        int step = !strcmp(interp, "odd") || !strcmp(interp, "even") ? 2 : !strcmp(interp, "all") ? 1 : atoi(interp);
        if (step < 1 || step > IMP_ADDR_STEP_MAX || pts.size() < 2 || w.nodes().size() < 2)
            return;
        // Long lines keep every k-th point, and their last.
        std::vector<map_pos> kept;
        // The stride is the point count divided by one less than the limit, rounded up, which
        // leaves room for the last point. With a limit of 10, 26 points give k = 3: indices 0 to
        // 24 make nine points, and the last one makes ten.
        size_t k = (pts.size() + IMP_ADDR_LINE_POINTS - 2) / (IMP_ADDR_LINE_POINTS - 1);
        for (size_t i = 0; i < pts.size(); i += k)
            kept.push_back(pts[i]);
        // The stride may already have landed on the end, which must not be stored twice.
        if (kept.back().lon != pts.back().lon || kept.back().lat != pts.back().lat)
            kept.push_back(pts.back());
        // The refs are the way's own end nodes, even when their points were left out of the line
        // as outside; the end numbers are found through them.
        a->lines.push_back(imp_interpolation{
            step,
            street ? field(street, IMP_ADDR_STREETLEN, "") : "",
            city ? field(city, IMP_ADDR_CITYLEN, "") : "",
            {w.nodes().front().ref(), w.nodes().back().ref()},
            std::move(kept)
        });
        return;
    }
    // A closed way (a building) has its first point twice.
    if (pts.size() > 1 && w.is_closed())
        pts.pop_back();
    double sx = 0, sy = 0;
    for (map_pos p : pts) {
        sx += p.lon;
        sy += p.lat;
    }
    map_pos mid{static_cast<float>(sx / static_cast<double>(pts.size())),
                static_cast<float>(sy / static_cast<double>(pts.size()))};
    // Node 0 marks an address that did not come from a node, so by_node skips it and no
    // interpolation line can end on it.
    for (std::string &v : numbers_of(num))
        a->addr.push_back(imp_address{0, std::move(v), field(street, IMP_ADDR_STREETLEN, ""),
                                      city ? field(city, IMP_ADDR_CITYLEN, "") : "", mid});
}

// Gives each point a group number, counted from 0 in the order of the groups' first points.
// Nearness chains: with km = 1, points at 0, 0.8 and 1.6 km along a road form one group although
// its ends are further apart. km must be above zero, as the cell sizes are divisors.
std::vector<int> imp_near_groups(const std::vector<map_pos> &pts, float km) {
    // A grid of cells about km wide: neighbours lie in the same or an
    // adjacent cell.
    double dlat = km / 111.0;
    // A degree of longitude shrinks with the cosine of the latitude, so at 60 degrees a cell spans
    // twice as many degrees in longitude as in latitude. The lower bound of 0.01 keeps the
    // division finite at the poles.
    auto cell = [&](map_pos p) {
        double dlon = dlat / std::max(0.01, std::cos(static_cast<double>(p.lat) * M_PI / 180));
        return std::pair<long, long>{static_cast<long>(std::floor(p.lon / dlon)),
                                     static_cast<long>(std::floor(p.lat / dlat))};
    };
    std::map<std::pair<long, long>, std::vector<size_t>> grid;
    for (size_t i = 0; i < pts.size(); i++)
        grid[cell(pts[i])].push_back(i);
    std::vector<int> group(pts.size(), -1);
    int groups = 0;
    for (size_t i = 0; i < pts.size(); i++) {
        if (group[i] >= 0)
            continue;
        std::vector<size_t> todo{i};
        group[i] = groups;
        // Points are marked when they are queued, not when they are taken out, so none is queued
        // twice.
        while (!todo.empty()) {
            size_t k = todo.back();
            todo.pop_back();
            auto [cx, cy] = cell(pts[k]);
            // Cells are narrower in longitude further north: two columns
            // each way cover a neighbour at a slightly different latitude.
            for (long x = cx - 2; x <= cx + 2; x++)
                for (long y = cy - 1; y <= cy + 1; y++) {
                    auto it = grid.find({x, y});
                    if (it == grid.end())
                        continue;
                    // The cells only narrow the choice; the measured distance decides.
                    for (size_t j : it->second)
                        if (group[j] < 0 && map_getdistance(pts[k], pts[j]) <= km) {
                            group[j] = groups;
                            todo.push_back(j);
                        }
                }
        }
        groups++;
    }
    return group;
}

// Returns the index of the group's point nearest to its mean, so the result lies on a real point
// even where the mean of a curved street does not. Ties keep the earlier point; a group without
// points gives 0.
size_t imp_middle_of(const std::vector<map_pos> &pts, const std::vector<int> &group, int g) {
    double sx = 0, sy = 0;
    int n = 0;
    for (size_t i = 0; i < pts.size(); i++)
        if (group[i] == g) {
            sx += pts[i].lon;
            sy += pts[i].lat;
            n++;
        }
    map_pos mean{static_cast<float>(sx / std::max(n, 1)), static_cast<float>(sy / std::max(n, 1))};
    size_t best = 0;
    float bd = -1;
    for (size_t i = 0; i < pts.size(); i++)
        if (group[i] == g) {
            float dd = map_getdistance(mean, pts[i]);
            if (bd < 0 || dd < bd) {
                bd = dd;
                best = i;
            }
        }
    return best;
}

namespace {

struct house {
    long lead;          // leading number, -1 without one
    std::string number; // empty for an interpolation
    long first, last;   // an interpolation's end numbers
    int step;
    std::vector<map_pos> pts; // one point, or the interpolation's line
};

// Orders by value before text, so 2 comes before 10 and "12" before "12a". An interpolation has an
// empty number and precedes houses with the same leading number. Position separates equal numbers.
bool house_before(const house &a, const house &b) {
    if (a.lead != b.lead)
        return a.lead < b.lead;
    if (a.number != b.number)
        return a.number < b.number;
    if (a.pts[0].lon != b.pts[0].lon)
        return a.pts[0].lon < b.pts[0].lon;
    return a.pts[0].lat < b.pts[0].lat;
}

// Appends the offset from base in millionths of a degree, longitude first: from 10.5, 50 to 10.25,
// 50.5 it adds ",-250000,500000". Subtracting as doubles avoids a further rounding to float.
void put_delta(std::string *s, map_pos base, map_pos p) {
    char b[48];
    snprintf(b, sizeof b, ",%ld,%ld", std::lround((static_cast<double>(p.lon) - base.lon) * 1e6),
             std::lround((static_cast<double>(p.lat) - base.lat) * 1e6));
    *s += b;
}

} // namespace

// Gathers houses and interpolations by street and town, then writes at least one line per pair, in
// the map's key order. Returns how many records went in, an interpolation counting as one, or -1
// when the file cannot be opened or written.
long imp_addr_write(const imp_addr_data &a, const std::function<std::string(map_pos)> &town_of) {
    std::map<std::pair<std::string, std::string>, std::vector<house>> groups;
    std::unordered_map<int64_t, size_t> by_node;
    for (size_t i = 0; i < a.addr.size(); i++)
        if (a.addr[i].node)
            by_node.emplace(a.addr[i].node, i);
    long count = 0;
    auto town = [&](const std::string &city, map_pos p) {
        return city.empty() ? field(town_of(p).c_str(), IMP_ADDR_CITYLEN, "") : city;
    };
    // Addresses without a street get no entry of their own, but by_node still offers them as line
    // ends.
    for (const imp_address &ad : a.addr) {
        if (ad.street.empty())
            continue;
        groups[{ad.street, town(ad.city, ad.pos)}].push_back(house{leading(ad.number), ad.number, 0, 0, 0, {ad.pos}});
        count++;
    }
    for (const imp_interpolation &l : a.lines) {
        auto f = by_node.find(l.refs.front()), b = by_node.find(l.refs.back());
        if (f == by_node.end() || b == by_node.end())
            continue;
        const imp_address &x = a.addr[f->second], &y = a.addr[b->second];
        // Both ends need a number, and different ones, or there is nothing to interpolate.
        long n0 = leading(x.number), n1 = leading(y.number);
        if (n0 < 0 || n1 < 0 || n0 == n1)
            continue;
        // The line's own tags come first, then those of its first end, then its last.
        std::string street = !l.street.empty() ? l.street : !x.street.empty() ? x.street : y.street;
        std::string city = !l.city.empty() ? l.city : !x.city.empty() ? x.city : y.city;
        if (street.empty())
            continue;
        // The lower end number decides the sorting, while first and last keep the direction of the
        // points: a line from 19 to 1 sorts at 1 and is written as 19,1.
        groups[{street, town(city, l.pts.front())}].push_back(house{std::min(n0, n1), "", n0, n1, l.step, l.pts});
        count++;
    }
    std::string path = std::string(datapath) + "search.mapaddr";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    bool ok = true;
    for (auto &group : groups) {
        // Named, not bound: the lambdas below capture them.
        const std::pair<std::string, std::string> &key = group.first;
        std::vector<house> &houses = group.second;
        std::sort(houses.begin(), houses.end(), house_before);
        std::string line;
        map_pos base{0, 0};
        bool empty = true; // no house in the line yet
        // After one failed write, ok stays false and later lines are not written.
        auto flush = [&]() {
            line += '\n';
            ok = ok && fwrite(line.data(), 1, line.size(), f) == line.size();
        };
        // Street and town each end in a zero byte, which is why lines are written by size. A
        // continuation line repeats both and has its own base, so it can be read alone.
        auto start = [&](map_pos b) {
            base = b;
            char t[64];
            snprintf(t, sizeof t, "%.6f %.6f\t", static_cast<double>(base.lon), static_cast<double>(base.lat));
            line = key.first + '\0' + key.second + '\0' + t;
            empty = true;
        };
        // Offsets are relative to the current base, so a token is valid only for the line it was
        // made for. The first house "12" gives "12,0,0"; an interpolation gives "~19,1,2" and then
        // the offsets of all its points.
        auto token = [&](const house &h) {
            std::string tok;
            if (h.number.empty()) {
                char t[64];
                snprintf(t, sizeof t, "~%ld,%ld,%d", h.first, h.last, h.step);
                tok = t;
                for (map_pos p : h.pts)
                    put_delta(&tok, base, p);
            } else {
                tok = h.number;
                put_delta(&tok, base, h.pts[0]);
            }
            return tok;
        };
        // A group exists only because a house was put into it, so the first element is there.
        start(houses[0].pts[0]);
        for (const house &h : houses) {
            std::string tok = token(h);
            // A street with very many houses goes on in a new line.
            if (!empty && line.size() + tok.size() + 2 > SEARCH_ADDR_LINEMAX - 1) {
                flush();
                start(h.pts[0]);
                // The base has moved to this house, so its offsets must be worked out again.
                tok = token(h);
            }
            if (!empty)
                line += ';';
            line += tok;
            empty = false;
        }
        flush();
    }
    // fclose stands first so that the file is closed even after a failed write; it also reports
    // errors of data still buffered.
    ok = fclose(f) == 0 && ok;
    return ok ? count : -1;
}
