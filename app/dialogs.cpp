// The handlers of dialogs 200 and 260 and the commands around them.
//
// Dialog 200 edits the device string in its edit field: the port and rate
// radios write "serial:com%d,%d", the simulation box switches between
// "file:" and "file:sim," keeping the file name, File picks an NMEA file and
// Detect the next receiver present. Beyond the two com ports, a serial
// device given by its path ("serial:/dev/ttyUSB0,4800") keeps its path when
// a rate is picked. The logging box changes the flag at once; Cancel puts
// it back with the port and rate.
#include "app/dialogs.h"

#include "core/config.h"
#include "core/hooks.h"
#include "core/system.h"
#include "draw/draw.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "gps/gps_track.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "platform/file_dialog.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/window.h"
#include "routing/routing.h"
#include "search/search.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

char gps_wince_device[GPS_DEVICELEN] = "";
char select_dir_path[SELECT_DIR_LEN] = "";
char select_dir_caption[SELECT_DIR_LEN] = "";
gps_detect_config dialogs_detect_config = gps_detect_default;

namespace {

constexpr int TEXT_MAX = DLG_TEXTLEN * 3; // UTF-8 bytes of a whole control text

// Why dialog 200 left the device as it was, for the status line after it.
char device_refused[STATUSLINE_LEN] = "";
int detect_cursor = -1;

// The filter of the File button, already wide as the dialog takes it.
const uint16_t nmea_filter[] = {'N', 'M', 'E', 'A', '-', 'D', 'a', 't', 'e', 'i', 0,   '*', '.', 'n',
                                'm', 'e', 'a', 0,   'A', 'l', 'l', 0,   '*', '.', '*', 0,   0};

void status(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void status(const char *fmt, ...) {
    char buf[STATUSLINE_LEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    main_wnd_status(buf, -1);
}

// The device type of a device string, by its prefix as the GPS takes it.
int type_of(const char *dev) {
    if (strncmp(dev, "serial:", 7) == 0)
        return GPS_DEVICE_SERIAL;
    if (strncmp(dev, "file:", 5) == 0)
        return GPS_DEVICE_FILE;
    if (strncmp(dev, "gpsd:", 5) == 0)
        return GPS_DEVICE_GPSD;
    return GPS_DEVICE_NONE;
}

std::string item_text(dlg_handle dlg, int id) {
    char buf[TEXT_MAX];
    GetDlgItemText_wa(dlg, id, buf, sizeof buf);
    return buf;
}

int baud_index_of(int rate) {
    for (int i = 0; i < GPS_SERIAL_BAUDCNT; i++)
        if (gps_serial_baudratearray[i] == rate)
            return i;
    return -1;
}

// A serial device named by its path ("serial:/dev/...").
bool is_path_device(const std::string &dev) {
    return dev.compare(0, 8, "serial:/") == 0;
}

// The field as the radios set it: "serial:com%d,%d", or with keep_path a
// device given by its path with the new rate.
void show_serial(dlg_handle dlg, bool keep_path) {
    std::string dev = item_text(dlg, IDC_DEVICE);
    char text[GPS_DEVICELEN];
    int rate = gps_serial_baudratearray[gps_serial_baudrate];
    if (keep_path && is_path_device(dev)) {
        std::string path = dev.substr(7, dev.find(',') == std::string::npos ? std::string::npos : dev.find(',') - 7);
        snprintf(text, sizeof text, "serial:%s,%d", path.c_str(), rate);
    } else {
        snprintf(text, sizeof text, "serial:com%d,%d", gps_serial_comport + 1, rate);
    }
    SetDlgItemText_wa(dlg, IDC_DEVICE, text);
}

void show_file(dlg_handle dlg, const char *name) {
    char text[GPS_DEVICELEN];
    snprintf(text, sizeof text, dlg_is_checked(dlg, IDC_SIMULATION) ? "file:sim,%s" : "file:%s", name);
    SetDlgItemText_wa(dlg, IDC_DEVICE, text);
}

void detect_progress(const char *device, int baud) {
    if (baud)
        status("Looking for a receiver on %s at %d baud...", device, baud);
    else
        status("Looking for a receiver at %s...", device);
}

// While a device is listened to, the window goes on (Cancel works); a
// second press of Detect meanwhile is not taken.
dlg_handle detect_dlg = 0;

int detect_keep_alive() {
    main_wnd_update();
    return dlg_ended(detect_dlg);
}

void detect(dlg_handle dlg) {
    if (detect_dlg)
        return;
    char found[GPS_DEVICELEN];
    gps_detect_config cfg = dialogs_detect_config;
    if (!cfg.progress)
        cfg.progress = detect_progress;
    if (!cfg.keep_alive)
        cfg.keep_alive = detect_keep_alive;
    detect_dlg = dlg;
    int ok = gps_detect_next(&cfg, &detect_cursor, found, sizeof found);
    detect_dlg = 0;
    if (dlg_ended(dlg))
        return;
    if (!ok) {
        detect_cursor = -1;
        status("No GPS receiver found.");
        return;
    }
    // The com ports keep their own form; any other serial device its path.
    std::string dev = found;
    int port = -1;
    if (dev.compare(0, 16, "serial:/dev/ttyS") == 0 && (dev[16] == '0' || dev[16] == '1') && dev[17] == ',')
        port = dev[16] - '0';
    if (type_of(found) == GPS_DEVICE_SERIAL) {
        int idx = baud_index_of(atoi(dev.c_str() + dev.rfind(',') + 1));
        if (idx >= 0) {
            gps_serial_baudrate = idx;
            dlg_check_radio(dlg, 205, 212, 205 + idx);
        }
        if (port >= 0) {
            gps_serial_comport = port;
            snprintf(found, sizeof found, "serial:com%d,%d", port + 1, gps_serial_baudratearray[gps_serial_baudrate]);
        }
    }
    dlg_check_radio(dlg, IDC_COM1, IDC_COM2, port >= 0 ? IDC_COM1 + port : 0);
    dlg_check_button(dlg, IDC_SIMULATION, 0);
    SetDlgItemText_wa(dlg, IDC_DEVICE, found);
    status("GPS receiver found: %s", found);
}

void choose_file(dlg_handle dlg) {
    // Start where the current replay file lies, else in the log directory.
    std::string dev = item_text(dlg, IDC_DEVICE);
    std::string dir = logpath;
    if (type_of(dev.c_str()) == GPS_DEVICE_FILE) {
        std::string name = dev.substr(dev.compare(0, 9, "file:sim,") == 0 ? 9 : 5);
        size_t slash = name.rfind('/');
        if (slash != std::string::npos && dir_exist(name.substr(0, slash + 1).c_str()))
            dir = name.substr(0, slash + 1);
    }
    const char *path = wince_get_path(wnd_main(), nmea_filter, 0, "NMEA File", dir.c_str());
    if (!path)
        return;
    // "file:sim," and the path must fit the device string whole.
    if (strlen(path) + 9 >= GPS_DEVICELEN) {
        status("The path of that file is too long for a device.");
        return;
    }
    show_file(dlg, path);
}

// Applies a directory chosen for datapath or logpath; false (and why in the
// status line) when it is too long or does not exist.
bool take_dir(const char *chosen, char *out, const char *what) {
    std::string dir = chosen;
    if (dir.empty()) {
        status("No %s directory given: not changed.", what);
        return false;
    }
    // File names are appended directly: the separator must end the path.
    if (dir.back() != '/')
        dir += '/';
    if (!config_dir_fits(dir.c_str())) {
        status("The %s directory path is too long (at most %d bytes): not changed.", what, CONFIG_DIRMAX - 1);
        return false;
    }
    if (!dir_exist(dir.c_str())) {
        status("There is no directory %s: the %s directory is not changed.", dir.c_str(), what);
        return false;
    }
    snprintf(out, CONFIG_PATHLEN, "%s", dir.c_str());
    return true;
}

} // namespace

// --- start and reset

void dialogs_reset() {
    gps_wince_device[0] = 0;
    select_dir_path[0] = 0;
    select_dir_caption[0] = 0;
    device_refused[0] = 0;
    detect_cursor = -1;
    detect_dlg = 0;
    dialogs_detect_config = gps_detect_default;
}

// --- dialog 200

void gps_wince_settings() {
    gps_serial_settings_read_device();
    int flags = gpsflags;
    int baud = gps_serial_baudrate;
    int port = gps_serial_comport;
    gps_wince_device[0] = 0;
    device_refused[0] = 0;
    intptr_t r = dialog_box(&dlg_comsettings, wnd_main(), GpsSettingProc, 0);
    if (r == DLG_IDOK) {
        if (device_refused[0]) {
            status("%s", device_refused);
            return;
        }
        if (!gps_wince_device[0])
            return;
        d_printf("selected gps device: %s", gps_wince_device);
        int was = gps_isrunning();
        // The same device while it runs: a restart would only empty the
        // recorded track and start a new log.
        if (was == 1 && strcmp(gps_wince_device, gps_get_device()) == 0)
            return;
        gps_set_device(gps_wince_device);
        if (was != 0 && gps_isrunning() < 0)
            status("The GPS device %s cannot be opened%s%s%s.", gps_wince_device, gps_failtext[0] ? " (" : "",
                   gps_failtext, gps_failtext[0] ? ")" : "");
        else
            status("GPS device: %s", gps_wince_device);
        return;
    }
    gpsflags = flags;
    gps_serial_baudrate = baud;
    gps_serial_comport = port;
    gps_serial_settings_read_device();
}

intptr_t GpsSettingProc(dlg_handle dlg, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == DLG_INITDIALOG) {
        const char *dev = gps_get_device();
        dlg_check_button(dlg, IDC_SIMULATION, strncmp(dev, "file:sim,", 9) == 0);
        SetDlgItemText_wa(dlg, IDC_DEVICE, dev);
        dlg_check_button(dlg, IDC_CREATELOG, gpsflags & 1);
        // A device named by its path is on neither com port.
        int port = is_path_device(dev) ? -1 : gps_serial_comport;
        dlg_check_radio(dlg, IDC_COM1, IDC_COM2, port >= 0 ? IDC_COM1 + port : 0);
        dlg_check_radio(dlg, 205, 212, 205 + gps_serial_baudrate);
        return 0;
    }
    if (message != DLG_COMMAND)
        return 0;
    int id = static_cast<int>(wparam & 0xffff);
    uint32_t code = static_cast<uint32_t>(wparam >> 16);
    if (id == IDC_DEVICE || code != DLG_BN_CLICKED)
        return 0;
    switch (id) {
    case DLG_IDOK: {
        std::string dev = item_text(dlg, IDC_DEVICE);
        if (dev.size() >= GPS_DEVICELEN)
            snprintf(device_refused, sizeof device_refused,
                     "The GPS device text is too long (at most %d bytes): not changed.", GPS_DEVICELEN - 1);
        else if (!dev.empty() && type_of(dev.c_str()) == GPS_DEVICE_NONE)
            snprintf(device_refused, sizeof device_refused,
                     "Not a GPS device (serial:, file: or gpsd:): %.60s: not changed.", dev.c_str());
        else
            snprintf(gps_wince_device, sizeof gps_wince_device, "%s", dev.c_str());
        dlg_end(dlg, DLG_IDOK);
        return 0;
    }
    case DLG_IDCANCEL:
        dlg_end(dlg, DLG_IDCANCEL);
        return 0;
    case IDC_COM1:
    case IDC_COM2:
        gps_serial_comport = id - IDC_COM1;
        dlg_check_radio(dlg, IDC_COM1, IDC_COM2, id);
        show_serial(dlg, false);
        return 0;
    case IDC_SIMULATION: {
        int on = !dlg_is_checked(dlg, IDC_SIMULATION);
        dlg_check_button(dlg, IDC_SIMULATION, on);
        std::string dev = item_text(dlg, IDC_DEVICE);
        std::string name;
        if (dev.compare(0, 9, "file:sim,") == 0)
            name = dev.substr(9);
        else if (dev.compare(0, 5, "file:") == 0)
            name = dev.substr(5);
        show_file(dlg, name.c_str());
        return 0;
    }
    case IDC_CREATELOG: {
        int on = !dlg_is_checked(dlg, IDC_CREATELOG);
        dlg_check_button(dlg, IDC_CREATELOG, on);
        if (on)
            gpsflags |= 1;
        else
            gpsflags &= ~1;
        return 0;
    }
    case IDC_FILE:
        choose_file(dlg);
        return 0;
    case IDC_DETECT:
        detect(dlg);
        return 0;
    default:
        if (id >= 205 && id <= 212) {
            gps_serial_baudrate = id - 205;
            dlg_check_radio(dlg, 205, 212, id);
            show_serial(dlg, true);
        }
        return 0;
    }
}

// --- dialog 260

const char *select_dir_dialog(const char *caption, const char *path) {
    snprintf(select_dir_path, sizeof select_dir_path, "%s", path ? path : "");
    snprintf(select_dir_caption, sizeof select_dir_caption, "%s", caption ? caption : "");
    // The caption says which directory is being chosen.
    static char title[SELECT_DIR_LEN + 16];
    snprintf(title, sizeof title, select_dir_caption[0] ? "%s: %s" : "%s", dlg_selectdir.caption, select_dir_caption);
    dlg_template t = dlg_selectdir;
    t.caption = title;
    return dialog_box(&t, wnd_main(), SelDirProc, 0) == DLG_IDOK ? select_dir_path : nullptr;
}

intptr_t SelDirProc(dlg_handle dlg, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == DLG_INITDIALOG) {
        // The edit reports the change, which fills the list.
        SetDlgItemText_wa(dlg, IDC_PATH, select_dir_path);
        dlg_set_focus(dlg, IDC_DIRLIST);
        return 0;
    }
    if (message != DLG_COMMAND)
        return 0;
    int id = static_cast<int>(wparam & 0xffff);
    uint32_t code = static_cast<uint32_t>(wparam >> 16);
    switch (id) {
    case DLG_IDOK: {
        std::string p = item_text(dlg, IDC_PATH);
        if (p.size() >= SELECT_DIR_LEN) {
            status("The path is too long (at most %d bytes): not changed.", SELECT_DIR_LEN - 1);
            dlg_end(dlg, DLG_IDCANCEL);
            return 1;
        }
        snprintf(select_dir_path, sizeof select_dir_path, "%s", p.c_str());
        dlg_end(dlg, DLG_IDOK);
        return 1;
    }
    case DLG_IDCANCEL:
        dlg_end(dlg, DLG_IDCANCEL);
        return 1;
    case IDC_PATH:
        if (code == DLG_EN_CHANGE)
            select_dir_refresh(dlg, item_text(dlg, IDC_PATH).c_str());
        return 1;
    case IDC_DIRLIST: {
        if (code != DLG_LBN_DBLCLK)
            return 1;
        int row = static_cast<int>(dlg_send_item(dlg, IDC_DIRLIST, DLG_LB_GETCURSEL, 0, 0));
        if (row < 0)
            return 1;
        char t[DLG_ROWLEN * 3];
        SendMessage_GetText_wa(dlg, IDC_DIRLIST, DLG_LB_GETTEXT, static_cast<uintptr_t>(row), t, sizeof t);
        std::string p = item_text(dlg, IDC_PATH);
        d_printf("selected curtext '%s' text '%s'", t, p.c_str());
        char q[SELECT_DIR_LEN];
        if (!p.empty() && p.back() == '/')
            snprintf(q, sizeof q, "%s%s/", p.c_str(), t);
        else
            snprintf(q, sizeof q, "%s/%s/", p.c_str(), t);
        char n[SELECT_DIR_LEN];
        select_dir_normalize(q, n, sizeof n);
        SetDlgItemText_wa(dlg, IDC_PATH, n);
        return 1;
    }
    default:
        return 1;
    }
}

