// GPS position display: follow, nearest way, arrow, speed line, track, satellites.
#include "draw/draw_gps.h"

#include "draw/draw.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "map/map_object.h"
#include "platform/gfx.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The display's own copy of the GPS data. Position, course and speed come only from valid fixes,
// so the last valid ones stay on show when the fix is lost.
gps_position drawgps_data;
int64_t drawgps_on_way_id = 0;
uint16_t drawgps_on_way_sid = 0;
char drawgps_on_way_name[DRAWGPS_WAYNAMELEN];
// Countdown to the next redraw without a fix, stored unsigned but tested as a signed byte in
// drawgps_set_pos.
uint8_t _gpspos_to = 0;

namespace {
constexpr double DEG = 3.141592653589793 / 180.0;

// The GPS state (gps_isrunning) the display last showed.
int gps_state_seen = 0;

struct screen_pt {
    int x;
    int y;
};

// The view centre maps to the middle of the drawable area, hence the added halves.
screen_pt to_screen(float lon, float lat) {
    draw_ipoint p = draw_geo2screen(view_lon, view_lat, lon, lat);
    return screen_pt{p.x + draw_screensize.w / 2, p.y + draw_screensize.h / 2};
}

bool on_screen(screen_pt p) {
    return p.x >= 0 && p.x < draw_screensize.w && p.y >= 0 && p.y < draw_screensize.h;
}

void line(screen_pt a, screen_pt b, const gfx_color &c) {
    draw_line(img_screen, a.x, a.y, b.x, b.y, draw_style(c, 1.0f));
}

// A point at radius r from c in the direction theta (degrees clockwise from up).
screen_pt polar(screen_pt c, double r, double theta_deg) {
    // Screen y grows downward, so the cosine is subtracted: 0 degrees points up and 90 degrees
    // points right.
    double t = theta_deg * DEG;
    return screen_pt{static_cast<int>(c.x + r * sin(t)), static_cast<int>(c.y - r * cos(t))};
}

// Draws the recorded track and its points while gps_isrunning() is anything but 1.
void draw_track() {
    if (gps_isrunning() == 1 || !gpsroute)
        return;
    if (gpsroute->pos_cnt > 1) {
        for (int i = 1; i < gpsroute->pos_cnt; i++) {
            screen_pt a = to_screen(gpsroute->pos[i - 1].lon, gpsroute->pos[i - 1].lat);
            screen_pt b = to_screen(gpsroute->pos[i].lon, gpsroute->pos[i].lat);
            // Segments are drawn only when one of their ends is visible.
            if (on_screen(a) || on_screen(b))
                line(a, b, color[1][3]);
        }
    }
    // Each point gets a cross ten pixels wide with its name below, without the visibility test
    // used for the segments.
    for (int i = 0; i < gpsroute->poi_cnt; i++) {
        screen_pt p = to_screen(gpsroute->poi[i].lon, gpsroute->poi[i].lat);
        line(screen_pt{p.x - 5, p.y - 5}, screen_pt{p.x + 5, p.y + 5}, color[1][1]);
        line(screen_pt{p.x + 5, p.y - 5}, screen_pt{p.x - 5, p.y + 5}, color[1][1]);
        gfx_img_draw_text(img_screen, p.x - 10, p.y + 5, gpsroute->poi[i].name, color[8][3]);
    }
}

void draw_arrow() {
    screen_pt c = to_screen(drawgps_data.lon, drawgps_data.lat);
    double theta = drawgps_data.course;
    screen_pt tip = polar(c, 12, theta);
    // Nine triangles share the tip while their rear corners move out from radius 1 to 9, which
    // fills the arrow. For course 0 and centre (100, 100) the tip is at (100, 88) and the last
    // corners are at (92, 104) and (107, 104).
    for (int r = 1; r <= 9; r++) {
        screen_pt l = polar(c, r, theta - 120.0);
        screen_pt rt = polar(c, r, theta + 120.0);
        line(tip, l, color[9][3]);
        line(tip, rt, color[9][3]);
        line(rt, l, color[9][3]);
    }
    // A smaller triangle in another colour goes on top, so it has to follow the filling.
    screen_pt otip = polar(c, 8, theta);
    screen_pt ol = polar(c, 5, theta - 120.0);
    screen_pt orr = polar(c, 5, theta + 120.0);
    line(otip, ol, color[0][3]);
    line(otip, orr, color[0][3]);
    line(ol, orr, color[0][3]);
}

// Reads the receiver's current position directly, not drawgps_data, so the figures also change
// without a valid fix.
void draw_satellites() {
    const gps_position *g = gps_getposition();
    line(screen_pt{5, 60}, screen_pt{5, 156}, color[0][2]);
    line(screen_pt{30, 60}, screen_pt{30, 156}, color[0][2]);
    for (int i = 0; i < GPS_SAT_CNT; i++) {
        int s = static_cast<int8_t>(g->sat[i].snr);
        // One row every three pixels, its length being the signal value: the bar of satellite 10
        // lies at y 90, and a value of 25 reaches the right-hand line at x 30.
        line(screen_pt{5, 60 + 3 * i}, screen_pt{5 + s, 60 + 3 * i}, color[0][3]);
    }
    char text[128];
    snprintf(text, sizeof text, "Lon:%7.3f Lat:%7.3f Height:%4.0f", g->lon, g->lat, g->height);
    gfx_img_draw_text(img_screen, 0, 150, text, color[3][3]);
    snprintf(text, sizeof text, "Sats:%d Quality:%d HDOP:%5.2f", g->sats, g->quality, g->hdop);
    gfx_img_draw_text(img_screen, 0, 162, text, color[3][3]);
    snprintf(text, sizeof text, "Checksum errors:%d", gpsbadsums);
    gfx_img_draw_text(img_screen, 0, 174, text, color[3][3]);
    gfx_img_draw_text(img_screen, 0, 40, "GPS Signal", color[0][3]);
}
} // namespace

