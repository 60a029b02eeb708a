// The button bar (zoom in, zoom out, GPS, menu, favourites) and the main
// menu. The bar is rebuilt at every showing: it is cleared whenever it is
// closed. The menu keeps its record and image from one showing to the next.
#include "gui/gui_screens.h"

#include "core/config.h"
#include "core/hooks.h"
#include "core/system.h"
#include "draw/draw.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "map/map_loadsave.h"
#include "platform/shell.h"
#include "search/search.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

// Fills three statically allocated windows with buttons and turns their presses into calls on the
// map, the GPS or a hook table. Each show function writes geometry, colours and callbacks into its
// record and pushes it with gui_show; the callbacks then decide what follows. The menu's handlers
// pop the menu before acting, so what they open is not stacked on it; only stopping a routing run
// leaves it in place. Hooks are looked up when a button is pressed, so they can be installed after
// a window was built.
gui_window wbutton;
gui_window wmmenu;
gui_window wcmd;
// Starts all null. A null quit, gps_config, map_config or route_start is reported through
// missing(); a null route_stop or command is skipped silently.
gui_hook_table gui_hook = {};

namespace {

// A routing run started from "Set Destination" is still on the stack.
int setdest_running = 0;

// A GPS that would not start says so (the button turns red as well).
void gps_start_checked() {
    gps_start();
    // The outcome is read back as a state: a negative one is reported, zero passes without a
    // message.
    if (gps_isrunning() < 0) {
        char msg[STATUSLINE_LEN];
        snprintf(msg, sizeof msg, "the GPS did not start: %s", gps_get_device());
        d_printf("GUI: %s", msg);
        main_wnd_status(msg, -1);
    }
}

// Something the user asked for that is not there: the trace and the status line.
void missing(const char *what) {
    d_printf("GUI: %s is not there yet", what);
    char msg[STATUSLINE_LEN];
    snprintf(msg, sizeof msg, "%s is not there yet", what);
    main_wnd_status(msg, -1);
}

void zoom_in(int, int) {
    draw_setscale(-1);
    draw();
}

void zoom_out(int, int) {
    draw_setscale(1);
    draw();
}

struct menu_button {
    const char *text;
    int id;
    int x, y, w, h;
    void (*press)(int, int);
};

constexpr menu_button menu_buttons[] = {
    {"Close",           7,  5,  170, 80,  25, gui_mainmenu_close       },
    {"Quit",            10, 90, 170, 80,  25, gui_mainmenu_quit        },
    {"GPS Config",      4,  5,  140, 80,  25, gui_mainmenu_gpsconfig   },
    {"GPS On/Off",      5,  5,  110, 80,  25, gui_mainmenu_gpsstartstop},
    {"MAP Config",      6,  90, 140, 80,  25, gui_mainmenu_mapconfig   },
    {"MAP Refresh",     2,  90, 110, 80,  25, gui_mainmenu_refresh     },
    {"Debug",           9,  5,  80,  80,  25, gui_mainmenu_debug       },
    {"IDX Refresh",     3,  90, 80,  80,  25, gui_mainmenu_refreshidx  },
    {"Set Destination", 8,  5,  15,  165, 25, gui_mainmenu_setdest     },
    {"Search",          1,  5,  45,  165, 25, gui_mainmenu_search      },
    {"More",            11, 5,  200, 165, 25, gui_mainmenu_more        },
};

// The commands of the "More" window, one press callback per slot.
void run_command(int slot) {
    gui_close();
    if (slot < gui_hook.command_cnt && gui_hook.command)
        gui_hook.command(gui_hook.commands[slot].id);
    draw();
}
template <int N> void command_press(int, int) {
    run_command(N);
}
template <int... N> constexpr auto make_presses(std::integer_sequence<int, N...>) {
    return std::array<void (*)(int, int), sizeof...(N)>{command_press<N>...};
}
constexpr auto command_presses = make_presses(std::make_integer_sequence<int, GUI_CMD_MAX>{});

} // namespace

// --- bar

