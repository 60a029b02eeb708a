// The search window (name index results one by one, the map centred on
// each), the favourites window (add, rename, delete, jump; the file read at
// every showing and written at every closing) and the replay window of an
// NMEA file (play and pause, a position bar that seeks where it is tapped).
#include "gui/gui_screens.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "map/map_loadsave.h"
#include "search/favorites.h"
#include "search/search.h"
#include "search/search_find.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

// Runs three windows whose callbacks move the map view or steer the replay of a GPS file. Each
// show function refills its static record and pushes it; handlers change shared data (search
// results, favourites, replay state), mark the window for repainting and mostly redraw the frame.
// Favourites are loaded on showing and saved by the close callback, so every gui_close of that
// window leads to the save. The list widget sees them through an array of borrowed name pointers,
// which has to be rebuilt after each change. gui_screens_init connects all this to the drawing and
// GPS hooks, and gui_screens_reset undoes it.
gui_window wsearch;
gui_window wfav;
gui_window gpswin;
// The array is owned here, but its rows point at the names inside favorites and must not be freed.
// fl_array_cnt is its capacity in pointers, the closing nullptr included, not the number of names.
char **fl_array = nullptr;
int fl_array_cnt = 0;
// Both pointers aim into the static wfav record, so they stay valid when the record is cleared;
// only what they point at is emptied.
gui_list *fav_list = &wfav.lists[0];
gui_entry *fav_name = &wfav.entries[0];

void gui_screens_reset_bar();
void gui_frame_reset();

namespace {

// The favourites file could not be read at the last showing: the list in
// memory is not what the file holds, so closing must not write it over the file.
int fav_unreadable = 0;

// fmt is used as a printf format with arg as its one argument, so it must hold exactly one %s.
// Text from the user or a path belongs in arg.
void status(const char *fmt, const char *arg) {
    char msg[STATUSLINE_LEN];
    snprintf(msg, sizeof msg, fmt, arg);
    d_printf("GUI: %s", msg);
    main_wnd_status(msg, -1);
}

// The selected row of the favourites list when it names a favourite, else -1.
int fav_selected() {
    // The selection can outlive its row: with three favourites and row 2 selected, deleting one
    // leaves a count of 2, and row 2 then counts as no selection.
    int s = fav_list->selected;
    return s >= 0 && s < favorites_cnt ? s : -1;
}

} // namespace

// --- start and reset

void gui_screens_reset() {
    gui_reset();
    gui_screens_reset_bar();
    for (gui_window *w : {&wsearch, &wfav, &gpswin}) {
        if (w->screen)
            gfx_img_free(w->screen);
        *w = gui_window{};
    }
    gui_fav_fl_free();
    gui_frame_reset();
    fav_unreadable = 0;
    search_data_cnt = 0;
    search_data_cur = -1;
}

void gui_screens_init() {
    gui_bottom_show = gui_buttons_show;
    // The replay window opens when GPS is tapped during a replay, not by
    // itself: the first screen shows the bar.
}

// --- search window

void gui_search_show() {
    if (!wsearch.screen)
        guiwindow_new(&wsearch, GUI_SEARCH_W, GUI_SEARCH_H);
    wsearch.redraw = 1;
    wsearch.style = GUI_STYLE_HCENTER | GUI_STYLE_TOP;
    wsearch.title[0] = 0;
    wsearch.callback_close = nullptr;
    gui_entry &e = wsearch.entries[0];
    e.head = gui_item{5, 5, 210, 20, 1};
    gui_entry_set(&e, "");
    e.callback_enter = [] { gui_search_search(0, 0); };
    gui_set_button(&wsearch, 0, 3, 5, 35, 20, 20, "<", gui_search_prev, nullptr);
    gui_label &l = wsearch.labels[0];
    l.x = 35;
    l.y = 37;
    l.used = 1;
    l.color = gui_color(3);
    gui_copy_text(l.text, sizeof l.text, "0/0");
    gui_set_button(&wsearch, 1, 2, 85, 35, 20, 20, ">", gui_search_next, nullptr);
    gui_set_button(&wsearch, 2, 1, 110, 35, 50, 20, "Search", gui_search_search, nullptr);
    gui_set_button(&wsearch, 3, 6, 165, 35, 30, 20, "Ref", gui_search_refresh, nullptr);
    gui_set_button(&wsearch, 4, 4, 200, 35, 15, 20, "X", gui_search_close, nullptr);
    gui_show(&wsearch);
}

