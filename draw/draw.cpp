// Frame composition: the cached map image, the copy of its visible window and
// the overlays. The map image itself is drawn once the graphics surface is in.
#include "draw/draw.h"

#include "draw/draw_view.h"

#include <cstdarg>
#include <cstring>

gfx_img *img_map = nullptr;
gfx_img *img_screen = nullptr;
map_pos img_map_pos = {0, 0};
float img_map_scale = -1.0f;
draw_hook_table draw_hook = {};

void draw_mouse_reset();

void draw_reset() {
    img_map_pos = {0, 0};
    img_map_scale = -1.0f;
    draw_mouse_reset();
}

void draw() {}

void draw_map() {}

int draw_mapcopy() { return 0; }

void draw_redrawmap() {
    img_map_scale = -1.0f;
    draw();
}

void draw_gui() {}

void draw_gui_favorites() {}

void main_wnd_status(const char *text, int progress) {
    if (text) {
        strncpy(statusline_text, text, STATUSLINE_LEN - 1);
        statusline_text[STATUSLINE_LEN - 1] = 0;
    } else {
        statusline_text[0] = 0;
    }
    statusline_progress = progress;
    if (draw_hook.gui_invalidate)
        draw_hook.gui_invalidate();
    draw();
}

void gfx_debug_text(const char *fmt, ...) {}

void gfx_debug_clear() {}
