// Full-screen switch of the main window. There is no task bar to hide on
// this platform: "hiding the task bar" means taking the whole screen, which
// only happens when full screen was asked for; showing it again leaves full
// screen, so every exit hands the screen back.
#include "platform/shell.h"

#include "core/system.h"
#include "platform/gfx.h"

int lastshow = -1;
int initbottom = -1;
int inittop = -1;

namespace {
int fullscreen_wanted = 0;
}

void shell_reset() {
    lastshow = -1;
    initbottom = -1;
    inittop = -1;
    fullscreen_wanted = 0;
}

void shell_set_fullscreen(int on) {
    fullscreen_wanted = on ? 1 : 0;
}

void wince_taskbar(wnd_handle window, int show) {
    if (!window || show == lastshow)
        return;
    lastshow = show;
    gfx_rect r;
    wnd_get_window_rect(window, &r);
    if (initbottom == -1) {
        initbottom = r.bottom;
        inittop = r.top;
    }
    d_printf("wince_taskbar show/hide: %d dest size: %d, %d, %d, %d", show, r.left, r.top, r.right, r.bottom);
    if (show)
        wnd_set_fullscreen(window, 0);
    else if (fullscreen_wanted)
        wnd_set_fullscreen(window, 1);
}

void main_wnd_enable(int flag) {
    d_printf("%s:%d main_wnd_enabled not finished in wince port.", "wince_main", 101);
}
