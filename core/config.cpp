// Working directories and the configuration file.
#include "core/config.h"

#include "core/system.h"
#include "draw/draw_view.h"
#include "draw/draw_styles.h"
#include "gps/gps_device.h"
#include "search/favorites.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

char configpath[CONFIG_PATHLEN];
char datapath[CONFIG_PATHLEN];
char logpath[CONFIG_PATHLEN];
int app_status = 0;

namespace {
char override_dir[3][CONFIG_PATHLEN]; // config, data, log
char override_gps[GPS_DEVICELEN];      // device of this run; empty: none
char file_gps[GPS_DEVICELEN];          // the device the configuration had before the override
// datapath and logpath as the configuration file (or the built-in value) has
// them: what config_save writes while a directory of this run is in use.
char file_dir[3][CONFIG_PATHLEN];

void copy_dir(char *dst, const char *src) {
    // A directory always ends with its separator so that a file name can be appended.
    snprintf(dst, CONFIG_PATHLEN, "%s", src);
    size_t n = strlen(dst);
    if (n > 0 && dst[n - 1] != '/') {
        if (n + 1 < CONFIG_PATHLEN) {
            dst[n] = '/';
            dst[n + 1] = 0;
        } else {
            dst[n - 1] = '/';
        }
    }
}

void create_dir(const char *path) {
    if (dir_exist(path))
        return;
    char tmp[CONFIG_PATHLEN];
    snprintf(tmp, sizeof tmp, "%s", path);
    size_t n = strlen(tmp);
    if (n > 0)
        tmp[n - 1] = 0;
    d_printf("create config dir:%s", tmp);
    config_mkdirs(tmp);
}

void rtrim_spaces(char *s) {
    size_t n = strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = 0;
}
} // namespace

void config_set_override(const char *configdir, const char *datadir, const char *logdir) {
    const char *dirs[3] = {configdir, datadir, logdir};
    for (int i = 0; i < 3; i++) {
        override_dir[i][0] = 0;
        if (dirs[i] && *dirs[i])
            copy_dir(override_dir[i], dirs[i]);
    }
}

void config_set_gps_override(const char *device) {
    snprintf(override_gps, sizeof override_gps, "%s", device ? device : "");
}

int config_gps_override_active() { return override_gps[0] ? 1 : 0; }

void config_reset() {
    for (auto &d : override_dir)
        d[0] = 0;
    override_gps[0] = 0;
    file_gps[0] = 0;
    for (auto &d : file_dir)
        d[0] = 0;
    configpath[0] = datapath[0] = logpath[0] = 0;
    app_status = 0;
}

void config_builtin_dir(const char *role, char *out, int outlen) {
    const char *env = nullptr;
    const char *fallback = nullptr;
    const char *sub = nullptr;
    if (strcmp(role, "config") == 0) {
        env = "XDG_CONFIG_HOME", fallback = ".config", sub = "torvanel/";
    } else if (strcmp(role, "data") == 0) {
        env = "XDG_DATA_HOME", fallback = ".local/share", sub = "torvanel/map/";
    } else {
        env = "XDG_STATE_HOME", fallback = ".local/state", sub = "torvanel/log/";
    }
    const char *base = getenv(env);
    // XDG: a relative value is invalid and is ignored.
    if (base && base[0] == '/') {
        snprintf(out, outlen, "%s%s%s", base, base[strlen(base) - 1] == '/' ? "" : "/", sub);
        return;
    }
    const char *home = getenv("HOME");
    if (!home || !*home)
        home = "/tmp";
    snprintf(out, outlen, "%s%s%s/%s", home, home[strlen(home) - 1] == '/' ? "" : "/", fallback, sub);
}

int config_mkdirs(const char *path) {
    char tmp[CONFIG_PATHLEN];
    snprintf(tmp, sizeof tmp, "%s", path);
    size_t n = strlen(tmp);
    while (n > 1 && tmp[n - 1] == '/')
        tmp[--n] = 0;
    if (n == 0)
        return -1;
    for (char *p = tmp + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        if (mkdir(tmp, 0755) != 0 && errno != EEXIST)
            return -1;
        *p = '/';
    }
    if (mkdir(tmp, 0755) != 0 && errno != EEXIST)
        return -1;
    return dir_exist(tmp) ? 0 : -1;
}

FILE *config_open_replace(const char *path, char *tmpname, int tmplen) {
    snprintf(tmpname, tmplen, "%s.tmp", path);
    return fopen(tmpname, "w");
}

int config_commit_file(FILE *f, const char *tmpname, const char *path) {
    bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmpname, path) != 0) {
        unlink(tmpname);
        return -1;
    }
    return 0;
}

void config_getfilename(char *out, int outlen) { snprintf(out, outlen, "%sconfig.txt", configpath); }

