// `torvanel fetch`: the map refresh without a window. Downloads the tile file
// at a position, or every tile file of the rectangle between two positions
// widened by the refresh margin, from the map server; progress goes to
// stderr, one JSON line per tile to stdout. The exit status is 1 when any
// tile was not replaced.
#include "tools/commands.h"

#include "app/app_config.h"
#include "core/config.h"
#include "core/hooks.h"
#include "core/system.h"
#include "map/map_coord.h"
#include "map/map_loadsave.h"
#include "map/map_webload.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr float FETCH_MARGIN_KM = 100.0f; // the menu's refresh margin around the rectangle

tool_dirs fetch_dirs;
// NaN marks a position not given; it fails every comparison in position_ok, so it can never pass
// as a real one.
double fetch_lon = NAN, fetch_lat = NAN;
std::string fetch_to;
float fetch_margin = FETCH_MARGIN_KM;
double fetch_timeout = MAP_WEB_STALL_MS / 1000.0;
double fetch_deadline = MAP_WEB_DEADLINE_MS / 1000.0;
constexpr double FETCH_DEADLINE_MAX = 86400; // seconds; a day is more than any tile needs
// Counted by fetch_tile and turned into the exit status at the end of run_fetch.
int fetch_failed = 0;

void progress_to_stderr(const char *text, int) {
    if (text && *text)
        fprintf(stderr, "torvanel fetch: %s\n", text);
}

bool position_ok(double lon, double lat) {
    // Longitude 180 is left out because it is the same meridian as -180; latitude includes both
    // poles.
    return lon >= -180.0 && lon < 180.0 && lat >= -90.0 && lat <= 90.0;
}

// One tile: download, then its JSON line.
void fetch_tile(void *, int col, int row) {
    char name[MAP_LS_FNAMELEN], path[MAP_LS_FNAMELEN], prefix[32];
    // col and row count tiles, while the name functions take cell numbers, hence the
    // multiplication; run_fetch divides by the same factor to get here.
    map_ls_get_filename_only(name, sizeof name, col * MAP_LSHASHFACTOR, row * MAP_LSHASHFACTOR);
    map_ls_get_filename(path, sizeof path, col * MAP_LSHASHFACTOR, row * MAP_LSHASHFACTOR);
    snprintf(prefix, sizeof prefix, "%d,%d  ", row, col);
    // map_web_last describes the latest transfer, so the JSON line must be built before the next
    // tile is fetched. A failure is only counted, and the remaining tiles are still tried.
    int r = map_webload_with_rules(name, path, prefix);
    if (r != MAP_WEB_OK)
        fetch_failed++;
    std::string o = "{\"name\":";
    json_string(o, name);
    char buf[160];
    snprintf(buf, sizeof buf, ",\"bytes\":%lld,\"result\":\"%s\",\"http_status\":%d",
             static_cast<long long>(map_web_last.bytes), map_web_result_name(r), map_web_last.http_status);
    o += buf;
    if (r != MAP_WEB_OK) {
        o += ",\"why\":";
        json_string(o, map_web_last.why);
    } else {
        // The tile's routing rules, fetched with it (absent on a server without them).
        o += ",\"rules\":";
        json_string(o, map_web_result_name(map_web_last.rules_result));
    }
    o += '}';
    puts(o.c_str());
    // Flushed for each tile, so that a program reading through a pipe sees the line when the tile
    // is done and not at the end of the run.
    fflush(stdout);
}

