// `torvanel guide`: a replayed drive along a route, without a window. The
// route is searched from the first valid fix to the destination; then every
// fix of the log moves the vehicle along the chain (and searches again when
// it has left the chain for good), and one JSON line per fix epoch tells the
// route it follows (1 for the first, one more for each new search), the next
// manoeuvre ("recalculating" once the vehicle has left the route), its
// distance along the chain and the text spoken at that fix.
#include "tools/commands.h"
#include "tools/held_fix.h"

#include "core/config.h"
#include "core/system.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "platform/speech.h"
#include "routing/guidance.h"
#include "routing/guide_run.h"
#include "routing/routing.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
struct guide_args {
    tool_dirs dirs;
    std::string gps;
    std::string to;
    bool speech = false;
} args;

// A routing run from the held fix until its chain stands; true when it does.
bool search(map_pos dest) {
    route_src = tools_held_source();
    route_run(dest, 1);
    return route && route->state == ROUTE_ONWAY && route->chain.cnt > 0;
}

// The fix's time as the trace shows it, UTC.
std::string fix_time(int32_t seconds) {
    char t[32] = "";
    time_t when = seconds;
    tm parts;
    if (gmtime_r(&when, &parts))
        strftime(t, sizeof t, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return t;
}

void print_fix(const gps_position &g, bool routed, int route_no) {
    std::string o;
    char buf[192];
    snprintf(buf, sizeof buf, "{\"time\":%d,\"lon\":%.6f,\"lat\":%.6f,\"speed\":%.2f,\"state\":", g.time,
             static_cast<double>(g.lon), static_cast<double>(g.lat), static_cast<double>(g.speed));
    o += buf;
    json_string(o, route ? route_state_name(route->state) : "none");
    int i = guide_current.next;
    if (route_no > 0) {
        snprintf(buf, sizeof buf, ",\"route\":%d", route_no);
        o += buf;
    }
    if (route_no > 0 && guide_recalculating()) {
        snprintf(buf, sizeof buf, ",\"next\":\"recalculating\",\"off_km\":%.4f,\"back_km\":%.4f",
                 static_cast<double>(guide_current.off_km), static_cast<double>(guide_current.back_km));
        o += buf;
    } else if (routed && i >= 0 && i < guide_steps_cnt) {
        o += ",\"next\":";
        json_string(o, guide_maneuver_name(guide_steps[i].maneuver));
        o += ",\"name\":";
        json_string(o, guide_steps[i].name);
        snprintf(buf, sizeof buf, ",\"distance_km\":%.4f,\"along_km\":%.4f,\"off_km\":%.4f,\"back_km\":%.4f",
                 static_cast<double>(guide_current.to_next_km), static_cast<double>(guide_current.along_km),
                 static_cast<double>(guide_current.off_km), static_cast<double>(guide_current.back_km));
        o += buf;
    }
    if (guide_current.said[0]) {
        o += ",\"say\":";
        json_string(o, guide_current.said);
    }
    o += "}";
    puts(o.c_str());
    fflush(stdout);
}

int run() {
    map_pos dest;
    if (!tools_parse_lonlat(args.to, &dest)) {
        fprintf(stderr, "torvanel guide: --to must be LON,LAT in degrees, not \"%s\"\n", args.to.c_str());
        return 2;
    }
    if (args.gps.size() >= GPS_DEVICELEN) {
        fprintf(stderr, "torvanel guide: device string too long\n");
        return 2;
    }
    tools_start(args.dirs);
    map_init();
    routing_reset();
    guide_reset();
    guide_follow_reset();
    if (args.speech)
        guide_speech_on = 1;
    gps_set_device(args.gps.c_str());
    gps_start();
    if (gpsstatus != 1) {
        fprintf(stderr, "torvanel guide: cannot open the GPS device \"%s\"%s%s\n", args.gps.c_str(),
                gps_failtext[0] ? ": " : "", gps_failtext);
        return 1;
    }
    bool routed = false, given_up = false;
    int fixes = 0;
    int route_no = 0; // routes made so far: 1 for the first, one more for each new search
    bool have_epoch = false;
    gps_position epoch{};
    while (gpsstatus == 1) {
        bool ended = gps_file_get_state() == GPS_FILE_END;
        gps_position *p = gps_loop();
        if (!p) {
            if (ended || gpslasttype != GPS_DEVICE_FILE)
                break;
            continue;
        }
        speech_poll();
        if (!p->valid)
            continue;
        // One fix per epoch: the sentences of one second (RMC, GGA) carry the same time and place.
        if (have_epoch && p->time == epoch.time && p->lon == epoch.lon && p->lat == epoch.lat)
            continue;
        have_epoch = true;
        epoch = *p;
        fixes++;
        tools_hold_fix(*p);
        guide_current.said[0] = 0;
        if (!routed && !given_up) {
            routed = search(dest);
            route_no += routed ? 1 : 0;
            if (!routed) {
                given_up = true;
                fprintf(stderr, "torvanel guide: no route from %.6f,%.6f to %.6f,%.6f\n", p->lon, p->lat, dest.lon,
                        dest.lat);
            }
        }
        if (routed) {
            route_data *r = route;
            r->pos = map_pos{p->lon, p->lat};
            tools_held_way(&r->onway_id, &r->onway_sid);
            route_onway(r);
            if (r->state == ROUTE_INIT) {
                // Off the chain for good: a new search from here, then on along the new chain.
                routed = search(dest);
                route_no += routed ? 1 : 0;
            }
            if (routed)
                guide_on_fix(route->pos, p->speed, fix_time(p->time).c_str());
        }
        print_fix(*p, routed, route_no);
    }
    gps_stop();
    if (guide_speech_on)
        speech_drain(30);
    // The instructions are all out; that they were not spoken is said, not an error.
    if (guide_speech_on && speech_failed())
        fprintf(stderr, "torvanel guide: speech switched off: %s\n", speech_fail_text());
    if (fixes == 0) {
        fprintf(stderr, "torvanel guide: no valid fix in \"%s\"\n", args.gps.c_str());
        return 1;
    }
    return given_up ? 1 : 0;
}
} // namespace

bool guide_route_points(map_pos from, map_pos to, std::vector<map_pos> *out) {
    map_init();
    routing_reset();
    gps_position g{};
    g.lon = from.lon;
    g.lat = from.lat;
    tools_hold_fix(g);
    // The run makes the steps, and with them the chain's points, when its chain stands.
    if (!search(to) || guide_points_cnt() == 0)
        return false;
    for (int i = 0; i < guide_points_cnt(); i++)
        out->push_back(guide_point(i));
    return true;
}

void tools_register_guide(CLI::App &app) {
    CLI::App *cmd = app.add_subcommand("guide", "a replayed drive along a route: the next manoeuvre at every fix");
    tools_add_dir_options(cmd, &args.dirs);
    cmd->add_option("--gps", args.gps, "the GPS device, e.g. file:sim,drive.nmea (replayed at once)")->required();
    cmd->add_option("--to", args.to, "destination LON,LAT")->required();
    cmd->add_flag("--speech", args.speech, "also speak the instructions (speech_program, espeak-ng by default)");
    cmd->callback([]() {
        int rc = run();
        fflush(stdout);
        if (rc)
            exit(rc);
    });
}