void select_dir_normalize(const char *q, char *out, int size) {
    int max = size - 1 < SELECT_DIR_LEN - 1 ? size - 1 : SELECT_DIR_LEN - 1;
    int n = 0;
    int last_slash = -1; // where the last '/' was written
    for (int i = 0; q[i] && n < max; i++) {
        if (q[i] == '/' && q[i + 1] == '/')
            continue;
        if (q[i] == '/' && q[i + 1] == '.' && q[i + 2] == '.') {
            i += 2;
            if (last_slash >= 0)
                n = last_slash + 1;
            continue;
        }
        out[n] = q[i];
        if (q[i] == '/')
            last_slash = n;
        n++;
    }
    out[n] = 0;
}

void select_dir_refresh(dlg_handle dlg, const char *dir) {
    dlg_send_item(dlg, IDC_DIRLIST, DLG_LB_RESETCONTENT, 0, 0);
    d_printf("clear list");
    uint16_t w[DLG_ROWLEN];
    char2wchar(w, DLG_ROWLEN, "..");
    dlg_send_item(dlg, IDC_DIRLIST, DLG_LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(w));
    DIR *d = opendir(dir);
    if (!d)
        return;
    size_t len = strlen(dir);
    while (struct dirent *e = readdir(d)) {
        char path[SELECT_DIR_LEN];
        snprintf(path, sizeof path, len > 0 && dir[len - 1] == '/' ? "%s%s" : "%s/%s", dir, e->d_name);
        if (e->d_name[0] == '.' || !dir_exist(path))
            continue;
        char2wchar(w, DLG_ROWLEN, e->d_name);
        dlg_send_item(dlg, IDC_DIRLIST, DLG_LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(w));
    }
    closedir(d);
}