void run_fetch() {
    // All values are checked before tools_start, so a usage error ends with status 2 before any
    // directory is created or anything is downloaded.
    if (!position_ok(fetch_lon, fetch_lat)) {
        fprintf(stderr, "torvanel: --lon must lie in [-180, 180) and --lat in [-90, 90]\n");
        exit(2);
    }
    double to_lon = NAN, to_lat = NAN;
    if (!fetch_to.empty()) {
        char *end = nullptr;
        to_lon = strtod(fetch_to.c_str(), &end);
        if (!end || *end != ',') {
            fprintf(stderr, "torvanel: --to must be LON,LAT\n");
            exit(2);
        }
        const char *lat_text = end + 1;
        to_lat = strtod(lat_text, &end);
        // The latitude must have digits and use up the rest of the text: "7.5,43.8" passes, while
        // "7.5," and "7.5,43.8x" are refused.
        if (end == lat_text || *end || !position_ok(to_lon, to_lat)) {
            fprintf(stderr, "torvanel: --to must be LON,LAT inside [-180, 180) x [-90, 90]\n");
            exit(2);
        }
    }
    // Written as the negation of the valid range, here and in the next two checks, so that a NaN
    // is refused as well.
    if (!(fetch_timeout > 0 && fetch_timeout <= 3600)) {
        fprintf(stderr, "torvanel: --timeout must be between 0 and 3600 seconds\n");
        exit(2);
    }
    if (!(fetch_deadline > 0 && fetch_deadline <= FETCH_DEADLINE_MAX)) {
        fprintf(stderr, "torvanel: --deadline must be between 0 and %.0f seconds\n", FETCH_DEADLINE_MAX);
        exit(2);
    }
    if (!(fetch_margin >= 0 && fetch_margin <= 1000)) {
        fprintf(stderr, "torvanel: --margin must be between 0 and 1000 km\n");
        exit(2);
    }
    tools_start(fetch_dirs);
    map_init();
    // The status hook and the time limits have to be set before the first tile is fetched.
    hooks_set_status(progress_to_stderr);
    // Seconds become whole milliseconds, 30 giving 30000. The upper limits checked above keep the
    // products within an int: a day is 86400000.
    map_web_stall_ms = static_cast<int>(fetch_timeout * 1000.0);
    map_web_deadline_ms = static_cast<int>(fetch_deadline * 1000.0);
    map_pos a{static_cast<float>(fetch_lon), static_cast<float>(fetch_lat)};
    if (fetch_to.empty()) {
        map_ipos c = map_pos2ipos(a);
        // Without --to only the tile that holds the position is fetched, and the margin plays no
        // part.
        fetch_tile(nullptr, c.x / MAP_LSHASHFACTOR, c.y / MAP_LSHASHFACTOR);
    } else {
        map_pos b{static_cast<float>(to_lon), static_cast<float>(to_lat)};
        map_refreshblock_each(a, b, fetch_margin, fetch_tile, nullptr);
    }
    map_clear();
    // Ends the program from inside the parse callback, so tools_run_app does not return after a
    // fetch.
    exit(fetch_failed ? 1 : 0);
}

} // namespace

void tools_add_map_server_option(CLI::App *cmd) {
    cmd->add_option_function<std::string>(
        "--map-server",
        [](const std::string &server) {
            // This runs during the parse, before the command's own callback, so the server is
            // known when the transfers start. The exception is a parse error, which tools_run_app
            // turns into one line on stderr and status 2.
            if (config_set_map_server_override(server.c_str()) != 0)
                throw CLI::ValidationError("--map-server", "'" + server + "' is not HOST[:PORT]");
        },
        "map server for this run, HOST[:PORT] or [IPv6]:PORT (default localhost:80, or map_server in config.txt)");
}

void tools_register_fetch(CLI::App &app) {
    CLI::App *fetch =
        app.add_subcommand("fetch", "download the tile file at a position, or all of a rectangle, from the map server");
    tools_add_dir_options(fetch, &fetch_dirs);
    tools_add_map_server_option(fetch);
    fetch->add_option("--lon", fetch_lon, "longitude in degrees")->required();
    fetch->add_option("--lat", fetch_lat, "latitude in degrees")->required();
    fetch->add_option("--to", fetch_to,
                      "LON,LAT: fetch every tile of the rectangle up to this corner, widened by the margin");
    fetch->add_option("--margin", fetch_margin, "km added around the rectangle of --to (default 100)");
    fetch->add_option("--timeout", fetch_timeout,
                      "seconds without data (or with less than 1 KiB) after which a transfer is given up (default 30)");
    fetch->add_option("--deadline", fetch_deadline, "seconds a whole transfer may take (default 600)");
    fetch->callback(run_fetch);
}