void gui_buttons_show() {
    d_printf("GUI: buttons show  screen:%p", static_cast<void *>(wbutton.screen));
    if (!wbutton.screen)
        guiwindow_new(&wbutton, GUI_BAR_W, GUI_BAR_H);
    wbutton.redraw = 1;
    wbutton.callback_close = gui_buttons_closecallback;
    wbutton.style = GUI_STYLE_HCENTER | GUI_STYLE_TOP;
    const int s = GUI_BAR_BUTTON;
    gui_set_button(&wbutton, 0, 2, 0, 0, s, s, "+", zoom_in, gui_buttons_draw);
    gui_set_button(&wbutton, 1, 1, 40, 0, s, s, "-", zoom_out, gui_buttons_draw);
    gui_set_button(&wbutton, 2, 3, 80, 0, s, s, "GPS", gui_buttons_gps, gui_buttons_draw);
    gui_set_button(&wbutton, 3, 4, 120, 0, s, s, "M", gui_buttons_menu, gui_buttons_draw);
    gui_set_button(&wbutton, 4, 5, 160, 0, s, s, "Fav", gui_buttons_fav, gui_buttons_draw);
    gui_show(&wbutton);
}

void gui_buttons_closecallback() {
    d_printf("GUI: buttons close");
    guiwindow_close(&wbutton);
}

// Off gives 2 (hue 0), failed gives 6 (hue 1, intensity 2), running gives 14 or, while following,
// 15 (hue 3, intensity 2 or 3).
int gui_buttons_gps_color(int gps_state, int flags) {
    if (gps_state == 0)
        return 2;
    if (gps_state < 0)
        return 6;
    return (flags & DRAW_F_FOLLOW) ? 15 : 14;
}

void gui_buttons_draw(gui_button *btn) {
    // The fill is chosen at drawing time, so a change of GPS state shows at the next repaint
    // without laying out the bar again.
    if (btn->head.used == 3)
        btn->fcolor = gui_color(gui_buttons_gps_color(gps_isrunning(), view_flags));
    gui_button_draw(btn);
}

void gui_buttons_gps(int, int) {
    if (gps_isrunning() <= 0) {
        gps_start_checked();
        // The tap started a replay: its controls come with it.
        if (gps_isrunning() == 1 && gps_file_get_state() > 0)
            gpswin_show();
        main_wnd_update();
        return;
    }
    if (view_flags & DRAW_F_FOLLOW)
        draw_del_flag(DRAW_F_FOLLOW);
    else
        draw_set_flag(DRAW_F_FOLLOW);
    if (gps_file_get_state() > 0)
        gpswin_show();
    draw();
}

void gui_buttons_menu(int, int) {
    // The close callback clears wbutton, the record holding the pressed button, so nothing may be
    // read from it after this call.
    gui_close();
    gui_mainmenu_show();
}

void gui_buttons_fav(int, int) {
    gui_close();
    gui_fav_show();
}

// --- main menu

void gui_mainmenu_show() {
    if (!wmmenu.screen)
        guiwindow_new(&wmmenu, GUI_MENU_W, GUI_MENU_H);
    wmmenu.redraw = 1;
    wmmenu.style = GUI_STYLE_HCENTER | GUI_STYLE_VCENTER;
    gui_copy_text(wmmenu.title, sizeof wmmenu.title, "Torvanel Menu");
    int i = 0;
    for (const menu_button &m : menu_buttons)
        gui_set_button(&wmmenu, i++, m.id, m.x, m.y, m.w, m.h, m.text, m.press, nullptr);
    gui_show(&wmmenu);
}

void gui_mainmenu_close(int, int) {
    gui_close();
}

void gui_mainmenu_quit(int, int) {
    gui_close();
    if (gui_hook.quit) {
        gui_hook.quit();
        return;
    }
    missing("Quit");
}

void gui_mainmenu_gpsconfig(int, int) {
    gui_close();
    if (gui_hook.gps_config)
        gui_hook.gps_config();
    else
        missing("the GPS settings dialog");
}

