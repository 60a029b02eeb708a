// `torvanel drive --data-dir D --out FILE`: a recorded-looking NMEA drive on
// the roads of an imported map. It walks the way network through the node
// links (keeping to one-way rules, turning now and then at junctions), gives
// the path a speed profile (road class, slower in bends, smooth starts and
// stops) and writes one fix per second as $GPRMC, $GPGGA and $GPGSV.
#include "tools/commands.h"
#include "tools/held_fix.h"

#include "core/config.h"
#include "import/import_map.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "map/map_object.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {
constexpr double KMH_PER_KNOT = 1.852;
// These variables receive the options during the parse, and run_drive reads them afterwards; the
// values here are the defaults.
tool_dirs drive_dirs;
std::string drive_out;
std::string drive_start = "7.4229,43.7374"; // Avenue de la Costa, Monaco
std::string drive_to;                       // empty: a drive of its own choice
int drive_seconds = 240;
unsigned drive_seed = 1;

// A copy of one piece of a way, which stays usable after the map block it came from is gone. The
// pair id and sid names the piece, since several pieces can share an id, and the pnr of a node in
// n is an index into p.
struct way_view {
    int64_t id = 0;
    int sid = 0;
    int type = 0, flags = 0;
    bool routable = false; // map_way_routable
    std::vector<map_pos> p;
    std::vector<map_waynode> n;
};

bool oneway(const way_view &w) {
    // The both-ways flag cancels the one-way flag, so a way that carries both may be driven in
    // either direction.
    return (w.flags & IMP_WF_ONEWAY) && !(w.flags & IMP_WF_BOTHWAYS);
}

// The way through the cell of pos (a copy: block pointers do not last).
bool load_way(map_pos pos, int64_t id, int sid, way_view *out) {
    map_hash *mh = map_hash_get(pos.lon, pos.lat, MAP_HASH_F_LOAD);
    map_way *w = map_way_find(mh, id, static_cast<uint16_t>(sid));
    if (!w)
        return false;
    out->id = w->id;
    out->sid = w->sid;
    out->type = w->type;
    out->flags = w->flags;
    out->routable = map_way_routable(w, 0);
    // Points and nodes are copied whole, because walk goes on loading other ways while it still
    // uses this one.
    out->p.assign(w->p, w->p + w->p_cnt);
    out->n.assign(w->n, w->n + w->n_cnt);
    return true;
}

float km_per_h(int type) {
    switch (type) {
    case 0:
        return 80;
    case 1:
        return 45;
    case 3:
        return 30;
    default:
        return 20;
    }
}

// walk first sets vmax from the type of the way and then only lowers it, at dead ends, in bends
// and at both ends of the path.
struct path_point {
    map_pos p;
    float vmax; // km/h allowed at this point
};

