// What the GUI adds to every frame besides its windows: the attribution of
// the map data in the bottom-left corner of the map (the scale bar has the
// right one), a one-line notice
// when no tile file covers the view centre, and the status line in the strip
// below the map area. The attribution is drawn once into a small image and
// copied; the status strip is painted only when its text changed or the
// pass erased it, so an unchanged frame costs two small copies.
#include "gui/gui_screens.h"

#include "core/config.h"
#include "core/system.h"
#include "draw/draw.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "map/map_coord.h"
#include "map/map_loadsave.h"
#include "platform/menubar.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int ATTR_PAD = 2; // around the text, pixels
constexpr int STATUS_TEXT_X = 4;
constexpr int STATUS_TEXT_Y = 6;

gfx_img *attribution = nullptr; // the text on its white plate
char status_shown[STATUSLINE_LEN];
int status_valid = 0;
// The tile file last looked for under the view centre, and whether it was there.
char tile_checked[CONFIG_PATHLEN + 32];
int tile_there = 1;
time_t tile_checked_at = 0;  // looked again every second: a download may bring the tile
char notice[STATUSLINE_LEN]; // the notice this module put into the status line; empty: none

void draw_attribution() {
    if (!attribution) {
        int tw = 0, th = 0;
        gfx_text_extent(GUI_ATTRIBUTION, &tw, &th);
        attribution = gfx_img_alloc(tw + 2 * ATTR_PAD, th);
        if (!attribution)
            return;
        gfx_img_clear(attribution, color[0][3]);
        gfx_img_draw_text(attribution, ATTR_PAD, 0, GUI_ATTRIBUTION, color[0][0]);
    }
    int w = attribution->width, h = attribution->height;
    gfx_img_draw_img(img_screen, 0, img_screen->height - h, w, h, attribution, 0, 0);
}

// The notice is set when the tile under the view centre is missing and the
// status line has nothing else to say, and taken away again once the map is
// back in reach and the status line still shows it.
void check_map_data() {
    map_ipos c = map_pos2ipos(map_pos{view_lon, view_lat});
    char fn[sizeof tile_checked];
    map_ls_get_filename(fn, sizeof fn, c.x, c.y);
    time_t now = gui_clock();
    if (strcmp(fn, tile_checked) != 0 || now != tile_checked_at) {
        snprintf(tile_checked, sizeof tile_checked, "%s", fn);
        tile_checked_at = now;
        tile_there = file_exist(fn) != nullptr;
    }
    bool showing = notice[0] && strcmp(statusline_text, notice) == 0;
    if (!tile_there && !showing && statusline_text[0] == 0) {
        snprintf(notice, sizeof notice, "no map data here in %s: torvanel import or torvanel fetch makes some",
                 datapath);
        snprintf(statusline_text, STATUSLINE_LEN, "%s", notice);
    } else if (tile_there && showing) {
        statusline_text[0] = 0;
        notice[0] = 0;
    }
}

void draw_status_strip() {
    // With the menu key in the strip, the key's own painter shows the status line beside it.
    if (menubar_enabled())
        return;
    int w = draw_screensize.w, h = draw_screensize.h;
    if (status_valid && !draw_wm_paint && strcmp(status_shown, statusline_text) == 0)
        return;
    gfx_draw_rect(0, h, w, h + GFX_STATUSBAR_H, color[0][3]);
    gfx_draw_text(statusline_text, STATUS_TEXT_X, h + STATUS_TEXT_Y, color[0][0]);
    snprintf(status_shown, sizeof status_shown, "%s", statusline_text);
    status_valid = 1;
}

} // namespace

void gui_frame_draw() {
    if (!img_screen)
        return;
    check_map_data();
    draw_attribution();
    gui_draw();
    draw_status_strip();
}

void gui_frame_reset() {
    if (attribution)
        gfx_img_free(attribution);
    attribution = nullptr;
    status_shown[0] = 0;
    status_valid = 0;
    tile_checked[0] = 0;
    tile_there = 1;
    tile_checked_at = 0;
    notice[0] = 0;
}