void gui_mainmenu_gpsstartstop(int, int) {
    gui_close();
    // Any non-zero state leads to gps_stop, a failed one included; the bar's GPS button would try
    // to start it instead.
    if (gps_isrunning() == 0)
        gps_start_checked();
    else
        gps_stop();
    draw();
}

void gui_mainmenu_mapconfig(int, int) {
    gui_close();
    if (gui_hook.map_config)
        gui_hook.map_config();
    else
        missing("the map directory dialog");
}

void gui_mainmenu_refresh(int, int) {
    gui_close();
    if (!select_enabled)
        map_refresh(view_lon, view_lat);
    else
        map_refreshblock(map_pos{view_lon, view_lat}, select_pos, 100.0f);
    // The map image was drawn from the old tiles: draw it from the new ones.
    draw_redrawmap();
}

void gui_mainmenu_debug(int, int) {
    gui_close();
    if (view_flags & DRAW_F_DEBUG)
        draw_del_flag(DRAW_F_DEBUG);
    else
        draw_set_flag(DRAW_F_DEBUG);
    draw();
}

void gui_mainmenu_refreshidx(int, int) {
    gui_close();
    // The main window is disabled while the index is sorted. The status line is emptied before the
    // result is examined, so the failure message has to come after that or it would be wiped.
    main_wnd_enable(0);
    int n = map_search_sort();
    main_wnd_status("", -1);
    main_wnd_enable(1);
    if (n < 0) {
        char msg[STATUSLINE_LEN];
        char fn[MAP_SEARCH_PATHLEN];
        map_search_get_filename(fn, sizeof fn);
        snprintf(msg, sizeof msg, "no name index to sort: %s", fn);
        main_wnd_status(msg, -1);
    }
    draw_redrawmap();
}

void gui_mainmenu_setdest(int, int) {
    // The flag is set before route_start and cleared when that call returns. A press arriving in
    // between, from events handled during the run, takes the other branch: it asks the run to stop
    // and leaves clearing the flag to the outer call.
    if (!setdest_running) {
        d_printf("set destination routing start");
        setdest_running = 1;
        gui_close();
        if (gui_hook.route_start)
            gui_hook.route_start(view_lon, view_lat);
        else
            missing("Routing");
        setdest_running = 0;
    } else {
        d_printf("set destination routing stop");
        if (gui_hook.route_stop)
            gui_hook.route_stop();
    }
}

void gui_mainmenu_search(int, int) {
    gui_close();
    gui_search_show();
}

void gui_mainmenu_more(int, int) {
    gui_close();
    gui_commands_show();
}

void gui_commands_show() {
    int n = gui_hook.command_cnt < GUI_CMD_MAX ? gui_hook.command_cnt : GUI_CMD_MAX;
    if (n < 0 || !gui_hook.commands)
        n = 0;
    int rows = (n + 1) / 2 + 1; // two columns, then "Close"
    if (!wcmd.screen)
        guiwindow_new(&wcmd, GUI_MENU_W, 15 + rows * 30);
    wcmd.redraw = 1;
    wcmd.style = GUI_STYLE_HCENTER | GUI_STYLE_VCENTER;
    gui_copy_text(wcmd.title, sizeof wcmd.title, "More");
    for (int i = 0; i < n; i++)
        gui_set_button(&wcmd, i, 20 + i, i % 2 == 0 ? 5 : 90, 15 + (i / 2) * 30, 80, 25, gui_hook.commands[i].text,
                       command_presses[static_cast<size_t>(i)], nullptr);
    gui_set_button(&wcmd, n, 7, 5, 15 + (rows - 1) * 30, 165, 25, "Close", gui_mainmenu_close, nullptr);
    gui_show(&wcmd);
}

// --- start and reset

namespace {
// The images are freed before the records are overwritten, as the pointers would be lost
// otherwise. The stack is not touched, so it must already be empty.
void reset_bar_and_menu() {
    for (gui_window *w : {&wbutton, &wmmenu, &wcmd}) {
        if (w->screen)
            gfx_img_free(w->screen);
        *w = gui_window{};
    }
    setdest_running = 0;
}
} // namespace

void gui_screens_reset_bar() {
    reset_bar_and_menu();
}