// Walks about len_km of road from the way closest to start.
std::vector<path_point> walk(map_pos start, double len_km, std::mt19937 &rng) {
    // An empty path tells the caller that no way was found near the start.
    std::vector<path_point> path;
    int64_t id = 0;
    uint16_t sid = 0;
    map_pos c;
    if (!map_way_findclosest(&start, &c, nullptr, 0, &id, &sid) || !id)
        return path;
    way_view w;
    if (!load_way(c, id, sid, &w))
        return path;
    // Start at the point nearest the start, heading the allowed way.
    int i = 0;
    float best = 1e9f;
    for (size_t k = 0; k < w.p.size(); k++) {
        float d = map_getdistance(w.p[k], c);
        if (d < best) {
            best = d;
            i = static_cast<int>(k);
        }
    }
    // Forward along the points is the direction a one-way road allows, so the walk begins that
    // way. A start on the last point moves back by one, to have a point ahead: of 5 points, index
    // 4 becomes 3.
    int dir = 1;
    if (i == static_cast<int>(w.p.size()) - 1)
        i--;
    // Holds ids without sids, so entering one piece of a way marks all its pieces as visited.
    std::set<int64_t> visited{w.id};
    double done = 0;
    // Bounds the number of rounds, because a walk over points that lie on one another adds no
    // distance and would not reach len_km.
    int guard = 0;
    while (done < len_km && guard++ < 200000) {
        map_pos here = w.p[static_cast<size_t>(i)];
        if (!path.empty())
            done += map_getdistance(path.back().p, here);
        // Distances are in km, so a point within half a metre of the last one is left out;
        // segments of almost no length would give no useful heading.
        if (path.empty() || map_getdistance(path.back().p, here) > 0.0005f)
            path.push_back(path_point{here, km_per_h(w.type)});
        // Where can we go from point i?
        struct option {
            way_view w;
            int pnr, dir;
            bool same;
        };
        std::vector<option> opts;
        int next = i + dir;
        bool end = next < 0 || next >= static_cast<int>(w.p.size());
        for (const map_waynode &n : w.n) {
            // Only links at the point where we stand count, and a link from the piece to itself
            // leads nowhere new.
            if (n.pnr != i || (n.to_id == w.id && n.to_sid == w.sid))
                continue;
            way_view t;
            if (!load_way(n.pos, n.to_id, n.to_sid, &t) || !t.routable)
                continue;
            bool same = t.id == w.id;
            if (same) {
                // Another piece of the same way: only the one that goes on.
                if ((dir > 0 && t.sid == w.sid + 1 && end) || (dir < 0 && t.sid + 1 == w.sid && end))
                    opts.push_back(option{t, n.to_pnr, dir, true});
                continue;
            }
            // A two-way road met in its middle gives two choices, one each way. Each needs a
            // further point in its direction, because the step after the turn goes straight to pnr
            // + dir.
            if (n.to_pnr + 1 < static_cast<int>(t.p.size()))
                opts.push_back(option{t, n.to_pnr, 1, false});
            if (n.to_pnr > 0 && !oneway(t))
                opts.push_back(option{t, n.to_pnr, -1, false});
        }
        // pick and turns point into opts, which must not grow from here to the end of the round.
        const option *pick = nullptr;
        for (auto &o : opts)
            if (o.same)
                pick = &o;
        std::vector<const option *> turns;
        for (auto &o : opts)
            if (!o.same && !visited.count(o.w.id))
                turns.push_back(&o);
        // Roads already driven are taken only when no new one leaves this point, so the drive
        // spreads out but does not get stuck.
        if (turns.empty())
            for (auto &o : opts)
                if (!o.same)
                    turns.push_back(&o);
        // A turn is forced when the way ends without a further piece; otherwise it is taken 25
        // times in 100. The random number is drawn only in the second case, so a change to this
        // condition changes the drive that a given seed produces.
        bool want_turn = !turns.empty() && (end && !pick ? true : (rng() % 100) < 25);
        if (want_turn) {
            // Prefer the larger roads a little.
            std::sort(turns.begin(), turns.end(),
                      [](const option *a, const option *b) { return a->w.type < b->w.type; });
            // After the sort the choice falls on one of the two lowest types, or on the only one
            // there is.
            pick = turns[rng() % std::min<size_t>(turns.size(), 2)];
        }
        if (pick && (want_turn || end)) {
            w = pick->w;
            i = pick->pnr;
            dir = pick->dir;
            visited.insert(w.id);
            // The junction point is already in the path as the last point of the old way, so the
            // walk steps past it on the new one.
            i += dir;
            continue;
        }
        if (end) { // a dead end: turn round
            dir = -dir;
            next = i + dir;
            if (next < 0 || next >= static_cast<int>(w.p.size()))
                break;
            // The turning point is passed at 5 km/h. The bend pass below finds a turn of 180
            // degrees there and would allow 8, but it keeps the lower limit.
            if (!path.empty())
                path.back().vmax = 5;
        }
        i = next;
    }
    // Slower in bends: the turn angle at each point limits its speed.
    for (size_t k = 1; k + 1 < path.size(); k++) {
        map_pos a = path[k - 1].p, b = path[k].p, e = path[k + 1].p;
        // Degrees are turned into km east and north first, because a degree of longitude is
        // shorter than one of latitude away from the equator and the angle would come out wrong.
        double ax = map_lon2km(b.lon - a.lon, b.lat), ay = map_lat2km(b.lat - a.lat);
        double bx = map_lon2km(e.lon - b.lon, b.lat), by = map_lat2km(e.lat - b.lat);
        double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        if (la <= 0 || lb <= 0)
            continue;
        // Rounding can push the cosine just past 1 on a straight road, and acos would then return
        // NaN.
        double cosang = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
        double turn = std::acos(cosang) * 180 / M_PI;
        // Turns under 15 degrees cost nothing. A right angle on a 45 km/h road gives 45 * (1 - 90
        // / 150) = 18 km/h, and the formula gives no less than 8.
        float v = turn < 15 ? path[k].vmax : static_cast<float>(std::max(8.0, path[k].vmax * (1 - turn / 150)));
        path[k].vmax = std::min(path[k].vmax, v);
    }
    if (!path.empty()) {
        // The drive starts and ends standing still; the smoothing in run_drive builds the ramps
        // from these zeros.
        path.front().vmax = 0;
        path.back().vmax = 0;
    }
    return path;
}

