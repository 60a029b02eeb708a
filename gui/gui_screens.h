// The screens built with the toolkit: the button bar at the top that is
// there whenever no other window is open, the main menu opened from it, the
// search window, the favourites window and the replay controls of an NMEA
// file. Every window is a static record owned here. What lies above this
// floor (quitting the program, the dialogs, the routing run until it is
// linked) is reached through gui_hook, which the program's spine fills in.
#pragma once

#include "gui/gui.h"

// Bar and menu.
constexpr int GUI_BAR_W = 192;
constexpr int GUI_BAR_H = 32;
constexpr int GUI_BAR_BUTTON = 31; // square buttons, pixels
constexpr int GUI_MENU_W = 175;
constexpr int GUI_MENU_H = 230; // with the row of "More" below the ten buttons
constexpr int GUI_CMD_MAX = 16; // commands of the "More" window
static_assert(GUI_CMD_MAX + 1 <= GUI_BUTTON_MAX, "the \"More\" window holds its commands and \"Close\"");
// Search, favourites, replay.
constexpr int GUI_SEARCH_W = 220;
constexpr int GUI_SEARCH_H = 60;
constexpr int GUI_FAV_W = 220;
constexpr int GUI_FAV_H = 240;
constexpr int GUI_GPSWIN_W = 250;
constexpr int GUI_GPSWIN_H = 32;
constexpr int GUI_GPSWIN_BAR_W = 186; // the position bar
// The replay window stands this far above the bottom of the map, so that
// the attribution and the routing run's line along the bottom stay in view.
constexpr int GUI_GPSWIN_LIFT = 32;
constexpr int GUI_FAV_ARRAYSTEP = 8; // spare references of the favourites' name array
// Shown in the bottom-right corner of the map, as the licence of the map data asks.
#define GUI_ATTRIBUTION "\u00a9 OpenStreetMap contributors"

extern gui_window wbutton; // the button bar
extern gui_window wmmenu;  // the main menu
extern gui_window wsearch;
extern gui_window wfav;
extern gui_window gpswin;
extern gui_window wcmd; // the "More" window: the window's commands

// The favourites' names as the list shows them, ended by nullptr (tracked
// allocator); nullptr with capacity 0 when there is none.
extern char **fl_array;
extern int fl_array_cnt;
extern gui_list *fav_list; // the list and the entry of wfav
extern gui_entry *fav_name;

// The calls of the menu that belong to the floors above, set by app_bind
// (APP_BIND_GUI). Each one left nullptr traces that it is missing and says so
// in the status line.
// One command of the "More" window.
struct gui_command {
    const char *text;
    int id; // handed to gui_hook.command
};

struct gui_hook_table {
    void (*quit)();       // the task bar shown, routing stopped, tiles and settings written, process ended
    void (*gps_config)(); // the serial port and GPS device dialog
    void (*map_config)(); // the map data directory chooser and the switch to the new directory
    // A routing run from the GPS position to the position; returns when the run ends.
    void (*route_start)(float lon, float lat);
    void (*route_stop)(); // ends a routing run (safe when none runs)
    // The commands of the window that the "More" window offers, and their runner.
    const gui_command *commands;
    int command_cnt;
    void (*command)(int id);
};
extern gui_hook_table gui_hook;

// --- start and reset
// Every screen record cleared, images released, the stack emptied, the
// favourites' name array released, the state of the screens back to the
// start; gui_hook stays (tests).
void gui_screens_reset();
// Makes the button bar the bottom window of the stack.
void gui_screens_init();
// Draws the GUI over a finished frame: the windows, the attribution, the
// notice of missing map data and the status line in the strip below the map
// (the map view's draw_hook.gui, set by app_bind).
void gui_frame_draw();

// --- bar
void gui_buttons_show();
void gui_buttons_closecallback();
void gui_buttons_draw(gui_button *btn);
void gui_buttons_gps(int x, int y);
void gui_buttons_menu(int x, int y);
void gui_buttons_fav(int x, int y);
// The fill colour number of the GPS button for a GPS state and the view flags.
int gui_buttons_gps_color(int gps_state, int flags);

// --- main menu
void gui_mainmenu_show();
void gui_mainmenu_close(int x, int y);
void gui_mainmenu_quit(int x, int y);
void gui_mainmenu_gpsconfig(int x, int y);
void gui_mainmenu_gpsstartstop(int x, int y);
void gui_mainmenu_mapconfig(int x, int y);
void gui_mainmenu_refresh(int x, int y);
void gui_mainmenu_debug(int x, int y);
void gui_mainmenu_refreshidx(int x, int y);
void gui_mainmenu_setdest(int x, int y);
void gui_mainmenu_search(int x, int y);
void gui_mainmenu_more(int x, int y);
// The "More" window: a button for each of gui_hook.commands and "Close".
void gui_commands_show();

// --- search window
void gui_search_show();
void gui_search_prev(int x, int y);
void gui_search_next(int x, int y);
void gui_search_search(int x, int y);
void gui_search_refresh(int x, int y);
void gui_search_close(int x, int y);
// Shows result n (wrapping at both ends), or "0" without results.
void gui_search_switch(int n);

// --- favourites window
void gui_fav_show();
void gui_fav_refresh();
void gui_fav_fl_create();
void gui_fav_fl_free();
void gui_fav_add(int x, int y);
void gui_fav_del(int x, int y);
void gui_fav_ren(int x, int y);
void gui_fav_selitem(int nr);
void gui_fav_close(int x, int y);
void gui_fav_callback_close();

// --- replay window
void gpswin_show();
void gpswin_closecallback();
void gpswin_btnpauseplay(int x, int y);
void gpswin_btnjump(int x, int y);
void gpswin_btnclose(int x, int y);
void gpswin_btndraw(gui_button *btn);
// The fill colour number of the play and pause button for a replay state.
int gpswin_state_color(int state);