void gui_search_prev(int, int) {
    d_printf("search_data_cur:%d", search_data_cur);
    // May ask for an index of -1; gui_search_switch does the wrapping.
    gui_search_switch(search_data_cur - 1);
    d_printf("search_data_cur:%d", search_data_cur);
}

void gui_search_next(int, int) {
    d_printf("search_data_cur:%d", search_data_cur);
    gui_search_switch(search_data_cur + 1);
    d_printf("search_data_cur:%d", search_data_cur);
}

void gui_search_search(int, int) {
    const char *text = wsearch.entries[0].text;
    d_printf("search for %s", text);
    // Ties are ranked around the vehicle while the GPS has a fix, else
    // around the view centre; the window steps through the hits in rank order.
    map_pos near{view_lon, view_lat};
    if (gps_isrunning() > 0 && gpsposition.valid)
        near = map_pos{gpsposition.lon, gpsposition.lat};
    static search_hit hits[MAP_SEARCH_RESULTS];
    const char *why = nullptr;
    search_data_cnt = search_find(text, &near, hits, MAP_SEARCH_RESULTS, &why);
    for (int i = 0; i < search_data_cnt; i++)
        search_data[i] = hits[i].e;
    gui_search_switch(0);
    if (search_data_cnt < 1) {
        char fn[MAP_SEARCH_PATHLEN];
        map_search_get_filename(fn, sizeof fn);
        struct stat *st = file_exist(fn);
        if (!st || st->st_size == 0)
            status("no name index in %s: torvanel import makes one", datapath);
        else if (why && strcmp(why, "nothing found"))
            status("%s", why);
        else
            status("nothing found for \"%s\"", text);
    } else if (hits[0].note[0]) {
        status("%s", hits[0].note);
    }
}

void gui_search_refresh(int, int) {
    map_refresh(view_lon, view_lat);
    draw_redrawmap();
    draw();
}

void gui_search_close(int, int) {
    gui_close();
}

void gui_search_switch(int n) {
    d_printf("gui_search_switch %d to %d", search_data_cur, n);
    int cnt = search_data_cnt;
    if (cnt < 1)
        search_data_cur = -1;
    else if (n >= 0 && n < cnt)
        search_data_cur = n;
    else if (n < 0)
        search_data_cur = cnt - 1;
    else
        search_data_cur = 0;
    gui_label &l = wsearch.labels[0];
    if (search_data_cur < 0) {
        gui_copy_text(l.text, sizeof l.text, "0");
        wsearch.redraw = 1;
        return;
    }
    snprintf(l.text, sizeof l.text, "%d of %d", search_data_cur + 1, cnt);
    const map_searchentry &r = search_data[search_data_cur];
    gui_entry_set(&wsearch.entries[0], r.name);
    view_lon = r.pos.lon;
    view_lat = r.pos.lat;
    // A result is looked at: the next fix must not pull the view back to
    // the vehicle (the GPS button turns following on again).
    draw_del_flag(DRAW_F_FOLLOW);
    wsearch.redraw = 1;
    draw();
}

// --- favourites window

void gui_fav_show() {
    const char *fn = fav_getfilename();
    // A file that is there but cannot be read (or is no file) keeps the list
    // as it was, and the closing of the window does not write over it.
    struct stat st;
    if (stat(fn, &st) != 0) {
        fav_unreadable = errno != ENOENT;
    } else {
        FILE *f = S_ISREG(st.st_mode) ? fopen(fn, "r") : nullptr;
        fav_unreadable = !f;
        if (f)
            fclose(f);
    }
    if (!fav_unreadable) {
        fav_new();
        fav_load(fn);
    }
    if (!wfav.screen)
        guiwindow_new(&wfav, GUI_FAV_W, GUI_FAV_H);
    wfav.callback_close = gui_fav_callback_close;
    wfav.redraw = 1;
    wfav.style = GUI_STYLE_HCENTER | GUI_STYLE_VCENTER;
    gui_copy_text(wfav.title, sizeof wfav.title, "Favorites");
    gui_set_button(&wfav, 0, 6, 5, 210, 60, 20, "Close", gui_fav_close, nullptr);
    gui_set_button(&wfav, 1, 2, 5, 15, 60, 20, "Add", gui_fav_add, nullptr);
    gui_set_button(&wfav, 2, 4, 70, 15, 60, 20, "Del", gui_fav_del, nullptr);
    gui_set_button(&wfav, 3, 3, 135, 15, 60, 20, "Ren", gui_fav_ren, nullptr);
    fav_list->head = gui_item{5, 45, 210, 130, 1};
    fav_list->callback_selectitem = gui_fav_selitem;
    fav_name->head = gui_item{5, 180, 210, 20, 1};
    fav_name->callback_enter = nullptr;
    gui_fav_refresh();
    gui_show(&wfav);
    if (fav_unreadable)
        status("the favourites file %s cannot be read", fn);
}

