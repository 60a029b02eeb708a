// Following the steps while the route is driven, the panel and the speech.
#include "routing/guide_run.h"

#include "core/system.h"
#include "core/utf8.h"
#include "draw/draw_styles.h"
#include "platform/speech.h"
#include "routing/guidance.h"
#include "routing/routing.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

int guide_speech_on = 0;
guide_now guide_current = {-1, 0, 0, 0, 0, 0, ""};

namespace {
constexpr int MARK_EARLY = 1, MARK_NEAR = 2, MARK_AT = 4;
constexpr int PANEL_W = GUIDE_PANEL_W, PANEL_H = GUIDE_PANEL_H;
constexpr int MARKS_MAX = 512;

// Marks already passed, per step (steps beyond MARKS_MAX are never spoken twice either: they share the last entry).
unsigned char marks[MARKS_MAX];
bool departed = false;
int marks_of = -1;   // the build the marks belong to
int tracked_of = -1; // the build the furthest point belongs to
int reroute_of = -1; // the build that was left (a new search runs)
float furthest_km = 0;
float start_off_km = 0;  // the least distance from the chain's start met short of it
float behind_min_km = 0; // the least distance behind the chain's start met: a vehicle that nears it is not going back
char last_said[GUIDE_TEXTLEN]; // a text is not said twice in a row for one step
int last_said_step = -1;

unsigned char &marks_for(int i) {
    return marks[i < MARKS_MAX ? i : MARKS_MAX - 1];
}

void say(const char *text, const char *fix_time, int step) {
    if (step == last_said_step && strcmp(text, last_said) == 0)
        return; // the early and the near mark of a step close behind another read alike
    last_said_step = step;
    snprintf(last_said, sizeof last_said, "%s", text);
    snprintf(guide_current.said, sizeof guide_current.said, "%s", text);
    d_printf("guide: say \"%s\" at fix %s", text, fix_time ? fix_time : "");
    if (guide_speech_on)
        speech_say(text);
}

// The highest mark the distance has reached for a speed (km/h).
int mark_of(float dist_km, float speed_kmh) {
    float per_s = speed_kmh > 0 ? speed_kmh / 3600.0f : 0;
    dist_km -= 0.001f; // a metre of slack: a fix right at a mark reaches it
    if (dist_km <= GUIDE_AT_KM)
        return MARK_AT;
    if (dist_km <= std::fmax(GUIDE_NEAR_KM, GUIDE_NEAR_S * per_s))
        return MARK_NEAR;
    if (dist_km <= std::fmax(GUIDE_EARLY_KM, GUIDE_EARLY_S * per_s))
        return MARK_EARLY;
    return 0;
}

void rect(gfx_img *img, int x0, int y0, int x1, int y1, gfx_color c) {
    gfx_point p[4] = {
        {x0, y0},
        {x1, y0},
        {x1, y1},
        {x0, y1}
    };
    gfx_img_draw_polygon(img, p, 4, c);
}

void stroke(gfx_img *img, float x0, float y0, float x1, float y1, gfx_color c) {
    gfx_linestyle st{c, c, 3.0f};
    gfx_img_draw_line(img, static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)),
                      static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)), st);
}

// An arrow in a 32 x 32 box at (x, y): up the stem from the bottom, then
// bent by the turn angle; a U for the U-turn, a ring for the roundabout.
void arrow(gfx_img *img, int x, int y, const guide_step &s, gfx_color c) {
    float cx = static_cast<float>(x) + 16, cy = static_cast<float>(y) + 18;
    if (s.maneuver == GUIDE_ARRIVE) {
        stroke(img, cx, cy + 12, cx, cy - 12, c);
        rect(img, static_cast<int>(cx) - 6, static_cast<int>(cy) - 14, static_cast<int>(cx) + 6,
             static_cast<int>(cy) - 8, c);
        return;
    }
    if (s.maneuver == GUIDE_UTURN) {
        stroke(img, cx + 6, cy + 12, cx + 6, cy - 6, c);
        stroke(img, cx + 6, cy - 6, cx - 6, cy - 6, c);
        stroke(img, cx - 6, cy - 6, cx - 6, cy + 8, c);
        stroke(img, cx - 6, cy + 8, cx - 10, cy + 3, c);
        stroke(img, cx - 6, cy + 8, cx - 2, cy + 3, c);
        return;
    }
    float a = s.maneuver == GUIDE_DEPART || s.maneuver == GUIDE_STRAIGHT ? 0.0f : s.angle;
    if (s.maneuver == GUIDE_ROUNDABOUT) {
        for (int k = 0; k < 12; k++) {
            double t0 = k * M_PI / 6, t1 = (k + 1) * M_PI / 6;
            stroke(img, cx + 7 * static_cast<float>(std::cos(t0)), cy + 7 * static_cast<float>(std::sin(t0)),
                   cx + 7 * static_cast<float>(std::cos(t1)), cy + 7 * static_cast<float>(std::sin(t1)), c);
        }
    }
    stroke(img, cx, cy + 14, cx, cy, c);
    double r = a * M_PI / 180.0;
    float tx = cx + 12 * static_cast<float>(std::sin(r)), ty = cy - 12 * static_cast<float>(std::cos(r));
    stroke(img, cx, cy, tx, ty, c);
    double l = r + M_PI * 0.8, rr = r - M_PI * 0.8;
    stroke(img, tx, ty, tx + 6 * static_cast<float>(std::sin(l)), ty - 6 * static_cast<float>(std::cos(l)), c);
    stroke(img, tx, ty, tx + 6 * static_cast<float>(std::sin(rr)), ty - 6 * static_cast<float>(std::cos(rr)), c);
}
} // namespace