// NMEA checksum: XOR of the bytes between '$' and '*'.
std::string nmea(const std::string &body) {
    unsigned x = 0;
    // The cast keeps x within one byte: a negative char would set the high bits and print more
    // than two digits.
    for (char ch : body)
        x ^= static_cast<unsigned char>(ch);
    char cs[8];
    snprintf(cs, sizeof cs, "*%02X\r\n", x);
    return "$" + body + cs;
}

std::string deg_min(double v, bool lat) {
    // Whole degrees are followed by minutes with two digits before the point, as NMEA writes them:
    // longitude 7.4229 becomes 00725.3740,E and latitude 43.7374 becomes 4344.2440,N.
    double a = std::fabs(v);
    int d = static_cast<int>(a);
    double m = (a - d) * 60;
    if (m >= 59.99995) { // rounding would print 60.0000
        d++;
        m = 0;
    }
    char buf[32];
    snprintf(buf, sizeof buf, lat ? "%02d%07.4f,%c" : "%03d%07.4f,%c", d, m,
             lat ? (v >= 0 ? 'N' : 'S') : (v >= 0 ? 'E' : 'W'));
    return buf;
}

void run_drive() {
    // The positions are checked as `route` checks them.
    map_pos start, to{0, 0};
    if (!tools_parse_lonlat(drive_start, &start)) {
        fprintf(stderr, "torvanel: drive: --start must be LON,LAT in degrees, not \"%s\"\n", drive_start.c_str());
        exit(2);
    }
    if (!drive_to.empty() && !tools_parse_lonlat(drive_to, &to)) {
        fprintf(stderr, "torvanel: drive: --to must be LON,LAT in degrees, not \"%s\"\n", drive_to.c_str());
        exit(2);
    }
    // A drive only reads the map, so a missing data directory is not created but reported by the
    // next check.
    tools_start(drive_dirs, false);
    if (!tools_map_data_present()) {
        fprintf(stderr, "torvanel: drive: no map data in %s\n", datapath);
        exit(1);
    }
    if (drive_seconds < 10 || drive_seconds > 36000) {
        fprintf(stderr, "torvanel: drive: --seconds must be between 10 and 36000\n");
        exit(2);
    }
    map_init();
    std::mt19937 rng(drive_seed);
    std::vector<path_point> path;
    if (drive_to.empty()) {
        // Length for an average of 14 m/s plus a fifth in reserve: 240 seconds give 240 * 14 /
        // 1000 * 1.2 = 4.032 km.
        path = walk(start, drive_seconds * 14.0 / 1000 * 1.2, rng);
    } else {
        // Along the route to a destination, at town speed.
        std::vector<map_pos> pts;
        if (!guide_route_points(start, to, &pts)) {
            fprintf(stderr, "torvanel: drive: no route from %s to %s in %s\n", drive_start.c_str(), drive_to.c_str(),
                    datapath);
            exit(1);
        }
        // Repeated points are dropped, so each segment has a length. The limit is the same at
        // every point, the two ends included.
        for (map_pos p : pts)
            if (path.empty() || map_getdistance(path.back().p, p) > 0)
                path.push_back(path_point{p, 30.0f});
    }
    // Everything below works on segments and reads the point after seg, so it needs at least two
    // points.
    if (path.size() < 2) {
        fprintf(stderr, "torvanel: drive: no road near %s in %s\n", drive_start.c_str(), datapath);
        exit(1);
    }
    // Cumulative distance (m) and the speed limit (m/s) along the path,
    // smoothed so that speeding up takes 1.5 m/s^2 and slowing down 2.5 m/s^2.
    size_t n = path.size();
    std::vector<double> s(n, 0), v(n);
    for (size_t k = 1; k < n; k++)
        s[k] = s[k - 1] + 1000.0 * map_getdistance(path[k - 1].p, path[k].p);
    for (size_t k = 0; k < n; k++)
        v[k] = path[k].vmax / 3.6;
    // Forward pass, from v^2 = v0^2 + 2as: 12 m after a standstill the speed is at most sqrt(2 *
    // 1.5 * 12) = 6 m/s.
    for (size_t k = 1; k < n; k++)
        v[k] = std::min(v[k], std::sqrt(v[k - 1] * v[k - 1] + 2 * 1.5 * (s[k] - s[k - 1])));
    // Backward pass, so that braking begins before the slow point: 20 m ahead of a stop at most
    // sqrt(2 * 2.5 * 20) = 10 m/s is allowed. The unsigned k is tested before it is decremented,
    // so the loop ends after index 0.
    for (size_t k = n - 1; k-- > 0;)
        v[k] = std::min(v[k], std::sqrt(v[k + 1] * v[k + 1] + 2 * 2.5 * (s[k + 1] - s[k])));
    // Interpolates the speed at x metres. The segment index only moves forward, so calls that
    // share one must not go back in x; it stops at n - 2, which keeps seg + 1 valid.
    auto speed_at = [&](double x, size_t *seg) {
        while (*seg + 2 < n && s[*seg + 1] < x)
            (*seg)++;
        double len = s[*seg + 1] - s[*seg];
        double t = len > 0 ? std::clamp((x - s[*seg]) / len, 0.0, 1.0) : 0;
        return std::max(0.0, v[*seg] + (v[*seg + 1] - v[*seg]) * t);
    };

    // Written beside its name and renamed over it once complete.
    char tmp[4096];
    if (drive_out.size() + 5 > sizeof tmp) {
        fprintf(stderr, "torvanel: drive: path too long: %s\n", drive_out.c_str());
        exit(2);
    }
    FILE *f = config_open_replace(drive_out.c_str(), tmp, sizeof tmp);
    if (!f) {
        fprintf(stderr, "torvanel: drive: cannot create %s: %s\n", drive_out.c_str(), strerror(errno));
        exit(1);
    }
    // Ten satellites drifting slowly across the sky.
    struct sat {
        int prn;
        double elev, az, snr;
    } sats[10];
    int prns[10] = {2, 5, 7, 9, 13, 16, 20, 23, 27, 30};
    // These draws come after those of walk and from the same generator, so the seed fixes the
    // whole file. Elevation starts at 10 to 84 degrees and signal at 30 to 45.
    for (int k = 0; k < 10; k++)
        sats[k] = sat{prns[k], 10.0 + (rng() % 75), static_cast<double>(rng() % 360), 30.0 + (rng() % 16)};
    double x = 0;
    size_t seg = 0;
    double speed = 0;
    int fixes = 0;
    const int t0 = 10 * 3600; // 10:00:00 UTC on 4 March 2016, when the map data was taken
    // The drive ends when the time is up or the path is used up, whichever comes first.
    for (int sec = 0; sec < drive_seconds && x < s[n - 1]; sec++) {
        // Half a second's speed ahead: a simple midpoint step.
        double v0 = speed_at(x, &seg);
        // The look ahead works on its own copy of the segment, so that seg does not run in front
        // of x.
        size_t seg2 = seg;
        double vmid = speed_at(x + v0 * 0.5, &seg2);
        // The first fix is a standing one. After it at least 0.5 m/s is kept, because the speed at
        // the start of a path from walk is 0 and x would never leave it.
        speed = std::max(vmid, sec == 0 ? 0.0 : 0.5);
        x = std::min(s[n - 1], x + (sec == 0 ? 0 : speed));
        speed_at(x, &seg);
        double len = s[seg + 1] - s[seg];
        double t = len > 0 ? std::clamp((x - s[seg]) / len, 0.0, 1.0) : 0;
        map_pos a = path[seg].p, b = path[seg + 1].p;
        double lon = a.lon + (static_cast<double>(b.lon) - a.lon) * t;
        double lat = a.lat + (static_cast<double>(b.lat) - a.lat) * t;
        // East comes first and north second, which gives degrees clockwise from north: due east is
        // 90, and due west comes out as -90 and becomes 270.
        double course = std::atan2(map_lon2km(b.lon - a.lon, a.lat), map_lat2km(b.lat - a.lat)) * 180 / M_PI;
        if (course < 0)
            course += 360;
        int tod = t0 + sec;
        char hms[16];
        // Second 75 is written as 100115.00. With at most 36000 seconds the last fix falls at
        // 19:59:59, so the fixed date in GPRMC stays right.
        snprintf(hms, sizeof hms, "%02d%02d%02d.00", tod / 3600, tod / 60 % 60, tod % 60);
        char body[160];
        // From m/s to knots: 10 m/s are 36 km/h, or 19.4 knots.
        double knots = (sec == 0 ? 0 : speed) * 3.6 / KMH_PER_KNOT;
        snprintf(body, sizeof body, "GPRMC,%s,A,%s,%s,%.1f,%.1f,040316,,,A", hms, deg_min(lat, true).c_str(),
                 deg_min(lon, false).c_str(), knots, course);
        std::string out = nmea(body);
        // The satellite count runs from 8 to 10, changing each minute, the dilution from 0.8 to
        // 1.1 and the altitude between 30 and 50 m, so the values vary as a receiver's would.
        snprintf(body, sizeof body, "GPGGA,%s,%s,%s,1,%02d,%.1f,%.1f,M,48.5,M,,", hms, deg_min(lat, true).c_str(),
                 deg_min(lon, false).c_str(), 8 + sec / 60 % 3, 0.8 + (sec % 7) * 0.05,
                 40.0 + 10 * std::sin(sec / 40.0));
        out += nmea(body);
        // A GPGSV sentence holds up to four satellites, so the ten are spread over three as 4, 4
        // and 2.
        for (int g = 0; g < 3; g++) {
            std::string b2 = "GPGSV,3," + std::to_string(g + 1) + ",10";
            for (int k = g * 4; k < std::min(10, g * 4 + 4); k++) {
                sat &st = sats[k];
                st.az = std::fmod(st.az + 0.004, 360.0);
                // Satellites at odd indexes rise and those at even ones sink, held between 5 and
                // 88 degrees; the signal jitters by up to 2 around its start value.
                st.elev = std::clamp(st.elev + ((k % 2) ? 0.002 : -0.002), 5.0, 88.0);
                int snr = static_cast<int>(st.snr + (rng() % 5)) - 2;
                char item[32];
                snprintf(item, sizeof item, ",%02d,%02d,%03d,%02d", st.prn, static_cast<int>(st.elev),
                         static_cast<int>(st.az), snr);
                b2 += item;
            }
            out += nmea(b2);
        }
        fputs(out.c_str(), f);
        fixes++;
    }
    // Until this succeeds the output is under its temporary name, so a drive that is cut short
    // does not leave a partial file under the name asked for.
    if (config_commit_file(f, tmp, drive_out.c_str()) != 0) {
        fprintf(stderr, "torvanel: drive: cannot write %s: %s\n", drive_out.c_str(), strerror(errno));
        exit(1);
    }
    map_clear();
    printf("{\"fixes\":%d,\"metres\":%.0f}\n", fixes, x);
}
} // namespace

void tools_register_drive(CLI::App &app) {
    CLI::App *d = app.add_subcommand("drive", "write an NMEA drive along the roads of an imported map");
    tools_add_dir_options(d, &drive_dirs);
    d->add_option("--out", drive_out, "NMEA file to write")->required();
    d->add_option("--start", drive_start, "LON,LAT near which the drive begins");
    d->add_option("--seconds", drive_seconds, "length of the drive in seconds (one fix each)");
    d->add_option("--seed", drive_seed, "choice of turns");
    d->add_option("--to", drive_to, "LON,LAT: drive along the route from --start to here instead");
    // The callback runs inside the parse, once the options of the command are stored; the exits in
    // run_drive therefore end the program from there.
    d->callback(run_drive);
}
