// `torvanel route`: one whole routing run without a window. The GPS is
// replaced by a valid fix held at the start position; the run ends once the
// chain stands (or the search fails), and the result is one JSON object.
#include "tools/commands.h"
#include "tools/held_fix.h"

#include "core/config.h"
#include "core/tracked_alloc.h"
#include "gps/gps.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "routing/guidance.h"
#include "routing/routing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Runs one route search from the command line and prints the outcome as a JSON object. CLI11 fills
// args, then the callback calls run(), which parses both positions, holds the start as the current
// fix, installs count_records() as the hook and starts the search. The chain and, on request, the
// steps are read back from the global routing and guidance state afterwards, so setup, run and
// output must keep this order. A failure gives a line on stderr and a non-zero exit code.
struct route_args {
    tool_dirs dirs;
    std::string from;
    std::string to;
    bool turns = false;
    bool fastest = false;
} args;

// Highest memory_live seen by count_records(), printed as peak_blocks. It is sampled only when the
// hook runs, so a peak between two calls does not show.
int peak_records = 0;

// Live records of the tracked allocator's table (blocks from ml_malloc and ml_realloc alike).
void count_records() {
    if (memory_live > peak_records)
        peak_records = memory_live;
}

// The steps of the chain as JSON objects, in driving order.
void append_turns(std::string &o) {
    char buf[256];
    for (int i = 0; i < guide_steps_cnt; i++) {
        const guide_step &s = guide_steps[i];
        // The comma goes in front of each step but the first, so the array never ends in one.
        o += i ? ",{\"maneuver\":" : "{\"maneuver\":";
        json_string(o, guide_maneuver_name(s.maneuver));
        o += ",\"name\":";
        // A name can need escaping and its length is not known here, so it goes straight into the
        // string; buf takes only numbers.
        json_string(o, s.name);
        snprintf(buf, sizeof buf, ",\"lon\":%.6f,\"lat\":%.6f,\"distance_km\":%.4f", static_cast<double>(s.pos.lon),
                 static_cast<double>(s.pos.lat), static_cast<double>(s.distance_km));
        o += buf;
        // Other manoeuvres have no "exit" key at all, so a reader of the JSON must treat it as
        // optional.
        if (s.maneuver == GUIDE_ROUNDABOUT) {
            snprintf(buf, sizeof buf, ",\"exit\":%d", s.exit);
            o += buf;
        }
        o += "}";
    }
}

// Returns the exit code: 2 for a position that does not parse, 1 for missing map data or a failed
// search, 0 when the chain stands. Both positions are parsed before tools_start(), so a typing
// error ends the command before any setup.
int run() {
    map_pos from, to;
    if (!tools_parse_lonlat(args.from, &from)) {
        fprintf(stderr, "torvanel route: --from must be LON,LAT in degrees, not \"%s\"\n", args.from.c_str());
        return 2;
    }
    if (!tools_parse_lonlat(args.to, &to)) {
        fprintf(stderr, "torvanel route: --to must be LON,LAT in degrees, not \"%s\"\n", args.to.c_str());
        return 2;
    }
    tools_start(args.dirs, false);
    if (!tools_map_data_present()) {
        fprintf(stderr, "torvanel route: no map data in %s\n", datapath);
        return 1;
    }
    map_init();
    // Read before routing_reset() and written back after it, so the mode of the run does not
    // depend on what the reset leaves in route_mode.
    const int mode = route_mode; // the setting, from config.txt
    routing_reset();
    route_mode = args.fastest ? ROUTE_MODE_FASTEST : mode;
    gps_position fix{};
    fix.lon = from.lon;
    fix.lat = from.lat;
    fix.quality = 1;
    tools_hold_fix(fix);
    // Stays 0 when no way is found at the held position; the error text at the end tells the cases
    // apart by it.
    int64_t held_id = 0;
    uint16_t held_sid = 0;
    tools_held_way(&held_id, &held_sid);
    route_src = tools_held_source();
    // Must be set before route_run(), or peak_records would still be 0 in the output.
    route_pass_hook = count_records;
    route_run(to, 1);

    const route_data *r = route;
    std::string o = "{\"state\":";
    json_string(o, route_state_name(r->state));
    char buf[256];
    snprintf(buf, sizeof buf,
             ",\"dest_dist\":%.6f,\"dest_angle\":%.4f,\"expanded\":%d,\"steps\":%d,\"peak_blocks\":%d,\"chain\":[",
             static_cast<double>(r->dest_dist), static_cast<double>(r->dest_angle), r->ways.cnt, r->steps,
             peak_records);
    o += buf;
    // Only this state has a chain to print. In other states the JSON is still complete, with an
    // empty chain and zero length and duration, so a script can parse the output of a failed
    // search too.
    const bool ok = r->state == ROUTE_ONWAY;
    const rtchain *c = &r->chain;
    for (int i = 0; ok && i < c->cnt; i++) {
        snprintf(buf, sizeof buf, "%s{\"id\":%lld,\"sid\":%d,\"first\":%d,\"last\":%d}", i ? "," : "",
                 static_cast<long long>(c->list[i].id), c->list[i].sid, c->list[i].first, c->list[i].last);
        o += buf;
    }
    snprintf(buf, sizeof buf, "],\"length_km\":%.4f,\"duration_s\":%.1f,\"mode\":\"%s\"",
             ok ? static_cast<double>(c->len) : 0.0, ok ? static_cast<double>(c->time_s) : 0.0,
             route_mode_name(route_mode));
    o += buf;
    if (args.turns) {
        o += ",\"turns\":[";
        // The run made the steps when its chain stood.
        if (ok && guide_steps_cnt > 0)
            append_turns(o);
        o += "]";
    }
    o += "}";
    puts(o.c_str());
    if (ok)
        return 0;
    // The destination is tested first: if neither end has a road nearby, only the destination is
    // reported.
    if (r->dest_id == 0)
        fprintf(stderr, "torvanel route: no road within %.0f m of the destination %.6f,%.6f in %s\n",
                ROUTE_NEAR_KM * 1000.0, to.lon, to.lat, datapath);
    else if (held_id == 0)
        fprintf(stderr, "torvanel route: no road within %.0f m of the start position %.6f,%.6f in %s\n",
                ROUTE_NEAR_KM * 1000.0, from.lon, from.lat, datapath);
    else
        fprintf(stderr, "torvanel route: no route from %.6f,%.6f to %.6f,%.6f (%d ways searched)\n", from.lon, from.lat,
                to.lon, to.lat, r->ways.cnt);
    return 1;
}
} // namespace

void tools_register_route(CLI::App &app) {
    CLI::App *cmd = app.add_subcommand("route", "a whole routing run without a window, printed as JSON");
    tools_add_dir_options(cmd, &args.dirs);
    cmd->add_option("--from", args.from, "start position LON,LAT (a valid fix held there)")->required();
    cmd->add_option("--to", args.to, "destination LON,LAT")->required();
    cmd->add_flag("--turns", args.turns, "add the manoeuvres along the chain (turn-by-turn steps)");
    cmd->add_flag("--fastest", args.fastest,
                  "the fastest legal drive (else the setting route_mode, shortest by default)");
    // The JSON is flushed before the exit code is decided. On success the callback returns to
    // CLI11 instead of ending the process.
    cmd->callback([]() {
        int rc = run();
        fflush(stdout);
        if (rc)
            exit(rc);
    });
}
