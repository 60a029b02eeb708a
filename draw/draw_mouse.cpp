// The pen on the map view: a short tap centres the map on the tapped point, a
// press held for more than a second sets or clears the selection point, and a
// tap on the route box jumps to where the route search came nearest to the
// vehicle. There is no dragging.
#include "draw/draw.h"

#include "core/hooks.h"
#include "draw/draw_view.h"

draw_mouse mousepos = {0, 0};
int mousebtn = 0;
time_t mousebtnpresstime = 0;
int mousebtnpresslongtime = 0;
long long mouse_over_way_id = 0;
unsigned short mouse_over_way_sid = 0;
int select_enabled = 0;
map_pos select_pos = {0, 0};

namespace {
time_t clock_now() {
    return time(nullptr);
}
} // namespace

time_t (*draw_clock)() = clock_now;

void draw_mouse_reset() {
    mousepos = {0, 0};
    mousebtn = 0;
    mousebtnpresstime = 0;
    mousebtnpresslongtime = 0;
    mouse_over_way_id = 0;
    mouse_over_way_sid = 0;
    select_enabled = 0;
    select_pos = {0, 0};
    draw_clock = clock_now;
}

void draw_mousemove(int x, int y, int btn) {
    mousepos = {x, y};
    draw();
}

void draw_mousebtndown(int x, int y, int btn) {
    mousebtnpresstime = draw_clock();
    mousebtn = btn;
    mousebtnpresslongtime = 0;
    draw();
}

void draw_mouseloop() {
    if (mousebtn && draw_clock() - mousebtnpresstime > DRAW_LONGPRESS_SECONDS) {
        mousebtnpresslongtime = 1;
        draw();
    }
}

void draw_mousebtnup(int x, int y, int btn) {
    if (mousebtn == 0)
        return;
    mousebtn = 0;
    int w = draw_screensize.w;
    int h = draw_screensize.h;
    map_pos closest;
    if (draw_hook.route_closest && h - DRAW_ROUTEBOX_H < y && y < h && 0 < x && x <= DRAW_ROUTEBOX_W &&
        draw_hook.route_closest(&closest)) {
        view_lon = closest.lon;
        view_lat = closest.lat;
        draw_del_flag(DRAW_F_FOLLOW);
    } else {
        float dlat = -map_km2lat(static_cast<float>(y - h / 2) * view_scale);
        float dlon = map_km2lon(static_cast<float>(x - w / 2) * view_scale, view_lat + dlat);
        if (draw_clock() - mousebtnpresstime > DRAW_LONGPRESS_SECONDS) {
            if (select_enabled) {
                select_enabled = 0;
            } else {
                select_enabled = 1;
                select_pos = {view_lon + dlon, view_lat + dlat};
            }
        } else if (btn == 1) {
            view_lon += dlon;
            view_lat += dlat;
            draw_del_flag(DRAW_F_FOLLOW);
        }
    }
    main_wnd_update();
    draw();
}