// To be called after every change to favorites. The data pointer is set after the array is built,
// since building may move it; if memory ran out it becomes null, which the list takes as no rows.
void gui_fav_refresh() {
    gui_fav_fl_create();
    gui_entry_set(fav_name, "");
    fav_list->data = fl_array;
    wfav.redraw = 1;
}

void gui_fav_fl_create() {
    // One slot is reserved for the closing nullptr: a capacity of 10 serves 9 favourites, and the
    // tenth forces a new array. At capacity 0 the test reads -1 < 0, so even an empty list gets an
    // array for its terminator.
    if (fl_array_cnt - 1 < favorites_cnt) {
        gui_fav_fl_free();
        int n = favorites_cnt + GUI_FAV_ARRAYSTEP;
        fl_array = static_cast<char **>(ml_malloc(sizeof(char *) * static_cast<size_t>(n)));
        if (!fl_array) {
            d_printf("gui_fav_fl_create: out of memory");
            fav_list->data = nullptr;
            // The capacity is 0 after the release above, so the next refresh tries the allocation
            // again.
            return;
        }
        ml_addinfo(fl_array, "fav names");
        fl_array_cnt = n;
    }
    // All rows are set anew each time, because adding or deleting can shift the entries or move
    // their storage.
    for (int i = 0; i < favorites_cnt; i++)
        fl_array[i] = favorites[i].name;
    fl_array[favorites_cnt] = nullptr;
}

void gui_fav_fl_free() {
    if (fl_array)
        ml_free(fl_array);
    fl_array = nullptr;
    fl_array_cnt = 0;
    // The list must not keep pointing at the released array.
    fav_list->data = nullptr;
}

void gui_fav_add(int, int) {
    if (fav_name->text[0] == 0)
        return;
    d_printf("gui_fav_add: '%s'", fav_name->text);
    fav_entry e{};
    // A favourite records the centre of the view at the moment "Add" is pressed.
    e.pos = map_pos{view_lon, view_lat};
    gui_copy_text(e.name, sizeof e.name, fav_name->text);
    fav_add(-1, e);
    gui_fav_refresh();
}

void gui_fav_del(int, int) {
    int s = fav_selected();
    if (s < 0)
        return;
    fav_del(s);
    gui_fav_refresh();
}

void gui_fav_ren(int, int) {
    int s = fav_selected();
    if (s < 0 || fav_name->text[0] == 0)
        return;
    // Renames in place and keeps the position. The refresh then empties the name field and
    // requests the repaint.
    gui_copy_text(favorites[s].name, sizeof favorites[s].name, fav_name->text);
    gui_fav_refresh();
}

void gui_fav_selitem(int nr) {
    if (nr >= 0 && nr < favorites_cnt) {
        gui_entry_set(fav_name, favorites[nr].name);
        // The position is copied to the view before gui_close, which saves the list and releases
        // the row array. Following is switched off so that the view can stay on the chosen place.
        // A tap below the last row just empties the name field and leaves the window open.
        view_lon = favorites[nr].pos.lon;
        view_lat = favorites[nr].pos.lat;
        gui_close();
        draw_del_flag(DRAW_F_FOLLOW);
        draw();
    } else {
        gui_entry_set(fav_name, "");
    }
}

void gui_fav_close(int, int) {
    gui_close();
}

void gui_fav_callback_close() {
    const char *fn = fav_getfilename();
    // The save works from favorites, not from the row array, which is released on every path,
    // whether or not the file was written.
    if (fav_unreadable)
        status("the favourites file %s cannot be read: the changes were not written to it", fn);
    else if (fav_save(fn) != 0)
        status("the favourites could not be written to %s", fn);
    gui_fav_fl_free();
}

