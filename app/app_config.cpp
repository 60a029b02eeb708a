// The settings of config.txt bound to the modules that use them: the view
// centre and scale, the GPS device, the NMEA-logging and debug switches. The
// core reads and writes the file as text; only this floor knows which module
// each key belongs to, and hands the values over at start-up and collects
// them again at every orderly exit.
#include "app/app_config.h"

#include "core/config.h"
#include "core/system.h"
#include "draw/draw_labels.h"
#include "draw/draw_scalebar.h"
#include "draw/draw_streets.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "gps/gps_device.h"
#include "gps/gps_track.h"
#include "map/map_webload.h"
#include "platform/speech.h"
#include "platform/window.h"
#include "routing/guide_run.h"
#include "routing/routing.h"
#include "search/favorites.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(CONFIG_DEVICELEN == GPS_DEVICELEN, "the run's device override holds a whole device string");

int app_ui_scale = 0;

namespace {
char override_server[MAP_WEB_SERVERLEN]; // map server of this run, as map_web_get_server writes it; empty: none
char file_server[MAP_WEB_SERVERLEN];     // the server the configuration had before the override
// The configuration file named a data directory.
bool file_has_datapath = false;

// A number that is not finite (nan, inf) is taken as missing: the setting keeps its default.
bool finite_number(const char *value, double *out) {
    *out = atof(value);
    return std::isfinite(*out) && std::isfinite(static_cast<float>(*out));
}

void apply_setting(const char *key, const char *value) {
    double num = 0;
    // A directory too long for its file names is refused, never cut into another one.
    if ((strcmp(key, "datapath") == 0 || strcmp(key, "logpath") == 0) && !config_dir_fits(value)) {
        char what[48];
        snprintf(what, sizeof what, "%s in config.txt", key);
        config_dir_refuse(what, value);
        return;
    }
    if (strcmp(key, "datapath") == 0) {
        snprintf(datapath, CONFIG_PATHLEN, "%s", value);
        config_dir_slash(datapath);
        snprintf(config_file_dir(1), CONFIG_PATHLEN, "%s", datapath);
        file_has_datapath = true;
    }
    if (strcmp(key, "ui_scale") == 0) {
        int n = atoi(value);
        app_ui_scale = n < 0 ? 0 : n > WND_UI_SCALE_MAX ? WND_UI_SCALE_MAX : n;
    }
    if (strcmp(key, "logpath") == 0) {
        snprintf(logpath, CONFIG_PATHLEN, "%s", value);
        config_dir_slash(logpath);
        snprintf(config_file_dir(2), CONFIG_PATHLEN, "%s", logpath);
    }
    if (strcmp(key, "view_lon") == 0 && finite_number(value, &num))
        view_lon = static_cast<float>(num);
    if (strcmp(key, "view_lat") == 0 && finite_number(value, &num))
        view_lat = static_cast<float>(num);
    if (strcmp(key, "view_scale") == 0 && finite_number(value, &num))
        draw_setscalef(static_cast<float>(num));
    if (strcmp(key, "gps_device") == 0)
        gps_set_device(value);
    if (strcmp(key, "map_server") == 0 && map_web_set_server(value) != 0)
        d_printf("config: map_server '%s' is not HOST[:PORT]; ignored", value);
    if (strcmp(key, "gpsf_log") == 0) {
        if (atoi(value) != 0)
            gpsflags |= 1;
        else
            gpsflags &= ~1;
    }
    if (strcmp(key, "gps_reconnect") == 0) {
        int v = atoi(value);
        gps_reconnect = v < 0 ? 0 : v;
    }
    if (strcmp(key, "gpx_homepage") == 0)
        snprintf(gps_gpx_homepage, sizeof gps_gpx_homepage, "%s", value);
    if (strcmp(key, "label_declutter") == 0)
        draw_label_declutter = atoi(value) != 0 ? 1 : 0;
    if (strcmp(key, "scale_bar") == 0)
        draw_scalebar_on = atoi(value) != 0 ? 1 : 0;
    if (strcmp(key, "street_names") == 0)
        draw_street_names = atoi(value) != 0 ? 1 : 0;
    if (strcmp(key, "label_halo") == 0)
        draw_label_halo = atoi(value) != 0 ? 1 : 0;
    if (strcmp(key, "palette") == 0 && draw_palette_set(value) != 0)
        d_printf("config: palette '%s' unknown; classic kept", value);
    if (strcmp(key, "speech") == 0)
        guide_speech_on = atoi(value) != 0 ? 1 : 0;
    if (strcmp(key, "speech_program") == 0)
        snprintf(speech_program, sizeof speech_program, "%s", value);
    if (strcmp(key, "route_mode") == 0 && route_mode_parse(value) >= 0)
        route_mode = route_mode_parse(value);
    if (strcmp(key, "debug") == 0 && finite_number(value, &num)) {
        if (num != 0.0)
            draw_set_flag(DRAW_F_DEBUG);
        else
            draw_del_flag(DRAW_F_DEBUG);
    }
}
} // namespace