void config_init() {
    char dir[CONFIG_PATHLEN];
    char *paths[3] = {configpath, datapath, logpath};
    const char *roles[3] = {"config", "data", "log"};
    for (int i = 0; i < 3; i++) {
        if (override_dir[i][0]) {
            snprintf(paths[i], CONFIG_PATHLEN, "%s", override_dir[i]);
        } else {
            config_builtin_dir(roles[i], dir, sizeof dir);
            snprintf(paths[i], CONFIG_PATHLEN, "%s", dir);
        }
    }
    // The log directory must exist before the trace can be written into it.
    create_dir(logpath);
    d_print_init();
    create_dir(configpath);
    create_dir(logpath);
    config_draw_init();
    app_status = 0;
}

void config_load() {
    char fname[CONFIG_PATHLEN];
    config_getfilename(fname, sizeof fname);
    d_printf("load config file:%s", fname);
    config_builtin_dir("data", file_dir[1], CONFIG_PATHLEN);
    config_builtin_dir("log", file_dir[2], CONFIG_PATHLEN);
    FILE *f = fopen(fname, "r");
    if (f) {
        char line[CONFIG_LINELEN];
        while (fgets(line, sizeof line, f)) {
            char *lf = strchr(line, '\n');
            if (lf)
                *lf = 0;
            if (line[0] == 0)
                continue;
            char *key = line;
            while (*key && isspace(static_cast<unsigned char>(*key)))
                key++;
            char *eq = strchr(line, '=');
            if (!eq)
                continue;
            *eq = 0;
            char *value = eq + 1;
            while (*value == ' ')
                value++;
            rtrim_spaces(key);
            rtrim_spaces(value);
            if (value[0] == 0)
                continue;
            for (char *k = key; *k; k++)
                *k = static_cast<char>(tolower(static_cast<unsigned char>(*k)));

            if (strcmp(key, "datapath") == 0) {
                snprintf(datapath, CONFIG_PATHLEN, "%s", value);
                snprintf(file_dir[1], CONFIG_PATHLEN, "%s", value);
            }
            if (strcmp(key, "logpath") == 0) {
                snprintf(logpath, CONFIG_PATHLEN, "%s", value);
                snprintf(file_dir[2], CONFIG_PATHLEN, "%s", value);
            }
            if (strcmp(key, "view_lon") == 0)
                view_lon = static_cast<float>(atof(value));
            if (strcmp(key, "view_lat") == 0)
                view_lat = static_cast<float>(atof(value));
            if (strcmp(key, "view_scale") == 0)
                draw_setscalef(static_cast<float>(atof(value)));
            if (strcmp(key, "gps_device") == 0)
                gps_set_device(value);
            if (strcmp(key, "gpsf_log") == 0) {
                if (atoi(value) != 0)
                    gpsflags |= 1;
                else
                    gpsflags &= ~1;
            }
            if (strcmp(key, "debug") == 0) {
                if (atof(value) != 0.0)
                    draw_set_flag(DRAW_F_DEBUG);
                else
                    draw_del_flag(DRAW_F_DEBUG);
            }
        }
        fclose(f);
    }
    // Directories given on the command line win over the file's.
    if (override_dir[1][0])
        snprintf(datapath, CONFIG_PATHLEN, "%s", override_dir[1]);
    if (override_dir[2][0])
        snprintf(logpath, CONFIG_PATHLEN, "%s", override_dir[2]);
    if (override_gps[0]) {
        snprintf(file_gps, sizeof file_gps, "%s", gps_get_device());
        gps_set_device(override_gps);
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
    char tmp[CONFIG_PATHLEN + 8];
    FILE *f = config_open_replace(fname, tmp, sizeof tmp);
    if (!f)
        return;
    fputs("# config file for torvanel\n\n", f);
    // Directories given for this run are not made permanent, unless changed during it.
    const char *data = override_dir[1][0] && strcmp(datapath, override_dir[1]) == 0 ? file_dir[1] : datapath;
    const char *log = override_dir[2][0] && strcmp(logpath, override_dir[2]) == 0 ? file_dir[2] : logpath;
    fprintf(f, "datapath=%s\n", data);
    fprintf(f, "logpath=%s\n", log);
    fprintf(f, "view_lon=%f\n", view_lon);
    fprintf(f, "view_lat=%f\n", view_lat);
    fprintf(f, "view_scale=%f\n", view_scale);
    fprintf(f, "gpsf_log=%d\n", gpsflags & 1);
    const char *device = gps_get_device();
    if (override_gps[0] && file_gps[0] && strcmp(device, override_gps) == 0)
        device = file_gps;
    fprintf(f, "gps_device=%s\n", device);
    fprintf(f, "debug=%d\n", (view_flags & DRAW_F_DEBUG) ? 1 : 0);
    config_commit_file(f, tmp, fname);
}