// --- the route as text

namespace {
// Names are written as they stand, but a line feed or another control
// character in one would break the line: those become blanks.
void put_name(FILE *out, const char *name) {
    for (const char *p = name; *p; p++)
        fputc(static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p, out);
}
} // namespace

int route_save_text(const char *filename) {
    const rtchain *chain = route_get_chain();
    if (!route || !chain || chain->cnt <= 0 || !filename)
        return -1;
    char tmp[FILEDLG_PATHLEN + FILE_TMPSUFFIXMAX];
    FILE *out = config_open_replace(filename, tmp, sizeof tmp);
    if (!out)
        return -1;
    fputs("# torvanel route: the ways to drive in order\n", out);
    fprintf(out, "destination %f %f ", route->dest.lat, route->dest.lon);
    put_name(out, route->dest_name);
    fprintf(out, "\nstate %s\nlength_km %.3f\nways %d\n", route_state_name(route->state),
            static_cast<double>(chain->len), chain->cnt);
    fputs("# index id sid first_point last_point lat lon km name\n", out);
    for (int i = 0; i < chain->cnt; i++) {
        const rtchainway &w = chain->list[i];
        fprintf(out, "%d %lld %u %d %d %f %f %.3f ", i, static_cast<long long>(w.id), static_cast<unsigned>(w.sid),
                w.first, w.last, w.pos.lat, w.pos.lon, static_cast<double>(w.len));
        // The way's name from the map, when its cell can be had.
        const map_way *mw = route_way_get(w.pos, w.id, w.sid, MAP_HASH_F_LOAD);
        if (mw)
            put_name(out, mw->name[0] ? mw->name : mw->ref);
        fputc('\n', out);
    }
    return config_commit_file(out, tmp, filename);
}