void drawgps_reset() {
    memset(&drawgps_data, 0, sizeof drawgps_data);
    drawgps_on_way_id = 0;
    drawgps_on_way_sid = 0;
    drawgps_on_way_name[0] = 0;
    _gpspos_to = 0;
    // With the seen state back at 0, a GPS that is already running counts as a change in the next
    // frame and gets its arrow again.
    gps_state_seen = 0;
}

void drawgps_set_pos(const gps_position *pos) {
    const int w = draw_screensize.w;
    const int h = draw_screensize.h;
    // Satellite and quality data are taken before the validity test, so they stay current without
    // a fix.
    memcpy(drawgps_data.sat, pos->sat, sizeof drawgps_data.sat);
    drawgps_data.hdop = pos->hdop;
    drawgps_data.sats = pos->sats;
    drawgps_data.quality = pos->quality;

    if (pos->valid) {
        draw_set_flag(DRAW_F_GPS);
        drawgps_data.lon = pos->lon;
        drawgps_data.lat = pos->lat;
        // Following pauses while a press is pending, so the map does not move under the pen.
        if ((view_flags & DRAW_F_FOLLOW) && mousebtn == 0) {
            draw_ipoint p = draw_geo2screen(view_lon, view_lat, pos->lon, pos->lat);
            int x = p.x + w / 2;
            int y = p.y + h / 2;
            // Move the view only once the marker leaves the middle half of the screen.
            if (x < w / 4 || x > w - w / 4 || y < h / 4 || y > h - h / 4) {
                view_lon = pos->lon;
                view_lat = pos->lat;
                if (pos->speed > DRAWGPS_FOLLOW_SPEED) {
                    // The look-ahead grows with speed: 55 km/h gives 0.5, and 90 km/h or more
                    // gives 1.
                    float f = static_cast<float>((pos->speed - 20.0) / 70.0);
                    if (f > 1.0f)
                        f = 1.0f;
                    double c = pos->course * DEG;
                    // The new centre lies up to 0.3 of the screen ahead of the fix, leaving more
                    // map in the direction of travel. With w 240, course 90 and f 0.5, tx is 0.5 *
                    // 240 * 0.3 + 120 = 156.
                    float tx = static_cast<float>(sin(c) * f * w * 0.3 + w / 2);
                    float ty = static_cast<float>(-cos(c) * f * h * 0.3 + h / 2);
                    float lon, lat;
                    draw_screen2geo(static_cast<int>(tx), static_cast<int>(ty), &lon, &lat);
                    view_lon = lon;
                    view_lat = lat;
                }
            }
        }
        drawgps_data.time = pos->time;
        drawgps_data.speed = pos->speed;
        drawgps_data.valid = pos->valid;
        drawgps_data.course = pos->course;
        drawgps_data.height = pos->height;

        map_pos here{pos->lon, pos->lat};
        char name[DRAWGPS_WAYNAMELEN] = {};
        // The search works on copies, so when it finds no way the last way's id and name remain.
        int64_t id = drawgps_on_way_id;
        uint16_t sid = drawgps_on_way_sid;
        if (map_way_findclosest(&here, nullptr, name, DRAWGPS_WAYNAMELEN - 1, &id, &sid)) {
            memcpy(drawgps_on_way_name, name, sizeof name);
            drawgps_on_way_name[DRAWGPS_WAYNAMELEN - 1] = 0;
            drawgps_on_way_id = id;
            drawgps_on_way_sid = sid;
        }
    }

    if (pos->quality != 0) {
        draw();
        _gpspos_to = DRAWGPS_REDRAW_COUNTDOWN;
    } else if (view_flags & DRAW_F_DEBUG) {
        // The sign is tested before the decrement. After a reset the first call takes 0 to 255,
        // which reads as -1, and the second call draws and restarts the countdown.
        bool was_negative = static_cast<int8_t>(_gpspos_to) < 0;
        _gpspos_to--;
        if (was_negative) {
            draw();
            _gpspos_to = DRAWGPS_REDRAW_COUNTDOWN;
        }
    }
}

void draw_gui_gps() {
    if (!img_screen)
        return;
    // The arrow appears when the GPS starts and goes when it stops or fails;
    // a valid fix shows it too (drawgps_set_pos).
    int running = gps_isrunning();
    // The flag changes only when the state does; setting it in each frame would undo what a valid
    // fix or other code did to it in between.
    if (running != gps_state_seen) {
        if (running == 1)
            draw_set_flag(DRAW_F_GPS);
        else
            draw_del_flag(DRAW_F_GPS);
        gps_state_seen = running;
    }
    // The track goes first so that the arrow lies over it.
    draw_track();
    if (view_flags & DRAW_F_GPS)
        draw_arrow();
    if ((view_flags & DRAW_F_DEBUG) && gps_isrunning() == 1)
        draw_satellites();
    if (view_flags & DRAW_F_GPS) {
        char text[128];
        snprintf(text, sizeof text, "%3.0f km/h :%s", drawgps_data.speed, drawgps_on_way_name);
        gfx_img_draw_text(img_screen, 0, draw_screensize.h - 16, text, color[3][2]);
    } else if (gps_isrunning() == -1 && gps_failtext[0]) {
        // The failed GPS: no arrow, and in the speed line's place what happened.
        gfx_img_draw_text(img_screen, 0, draw_screensize.h - 16, gps_failtext, color[1][3]);
    }
}
