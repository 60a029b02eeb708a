// `torvanel config show` and `torvanel where`.
#include "tools/commands.h"

#include "core/config.h"
#include "draw/draw_view.h"
#include "gps/gps_device.h"
#include "gps/gps_track.h"
#include "map/map_coord.h"
#include "map/map_webload.h"
#include "search/favorites.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// Kept at namespace scope because the options registered below store into these variables during
// parsing, after tools_register_config has returned.
tool_dirs show_dirs;
tool_dirs where_dirs;
float where_lon = 0, where_lat = 0;

// Appends one "key":value pair with six decimals and no comma; the caller places the separators.
// The key is not escaped, so it must be a plain literal, short enough to share the 64 bytes with
// its number.
void num(std::string &out, const char *key, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "\"%s\":%.6f", key, v);
    out += buf;
}

// Builds the whole object in one string and prints it last. tools_start runs with its default
// create_data, so showing the settings also creates a missing map data directory.
void run_show() {
    tools_start(show_dirs);
    std::string o = "{\"configpath\":";
    json_string(o, configpath);
    o += ",\"datapath\":";
    json_string(o, datapath);
    o += ",\"logpath\":";
    json_string(o, logpath);
    o += ',';
    num(o, "view_lon", view_lon);
    o += ',';
    num(o, "view_lat", view_lat);
    o += ',';
    num(o, "view_scale", view_scale);
    o += ",\"gps_device\":";
    json_string(o, gpsdevice);
    o += ",\"gpsf_log\":";
    // Only bit 0 of the flags is reported here; the other bits do not show in the output.
    o += (gpsflags & 1) ? '1' : '0';
    o += ",\"gps_reconnect\":" + std::to_string(gps_reconnect);
    o += ",\"gpx_homepage\":";
    json_string(o, gps_gpx_homepage);
    o += ",\"debug\":";
    o += (view_flags & DRAW_F_DEBUG) ? '1' : '0';
    char server[MAP_WEB_SERVERLEN];
    map_web_get_server(server, sizeof server);
    o += ",\"map_server\":";
    json_string(o, server);
    o += ",\"favorites\":[";
    for (int i = 0; i < favorites_cnt; i++) {
        // The comma goes before every entry but the first, so an empty list prints as [].
        if (i)
            o += ',';
        o += '{';
        num(o, "lon", favorites[i].pos.lon);
        o += ',';
        num(o, "lat", favorites[i].pos.lat);
        o += ",\"name\":";
        json_string(o, favorites[i].name);
        o += '}';
    }
    o += "]}";
    puts(o.c_str());
}

void run_where() {
    // The finite test is needed beside the ranges: NaN compares false with every bound and would
    // otherwise pass on to the cell arithmetic.
    if (!std::isfinite(where_lon) || !std::isfinite(where_lat) || where_lon < -180 || where_lon > 180 ||
        where_lat < -90 || where_lat > 90) {
        fprintf(stderr, "torvanel where: LON must lie in -180..180 and LAT in -90..90\n");
        exit(1);
    }
    map_ipos c = map_pos2ipos(map_pos{where_lon, where_lat});
    char name[128];
    // The quotient of each cell coordinate names the file and the remainder below picks the cell
    // inside it. If the factor were 10, cell 123,45 would lie in mlon12lat4.mapdata as number 3 *
    // 10 + 5 = 35.
    snprintf(name, sizeof name, "mlon%dlat%d.mapdata", c.x / MAP_HASH_DEGFACTOR, c.y / MAP_HASH_DEGFACTOR);
    int nr = (c.x % MAP_HASH_DEGFACTOR) * MAP_HASH_DEGFACTOR + (c.y % MAP_HASH_DEGFACTOR);
    std::string o;
    char buf[64];
    snprintf(buf, sizeof buf, "{\"x\":%d,\"y\":%d,\"file\":", c.x, c.y);
    o += buf;
    json_string(o, name);
    snprintf(buf, sizeof buf, ",\"nr\":%d}", nr);
    o += buf;
    puts(o.c_str());
}
} // namespace

void tools_register_config(CLI::App &app) {
    CLI::App *config = app.add_subcommand("config", "show the effective settings");
    // Makes a bare "torvanel config" a usage error instead of a silent success.
    config->require_subcommand(1);
    CLI::App *show = config->add_subcommand("show", "print the effective settings as one JSON object");
    tools_add_dir_options(show, &show_dirs);
    show->callback(run_show);

    CLI::App *where = app.add_subcommand("where", "print the cell, tile file and cell number of a position");
    where->add_option("LON", where_lon, "longitude in degrees")->required();
    where->add_option("LAT", where_lat, "latitude in degrees")->required();
    where->callback(run_where);
}
