// `torvanel render`: one frame of the map view drawn without a display, through
// the same frame composition as the window, written as a PNG file.
#include "tools/commands.h"

#include "core/config.h"
#include "core/system.h"
#include "draw/draw.h"
#include "draw/draw_labels.h"
#include "draw/draw_map.h"
#include "draw/draw_scalebar.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "platform/gfx.h"
#include "platform/window.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
struct render_args {
    tool_dirs dirs;
    double lon = 0, lat = 0, scale = 0.001;
    std::string size = "480x640";
    bool debug = false;
    std::string select;
    std::string out;
    std::string labels;
    std::string palette;
} args;

constexpr const char *RENDER_CLASS = "TorvanelRender";

int fail(const char *fmt, const char *what) {
    fprintf(stderr, "torvanel render: ");
    fprintf(stderr, fmt, what);
    fputc('\n', stderr);
    return 1;
}

intptr_t render_proc(wnd_handle w, uint32_t m, uint32_t wp, uint32_t lp) {
    return wnd_default_proc(w, m, wp, lp);
}

// Counts the cells of the frame's box that the map store can provide: the
// box of the screen itself, across +-180 degrees and to the poles as the map
// image takes it.
int cells_with_data() {
    float lon_min, lon_max, lat_min, lat_max;
    draw_map_box(&lon_min, &lon_max, &lat_min, &lat_max, draw_screensize.w, draw_screensize.h);
    return draw_map_count_cells(lon_min, lon_max, lat_min, lat_max);
}

// "WIDTHxHEIGHT" in decimal digits. Each side is read whole and clamped to
// DRAW_SIZE_MAX + 1 before it becomes an int, so a huge number is refused as
// too large instead of wrapping round to a small one.
bool parse_size(const char *text, int *w, int *h) {
    int *side[2] = {w, h};
    const char *p = text;
    for (int i = 0; i < 2; i++) {
        if (*p < '0' || *p > '9')
            return false;
        long long v = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            v = v > DRAW_SIZE_MAX ? v : v * 10 + (*p - '0');
        *side[i] = static_cast<int>(v > DRAW_SIZE_MAX ? DRAW_SIZE_MAX + 1 : v);
        if (i == 0 && *p++ != 'x')
            return false;
    }
    return *p == 0;
}

// One label of the labels list, its box cut to the w x h image; nothing
// for a label wholly off the image.
void label_json(std::string &o, int kind, const char *text, draw_label_box b, long long way, int w, int h) {
    b = {std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, w), std::min(b.y1, h)};
    if (b.x0 >= b.x1 || b.y0 >= b.y1)
        return;
    o += o.size() > 1 ? ",\n{\"text\":" : "{\"text\":";
    json_string(o, text);
    char buf[160];
    snprintf(buf, sizeof buf, ",\"kind\":\"%s\",\"box\":[%d,%d,%d,%d]", draw_label_kind_name(kind), b.x0, b.y0,
             b.x1 - b.x0, b.y1 - b.y0);
    o += buf;
    if (kind == DRAW_LABEL_STREET) {
        snprintf(buf, sizeof buf, ",\"way\":%lld", way);
        o += buf;
    }
    o += "}";
}

// Every label of the frame as a JSON array: those of the map image moved
// into the frame, then the scale bar's.
std::string labels_json(int w, int h) {
    std::string o = "[";
    draw_ipoint d = draw_geo2screen(img_map_pos.lon, img_map_pos.lat, view_lon, view_lat);
    int ox = img_map->width / 2 + d.x - w / 2, oy = img_map->height / 2 + d.y - h / 2;
    const draw_label_info *l = nullptr;
    int n = draw_labels_list(&l);
    for (int i = 0; i < n; i++) {
        draw_label_box b = {l[i].box.x0 - ox, l[i].box.y0 - oy, l[i].box.x1 - ox, l[i].box.y1 - oy};
        label_json(o, l[i].kind, l[i].text, b, l[i].way, w, h);
    }
    if (draw_scalebar_last.text[0])
        label_json(o, DRAW_LABEL_SCALE, draw_scalebar_last.text, draw_scalebar_last.box, 0, w, h);
    o += "]\n";
    return o;
}

// Writes text to path through a file created new beside it and renamed into
// place (a device or a pipe is written directly); 0 or -1 (errno says why).
int write_text(const std::string &path, const std::string &text) {
    std::vector<char> tmp(path.size() + FILE_TMPSUFFIXMAX);
    FILE *f = config_open_replace(path.c_str(), tmp.data(), static_cast<int>(tmp.size()));
    if (!f)
        return -1;
    fwrite(text.data(), 1, text.size(), f);
    return config_commit_file(f, tmp.data(), path.c_str());
}