void guide_follow_reset() {
    memset(marks, 0, sizeof marks);
    departed = false;
    marks_of = tracked_of = reroute_of = last_said_step = -1;
    furthest_km = behind_min_km = start_off_km = 0;
    last_said[0] = 0;
    guide_current = {-1, 0, 0, 0, 0, 0, ""};
}

void guide_track(map_pos pos) {
    float off = 0;
    float along = guide_locate(pos, &off);
    float behind = along <= 0 ? guide_behind_start(pos) : 0.0f;
    if (tracked_of != guide_generation) {
        tracked_of = guide_generation;
        furthest_km = along;
        behind_min_km = behind;
        start_off_km = along <= 0 ? off : 0.0f;
    }
    behind_min_km = std::fmin(behind_min_km, behind);
    // The chain begins at the way's point nearest to the vehicle, which may
    // lie a little ahead: short of it only a growing distance counts.
    if (along <= 0) {
        start_off_km = std::fmin(start_off_km, off);
        off -= start_off_km;
    }
    if (along > furthest_km && off <= GUIDE_LEAVE_KM)
        furthest_km = along;
    guide_current.along_km = along;
    guide_current.off_km = off;
    guide_current.back_km = std::fmax(0.0f, furthest_km - along) + (behind - behind_min_km);
    guide_current.leaving = guide_steps_cnt > 0 && (off > GUIDE_LEAVE_KM || guide_current.back_km > GUIDE_BACK_KM);
}

void guide_reroute() {
    reroute_of = guide_generation;
}

int guide_recalculating() {
    return reroute_of == guide_generation || (tracked_of == guide_generation && guide_current.leaving) ? 1 : 0;
}

void guide_on_fix(map_pos pos, float speed_kmh, const char *fix_time) {
    guide_current.said[0] = 0;
    if (guide_steps_cnt <= 0) {
        guide_current.next = -1;
        return;
    }
    if (marks_of != guide_generation) {
        // A chain built anew: its steps are said afresh.
        memset(marks, 0, sizeof marks);
        departed = false;
        marks_of = guide_generation;
        last_said_step = -1;
    }
    char text[GUIDE_TEXTLEN];
    guide_track(pos);
    float along = guide_current.along_km;
    int next = guide_next(along);
    guide_current.next = next;
    // Short of the chain's start the way there counts too.
    float before_start = along <= 0 ? map_getdistance(pos, guide_point(0)) : 0.0f;
    guide_current.to_next_km = next >= 0 ? std::fmax(0.0f, guide_steps[next].at_km - along) + before_start : 0;
    if (guide_recalculating())
        return; // nothing is said about a chain the vehicle has left
    if (!departed) {
        departed = true;
        // Said only when the first manoeuvre is not already close; a U-turn always.
        bool turn = guide_steps[0].maneuver == GUIDE_UTURN;
        if (turn || (next > 0 && mark_of(guide_current.to_next_km, speed_kmh) == 0)) {
            guide_instruction(0, 0, text, sizeof text);
            say(text, fix_time, 0);
            return;
        }
    }
    if (next <= 0)
        return;
    int mark = mark_of(guide_current.to_next_km, speed_kmh);
    unsigned char &done = marks_for(next);
    if (mark == 0 || (done & mark) || done >= mark)
        return;
    done |= static_cast<unsigned char>(mark | (mark - 1)); // earlier marks are passed with it
    guide_instruction(next, mark == MARK_AT ? 0 : guide_current.to_next_km, text, sizeof text);
    say(text, fix_time, next);
}

void guide_draw_panel(gfx_img *img, int w, int h) {
    int i = guide_current.next;
    bool recalc = guide_recalculating() != 0;
    if (!img || (!recalc && (i < 0 || i >= guide_steps_cnt)) || w < PANEL_W + 4 || h < GUIDE_PANEL_Y + PANEL_H)
        return;
    int x0 = GUIDE_PANEL_X, y0 = GUIDE_PANEL_Y;
    // The panel's colours follow the map's look.
    gfx_color bg = color_panel_bg, fg = color_panel_fg;
    rect(img, x0, y0, x0 + PANEL_W, y0 + PANEL_H, bg);
    if (recalc) {
        gfx_img_draw_text(img, x0 + 8, y0 + 12, "recalculating", fg);
        return;
    }
    const guide_step &s = guide_steps[i];
    arrow(img, x0 + 2, y0 + 2, s, fg);
    char d[32], line[GUIDE_TEXTLEN];
    guide_format_distance(guide_current.to_next_km, d, sizeof d);
    if (s.maneuver == GUIDE_ROUNDABOUT)
        snprintf(line, sizeof line, "%s  exit %d", d, s.exit);
    else
        snprintf(line, sizeof line, "%s  %s", d, guide_maneuver_name(s.maneuver));
    gfx_img_draw_text(img, x0 + 38, y0 + 3, line, fg);
    // The name, cut on a character boundary with "…" until it fits the panel.
    char name[GUIDE_NAMELEN + 4];
    snprintf(name, sizeof name, "%s", s.name);
    int tw = 0, th = 0;
    gfx_text_extent(name, &tw, &th);
    for (size_t n = strlen(s.name); tw > PANEL_W - 40 && n > 0;) {
        n = utf8_cut(s.name, n, n - 1);
        snprintf(name, sizeof name, "%.*s\u2026", static_cast<int>(n), s.name);
        gfx_text_extent(name, &tw, &th);
    }
    gfx_img_draw_text(img, x0 + 38, y0 + 21, name, fg);
    // The time left along the chain and the arrival time of day.
    if (route && route->chain.cnt > 0) {
        float km, secs;
        route_remaining(route, &km, &secs);
        char t[48];
        route_time_text(secs, time(nullptr), t, sizeof t);
        gfx_img_draw_text(img, x0 + 38, y0 + 39, t, fg);
    }
}