void config_init() {
    config_dirs_init();
    config_draw_init();
    app_status = 0;
}

void config_load() {
    char fname[CONFIG_PATHLEN];
    config_getfilename(fname, sizeof fname);
    d_printf("load config file:%s", fname);
    config_builtin_dir("data", config_file_dir(1), CONFIG_PATHLEN);
    config_builtin_dir("log", config_file_dir(2), CONFIG_PATHLEN);
    file_has_datapath = false;
    app_ui_scale = 0;
    config_read(fname, apply_setting);
    // Directories given on the command line win over the file's. A data
    // directory given where the file names none becomes the file's, so that
    // the next plain start shows the same map.
    if (config_override_dir(1)[0]) {
        snprintf(datapath, CONFIG_PATHLEN, "%s", config_override_dir(1));
        if (!file_has_datapath)
            snprintf(config_file_dir(1), CONFIG_PATHLEN, "%s", config_override_dir(1));
    }
    if (config_override_dir(2)[0])
        snprintf(logpath, CONFIG_PATHLEN, "%s", config_override_dir(2));
    if (config_override_gps()[0]) {
        snprintf(config_file_gps(), CONFIG_DEVICELEN, "%s", gps_get_device());
        gps_set_device(config_override_gps());
    }
    if (override_server[0]) {
        map_web_get_server(file_server, sizeof file_server);
        map_web_set_server(override_server);
    }
    d_printf("configdir: %s", configpath);
    d_printf("datadir: %s", datapath);
    d_printf("logdir: %s", logpath);
    d_printf("cachedir: %s", "cache/");
    fav_load(fav_getfilename());
}

void config_save() {
    char fname[CONFIG_PATHLEN];
    config_getfilename(fname, sizeof fname);
    d_printf("save config file:%s", fname);
    char tmp[CONFIG_PATHLEN + FILE_TMPSUFFIXMAX];
    FILE *f = config_open_replace(fname, tmp, sizeof tmp);
    if (!f)
        return;
    fputs("# config file for torvanel\n\n", f);
    // Directories given for this run are not made permanent, unless changed during it.
    const char *odata = config_override_dir(1);
    const char *olog = config_override_dir(2);
    const char *data = odata[0] && strcmp(datapath, odata) == 0 ? config_file_dir(1) : datapath;
    const char *log = olog[0] && strcmp(logpath, olog) == 0 ? config_file_dir(2) : logpath;
    fprintf(f, "datapath=%s\n", data);
    fprintf(f, "logpath=%s\n", log);
    fprintf(f, "view_lon=%f\n", view_lon);
    fprintf(f, "view_lat=%f\n", view_lat);
    fprintf(f, "view_scale=%f\n", view_scale);
    fprintf(f, "gpsf_log=%d\n", gpsflags & 1);
    const char *device = gps_get_device();
    const char *ogps = config_override_gps();
    if (ogps[0] && config_file_gps()[0] && strcmp(device, ogps) == 0)
        device = config_file_gps();
    fprintf(f, "gps_device=%s\n", device);
    fprintf(f, "gps_reconnect=%d\n", gps_reconnect);
    fprintf(f, "gpx_homepage=%s\n", gps_gpx_homepage);
    fprintf(f, "debug=%d\n", (view_flags & DRAW_F_DEBUG) ? 1 : 0);
    char server[MAP_WEB_SERVERLEN];
    map_web_get_server(server, sizeof server);
    fprintf(f, "map_server=%s\n", override_server[0] && strcmp(server, override_server) == 0 ? file_server : server);
    fprintf(f, "label_declutter=%d\n", draw_label_declutter);
    fprintf(f, "scale_bar=%d\n", draw_scalebar_on);
    fprintf(f, "street_names=%d\n", draw_street_names);
    fprintf(f, "label_halo=%d\n", draw_label_halo);
    fprintf(f, "palette=%s\n", draw_palette_name(draw_palette));
    fprintf(f, "speech=%d\n", guide_speech_on);
    fprintf(f, "speech_program=%s\n", speech_program);
    fprintf(f, "route_mode=%s\n", route_mode_name(route_mode));
    fprintf(f, "ui_scale=%d\n", app_ui_scale);
    config_commit_file(f, tmp, fname);
}

int config_set_map_server_override(const char *server) {
    if (!server || !*server) {
        override_server[0] = file_server[0] = 0;
        return 0;
    }
    // Checked and brought to its written form through the setting itself.
    char keep_host[MAP_WEB_HOSTLEN], keep_port[MAP_WEB_PORTLEN];
    snprintf(keep_host, sizeof keep_host, "%s", map_web_host);
    snprintf(keep_port, sizeof keep_port, "%s", map_web_port);
    if (map_web_set_server(server) != 0)
        return -1;
    map_web_get_server(override_server, sizeof override_server);
    snprintf(map_web_host, sizeof map_web_host, "%s", keep_host);
    snprintf(map_web_port, sizeof map_web_port, "%s", keep_port);
    return 0;
}