int run() {
    int w = 0, h = 0;
    char rest = 0;
    // A size that cannot be drawn is a usage error (status 2).
    if (!parse_size(args.size.c_str(), &w, &h))
        return fail("--size must be WIDTHxHEIGHT, not \"%s\"", args.size.c_str()) + 1;
    if (w <= 0 || h <= 0 || w > DRAW_SIZE_MAX || h > DRAW_SIZE_MAX) {
        char lim[64];
        snprintf(lim, sizeof lim, "%d", DRAW_SIZE_MAX);
        return fail("--size must be 1 to %s pixels on each side", lim) + 1;
    }
    if (!std::isfinite(args.lon) || !std::isfinite(args.lat) || args.lon < -180 || args.lon > 180 || args.lat < -90 ||
        args.lat > 90)
        return fail("%s", "--lon must lie in -180..180 and --lat in -90..90");
    if (!std::isfinite(args.scale) || args.scale <= 0)
        return fail("%s", "--scale must be a positive number of km per pixel (0.001 to 0.5)");
    map_pos sel = {0, 0};
    bool select = !args.select.empty();
    if (select) {
        if (sscanf(args.select.c_str(), "%f,%f%c", &sel.lon, &sel.lat, &rest) != 2 || !std::isfinite(sel.lon) ||
            !std::isfinite(sel.lat))
            return fail("--select must be LON,LAT, not \"%s\"", args.select.c_str());
    }

    if (!args.palette.empty() && draw_palette_parse(args.palette.c_str()) < 0)
        return fail("--palette must be classic, day, night or auto, not \"%s\"", args.palette.c_str());
    for (const std::string *p : {&args.out, &args.labels}) {
        struct stat st;
        if (!p->empty() && stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail("cannot write \"%s\": it is a directory", p->c_str());
    }
    // Only reads the map: a data directory that is not there is an error, not created.
    tools_start(args.dirs, false);
    if (!args.palette.empty())
        draw_palette_set(args.palette.c_str());
    if (!dir_exist(datapath))
        return fail("no map data directory \"%s\"", datapath);
    tools_check_font();
    // The image replaces a regular file whole; a device or a pipe gets it
    // written directly; a directory was refused before anything was drawn.
    map_init();
    wnd_select_backend(WND_BACKEND_HEADLESS);
    wnd_headless_size(w, h + GFX_STATUSBAR_H);
    if (!wnd_register_class(RENDER_CLASS, render_proc))
        return fail("%s", "cannot register the drawing window");
    if (!wnd_create_window(RENDER_CLASS, "torvanel render"))
        return fail("cannot create the drawing surface: %s", wnd_error());

    view_lon = static_cast<float>(args.lon);
    view_lat = static_cast<float>(args.lat);
    draw_setscalef(static_cast<float>(args.scale));
    if (args.debug)
        draw_set_flag(DRAW_F_DEBUG);
    else
        draw_del_flag(DRAW_F_DEBUG);
    if (select) {
        select_enabled = 1;
        select_pos = sel;
    }
    // The pen rests in the middle, so the debug overlay shows the way there.
    mousepos = {w / 2, h / 2};
    // The frame answers the window's first paint, which also measures the window.
    // Drawing may report on standard output (a polygon with more points than
    // the buffer holds); that goes to stderr here, so stdout stays one JSON line.
    fflush(stdout);
    int saved_out = dup(1);
    if (saved_out >= 0)
        dup2(2, 1);
    draw_wm_paint = 1;
    draw();
    fflush(stdout);
    if (saved_out >= 0) {
        dup2(saved_out, 1);
        close(saved_out);
    }
    if (!img_screen)
        return fail("%s", "the frame could not be drawn (no memory for its images)");
    int cells = cells_with_data();
    if (cells == 0) {
        char where[96];
        snprintf(where, sizeof where, "%.6f,%.6f in %s", view_lon, view_lat, datapath);
        return fail("no map data around %s", where);
    }
    if (gfx_img_write_png(img_screen, args.out.c_str()) != 0) {
        std::string why = "\"" + args.out + "\": " + strerror(errno);
        return fail("cannot write %s", why.c_str());
    }
    if (!args.labels.empty() && write_text(args.labels, labels_json(w, h)) != 0) {
        std::string why = "\"" + args.labels + "\": " + strerror(errno);
        return fail("cannot write %s", why.c_str());
    }

    std::string o = "{\"file\":";
    json_string(o, args.out.c_str());
    char buf[160];
    snprintf(buf, sizeof buf, ",\"width\":%d,\"height\":%d,\"lon\":%.6f,\"lat\":%.6f,\"scale\":%g,\"cells\":%d}", w, h,
             view_lon, view_lat, view_scale, cells);
    o += buf;
    puts(o.c_str());
    return 0;
}
} // namespace

void tools_register_render(CLI::App &app) {
    CLI::App *cmd = app.add_subcommand("render", "draw one frame of the map view into a PNG file");
    tools_add_dir_options(cmd, &args.dirs);
    cmd->add_option("--lon", args.lon, "longitude of the view centre, degrees")->required();
    cmd->add_option("--lat", args.lat, "latitude of the view centre, degrees")->required();
    cmd->add_option("--scale", args.scale, "km per pixel, 0.001 to 0.5 (clamped)")->required();
    cmd->add_option("--size", args.size, "drawable area WIDTHxHEIGHT in pixels")->capture_default_str();
    cmd->add_flag("--debug", args.debug, "draw the debug overlay (the way under the centre)");
    cmd->add_option("--select", args.select, "selection point LON,LAT");
    cmd->add_option("-o,--output", args.out, "PNG file to write")->required();
    cmd->add_option("--labels", args.labels, "JSON file to write with every label drawn (text, kind, box, way)");
    cmd->add_option("--palette", args.palette, "the look for this frame: classic, day, night or auto");
    cmd->callback([]() {
        int rc = run();
        if (rc)
            exit(rc);
    });
}