// --- the commands

void dialogs_map_path() {
    const char *p = select_dir_dialog("MapData", datapath);
    if (!p)
        return;
    char dir[CONFIG_PATHLEN];
    if (!take_dir(p, dir, "map data"))
        return;
    d_printf("config: changed data path from '%s' to '%s'.", datapath, dir);
    map_clear();
    map_search_close();
    snprintf(datapath, CONFIG_PATHLEN, "%s", dir);
    map_clear();
    draw_redrawmap();
}

void dialogs_log_path() {
    const char *p = select_dir_dialog("LOG Path", logpath);
    if (!p)
        return;
    char dir[CONFIG_PATHLEN];
    if (!take_dir(p, dir, "log"))
        return;
    d_printf("config: changed log path from '%s' to '%s'.", logpath, dir);
    snprintf(logpath, CONFIG_PATHLEN, "%s", dir);
}

void dialogs_load_log() {
    const char *f = dialog_getfilename("GPS-Logfile", "NMEA-File\0*.nmea\0All\0*.*\0", 0, logpath);
    if (!f)
        return;
    std::string name = f;
    // The view moves to the middle of the log's fixes.
    map_pos center{view_lon, view_lat};
    int fixes = gps_load_log(name.c_str(), &center);
    view_lon = center.lon;
    view_lat = center.lat;
    if (fixes < 0)
        status("The log %s cannot be read.", name.c_str());
    else if (fixes == 0)
        status("The log %s holds no valid position.", name.c_str());
    else
        status("Log loaded: %d positions.", fixes);
}