// --- replay window

void gpswin_show() {
    d_printf("GUI: gps file screen");
    if (!gpswin.screen)
        guiwindow_new(&gpswin, GUI_GPSWIN_W, GUI_GPSWIN_H);
    gpswin.redraw = 1;
    gpswin.callback_close = gpswin_closecallback;
    gpswin.style = GUI_STYLE_HCENTER | GUI_STYLE_BOTTOM;
    gpswin.margin_bottom = GUI_GPSWIN_LIFT;
    gui_set_button(&gpswin, 0, 1, 0, 0, 31, 31, "P", gpswin_btnpauseplay, gpswin_btndraw);
    gui_set_button(&gpswin, 1, 2, 32, 0, GUI_GPSWIN_BAR_W, 31, "-", gpswin_btnjump, gpswin_btndraw);
    gui_set_button(&gpswin, 2, 3, 218, 0, 32, 31, "Close", gpswin_btnclose, nullptr);
    gui_show(&gpswin);
}

void gpswin_closecallback() {
    d_printf("GUI: gps win close");
    guiwindow_close(&gpswin);
}

void gpswin_btnpauseplay(int, int) {
    gpswin.redraw = 1;
    if (gps_file_get_state() == GPS_FILE_CLOSED)
        return; // no replay: nothing to play
    if (gps_file_get_state() == GPS_FILE_PAUSED)
        gps_file_set_state(GPS_FILE_PLAYING);
    else
        gps_file_set_state(GPS_FILE_PAUSED);
    draw();
}

void gpswin_btnjump(int x, int) {
    gpswin.redraw = 1;
    draw_set_flag(DRAW_F_FOLLOW);
    int64_t size = gps_file_get_size();
    // Maps the tap in proportion: the middle of the bar gives half the size, the right edge the
    // full size. The product needs 64 bits, since x 100 with a size of 30,000,000 makes
    // 3,000,000,000, more than a 32-bit int holds.
    gps_file_set_pos(static_cast<int>(static_cast<int64_t>(x) * size / GUI_GPSWIN_BAR_W));
    draw();
}

void gpswin_btnclose(int, int) {
    gui_close();
}

int gpswin_state_color(int state) {
    switch (state) {
    case GPS_FILE_END:
        return 1;
    case GPS_FILE_RESTART:
        return 12;
    case GPS_FILE_PLAYING:
        return 14;
    case GPS_FILE_PAUSED:
        return 33;
    default:
        return 6;
    }
}

void gpswin_btndraw(gui_button *btn) {
    if (btn->head.used == 1) {
        btn->fcolor = gui_color(gpswin_state_color(gps_file_get_state()));
        gui_button_draw(btn);
        return;
    }
    if (btn->head.used != 2)
        return;
    gfx_img *img = gpswin.screen;
    const gui_item &h = btn->head;
    int64_t size = gps_file_get_size();
    // The reverse of gpswin_btnjump: position 250 of 1000 on a bar 180 wide puts the mark at 45. A
    // size of zero or less gives 0 instead of a division by zero.
    int done = size > 0 ? static_cast<int>(static_cast<int64_t>(gps_file_get_pos()) * h.width / size) : 0;
    // A file that grew or shrank since it was opened must not push the mark out of the bar.
    done = done < 0 ? 0 : done > h.width ? h.width : done;
    gfx_linestyle st = draw_style(*gui_color(3), 1.0f);
    // The corners are collected in state shared by the polygon calls, so the played part must be
    // finished before the remaining part is started.
    draw_polygonstart();
    draw_polygonadd(h.x, h.y);
    draw_polygonadd(h.x + done, h.y);
    draw_polygonadd(h.x + done, h.y + h.height);
    draw_polygonadd(h.x, h.y + h.height);
    draw_polygonfinish(img, st, *gui_color(1), 1);
    draw_polygonstart();
    draw_polygonadd(h.x + done, h.y);
    draw_polygonadd(h.x + h.width, h.y);
    draw_polygonadd(h.x + h.width, h.y + h.height);
    draw_polygonadd(h.x + done, h.y + h.height);
    draw_polygonfinish(img, st, *gui_color(0), 1);
    // Drawn last, so that neither filled part covers the mark.
    draw_line(img, h.x + done, h.y, h.x + done, h.y + h.height, st);
}