void dialogs_export_gpx() {
    const char *f = dialog_getfilename("GPX-Export", "GPX-File\0*.gpx\0All\0*.*\0", 1, logpath);
    if (!f)
        return;
    std::string name = f;
    if (!gpsroute) {
        status("There is no track to export yet.");
        return;
    }
    if (gpsroute_exportgpx(gpsroute, name.c_str()) != 0)
        status("The GPX file %s cannot be written.", name.c_str());
    else
        status("Track written to %s (%d points).", name.c_str(), gpsroute->pos_cnt);
}

void dialogs_save_route() {
    const char *f = dialog_getfilename("Route Save", "Text File\0*.txt\0All\0*.*\0", 1, logpath);
    if (!f)
        return;
    std::string name = f;
    const rtchain *chain = route_get_chain();
    if (!route || !chain || chain->cnt <= 0) {
        status("There is no route to save.");
        return;
    }
    int r = route_save_text(name.c_str());
    if (r < 0)
        status("The route file %s cannot be written.", name.c_str());
    else
        status("Route written to %s (%d ways, %.1f km).", name.c_str(), chain->cnt, static_cast<double>(chain->len));
}

void dialogs_select_dir_test() {
    d_printf("nothing here yet..");
    const char *p = select_dir_dialog("Test", datapath);
    if (p)
        status("Chosen: %s", p);
}
