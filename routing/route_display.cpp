// The route overlay of the map view: the destination's way and a cross at the
// destination, the state line, the compass strip at the top that turns with
// the course and marks the bearing to the destination, the chain in pink,
// and with the debug flag the search's lists, their sizes and the search
// figures of the way under the pen. Drawing may load map cells.
#include "routing/routing.h"

#include "core/config.h"
#include "draw/draw.h"
#include "draw/draw_gps.h"
#include "draw/draw_labels.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "map/map_coord.h"
#include "map/map_hash.h"
#include "platform/gfx.h"
#include "routing/guide_run.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr int STRIP_Y = 40;     // the compass strip's line
constexpr int STRIP_HALF = 100; // pixels (= degrees) each side of the course
// A destination farther than this from its way is off the road, km.
constexpr float ROUTE_OFFROAD_KM = 0.01f;
constexpr int ROUTE_DASH_PX = 6; // dashes and gaps of the stretch to it

// Each drawing call takes this once from draw_screensize and hands it on, so that its points share
// one centre. An odd size loses its half: a width of 801 gives cx 400.
struct view {
    int w, h;   // drawable area
    int cx, cy; // its integer halves
};

view current_view() {
    return view{draw_screensize.w, draw_screensize.h, draw_screensize.w / 2, draw_screensize.h / 2};
}

draw_ipoint project(const view &v, map_pos p) {
    float x = static_cast<float>(v.cx) - map_lon2km(view_lon - p.lon, p.lat) / view_scale;
    float y = static_cast<float>(v.cy) + map_lat2km(view_lat - p.lat) / view_scale;
    return {draw_trunc(x), draw_trunc(y)};
}

bool on_screen(const view &v, draw_ipoint p) {
    return p.x >= 0 && p.x < v.w && p.y >= 0 && p.y < v.h;
}

// The attribute lets the compiler check the arguments against fmt: the format is parameter 4 and
// the values begin at 5.
void text(int x, int y, const gfx_color &c, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void text(int x, int y, const gfx_color &c, const char *fmt, ...) {
    // A longer text is cut to fit this buffer and still ends in a zero.
    char buf[STATUSLINE_LEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    gfx_img_draw_text(img_screen, x, y, buf, c);
}

void line(int x1, int y1, int x2, int y2, const gfx_color &c, float width) {
    draw_line(img_screen, x1, y1, x2, y2, draw_style(c, width));
}

// An angle brought into -180..180 by one turn at most.
float wrap180(float r) {
    // One turn is enough for the difference of two angles within 0..360: 350 - 10 = 340 becomes
    // -20. Exactly 180 and -180 stay as they are.
    if (r > 180.0f)
        r -= 360.0f;
    if (r < -180.0f)
        r += 360.0f;
    return r;
}

// While a download or an index rebuild runs only cells already in memory are used.
map_way *find_way(map_pos p, int64_t id, uint16_t sid) {
    return route_way_get(p, id, sid, app_status == 0 ? MAP_HASH_F_LOAD : 0);
}

void compass(const view &v, const route_data *r) {
    const float course = drawgps_data.course;
    const gfx_color &white = color[0][3];
    line(v.cx - STRIP_HALF, STRIP_Y, v.cx + STRIP_HALF, STRIP_Y, white, 1.0f);
    static const char *const letters[4] = {"N", "E", "S", "W"};
    // Written by route_strip_x only when it returns 1, so it is read only behind that check.
    int x;
    for (int h = 0; h < 360; h += 45) {
        if (!route_strip_x(static_cast<float>(h), course, v.cx, &x))
            continue;
        line(x, STRIP_Y, x, STRIP_Y - 3, white, 1.0f);
        // The four quarter headings 0, 90, 180 and 270 index the letters as 0..3; the headings
        // between them, such as 45, get a tick without a letter.
        if (h % 90 == 0)
            gfx_img_draw_text(img_screen, x - 4, STRIP_Y + 1, letters[h / 90], white);
    }
    // A destination more than STRIP_HALF degrees off the course gets no mark. The mark comes last
    // so that it lies over the ticks and letters.
    if (!route_strip_x(r->dest_angle, course, v.cx, &x))
        return;
    line(x, STRIP_Y + 5, x, STRIP_Y - 5, color[7][3], 2.0f);
    gfx_img_draw_text(img_screen, x - 4, STRIP_Y + 1, "*", color[7][3]);
}

// The search figures of the way under the pen, from the first list that holds it.
void pen_figures(const view &v, const route_data *r) {
    const rtwaylist *lists[4] = {&r->ways, &r->stack1, &r->stack2, &r->stack3};
    for (const rtwaylist *l : lists)
        for (int i = 0; i < l->cnt; i++) {
            const rtway &e = l->list[i];
            // A way is known by id and sid together, so both must match.
            if (e.id != mouse_over_way_id || e.sid != mouse_over_way_sid)
                continue;
            const gfx_color &y = color[6][3];
            text(200, v.h - 16, y, "dist2pos:%g dist2dest:%g step:%d", e.dist2pos, e.dist2dest, e.step);
            text(200, v.h - 28, y, "prio:%g deltadistr:%g", e.prio, e.deltadistr);
            text(200, v.h - 40, y, "%lld:%d (pnr:%d)", static_cast<long long>(e.id), e.sid, e.pnr);
            text(200, v.h - 52, y, "way:%g cycle:%d:%d", e.dist2dest, e.cycle_calc, e.cycle_check);
            return;
        }
}

// In the sorted stacks the last entry is the one rtl_pop takes next, so this is the prio about to
// be expanded. An empty list also gives 0, which is why the count is shown beside it.
double last_prio(const rtwaylist &l) {
    return l.cnt > 0 ? l.list[l.cnt - 1].prio : 0.0;
}

} // namespace

// Places a heading on the strip at one pixel per degree from cx. With course 350 and heading 10
// the difference of -340 wraps to 20, so x is cx + 20; fractions are cut towards zero. Both ends
// of the strip count as inside, and outside it the result is 0 and *x is left untouched.
int route_strip_x(float heading, float course, int cx, int *x) {
    float rr = wrap180(heading - course);
    if (rr < -STRIP_HALF || rr > STRIP_HALF)
        return 0;
    *x = cx + static_cast<int>(rr);
    return 1;
}

void route_state_text(const route_data *r, char *buf, int size) {
    switch (r->state) {
    case ROUTE_CALC:
        snprintf(buf, static_cast<size_t>(size), "calculating: %5.2g%% %g/%g",
                 100.0 - static_cast<double>(r->closest_dist) * 100.0 / static_cast<double>(r->dest_dist),
                 static_cast<double>(r->closest_dist), static_cast<double>(r->dest_dist));
        break;
    case ROUTE_OPTIMIZE:
        snprintf(buf, static_cast<size_t>(size), "optimizing:");
        break;
    case ROUTE_ONWAY:
        if (!r->arrived && r->chain.cnt > 0) {
            // The straight distance, then what is left along the chain.
            float km, secs;
            route_remaining(r, &km, &secs);
            snprintf(buf, static_cast<size_t>(size), "onway dist: %3.1fkm route %3.1fkm",
                     static_cast<double>(r->dest_dist), static_cast<double>(km));
            break;
        }
        snprintf(buf, static_cast<size_t>(size), r->arrived ? "onway dist: %3.1fkm arrived" : "onway dist: %3.1fkm",
                 static_cast<double>(r->dest_dist));
        break;
    case ROUTE_INIT:
        snprintf(buf, static_cast<size_t>(size), "init");
        break;
    case ROUTE_ABORT:
        snprintf(buf, static_cast<size_t>(size), "abort");
        break;
    default:
        snprintf(buf, static_cast<size_t>(size), "unknown state: %d", r->state);
        break;
    }
}

void route_time_text(float secs, time_t now, char *buf, int size) {
    long left = secs > 0 ? static_cast<long>(ceilf(secs / 60.0f)) : 0; // whole minutes, rounded up
    time_t at = now + static_cast<time_t>(left * 60);
    struct tm t;
    localtime_r(&at, &t);
    if (left >= 60)
        snprintf(buf, static_cast<size_t>(size), "%ld h %02ld min, %02d:%02d", left / 60, left % 60, t.tm_hour,
                 t.tm_min);
    else
        snprintf(buf, static_cast<size_t>(size), "%ld min, %02d:%02d", left, t.tm_hour, t.tm_min);
}

// Draws each way of the list and the short links from its nodes to its points. The ways of
// route->route are cut to the part that is driven, those of other lists are drawn whole.
void draw_routelist(const rtwaylist *l, gfx_linestyle style) {
    if (!img_screen || !l)
        return;
    const view v = current_view();
    // The address decides, not the content: a copy of the route list would be drawn with whole
    // ways.
    const bool is_route = route && l == &route->route;
    for (int i = 0; i < l->cnt; i++) {
        const rtway e = l->list[i];
        map_way *w = find_way(e.pos, e.id, e.sid);
        // A way that cannot be had now is left out of this drawing and looked up again at the next
        // one.
        if (!w || w->p_cnt <= 0)
            continue;
        int a = 0, b = w->p_cnt - 1;
        // The last entry has no successor to leave towards, so it keeps the full range.
        if (is_route && i + 1 < l->cnt) {
            const rtway nx = l->list[i + 1];
            // The drive leaves this way at the node that links to the next entry. Without such a
            // node it runs to the last point; with several, the last one found counts.
            int to = w->p_cnt - 1;
            for (int k = 0; k < w->n_cnt; k++)
                if (w->n[k].to_id == nx.id && w->n[k].to_sid == nx.sid)
                    to = w->n[k].pnr;
            a = e.pnr;
            b = to;
            // The drive may run against the order of the points, while the loop below counts
            // upwards: entering at 7 and leaving at 2 becomes 2..7.
            if (a > b) {
                int t = a;
                a = b;
                b = t;
            }
            // Both numbers index w->p below, so they are limited to its points. This has to follow
            // the swap, which makes a the lower end.
            if (a < 0)
                a = 0;
            if (b > w->p_cnt - 1)
                b = w->p_cnt - 1;
        }
        // Segment k joins points k - 1 and k, so equal ends draw nothing.
        for (int k = a + 1; k <= b; k++) {
            draw_ipoint p = project(v, w->p[k - 1]);
            draw_ipoint q = project(v, w->p[k]);
            // One end on the screen is enough for the segment to be drawn.
            if (on_screen(v, p) || on_screen(v, q))
                draw_lineway(img_screen, p.x, p.y, q.x, q.y, style);
        }
        for (int k = 0; k < w->n_cnt; k++) {
            const map_waynode &nd = w->n[k];
            // pnr indexes w->p, so a node that points outside it has no point to be linked to.
            if (nd.pnr < 0 || nd.pnr >= w->p_cnt)
                continue;
            draw_ipoint p = project(v, nd.pos);
            draw_ipoint q = project(v, w->p[nd.pnr]);
            if (on_screen(v, p) || on_screen(v, q))
                draw_lineway(img_screen, p.x, p.y, q.x, q.y, style);
        }
    }
}

void draw_gui_route() {
    route_data *r = route;
    if (!r || !img_screen)
        return;
    const view v = current_view();
    // 1. The destination's way in white.
    if (map_way *w = route_way_near(r->dest, r->dest_id, r->dest_sid, nullptr)) {
        gfx_linestyle st = draw_style(color[0][3], 5.0f);
        for (int k = 1; k < w->p_cnt; k++) {
            draw_ipoint p = project(v, w->p[k - 1]);
            draw_ipoint q = project(v, w->p[k]);
            draw_lineway(img_screen, p.x, p.y, q.x, q.y, st);
        }
    }
    // 2. The cross at the destination.
    draw_ipoint d = project(v, r->dest);
    line(d.x - 5, d.y - 5, d.x + 5, d.y + 5, color[7][3], 2.0f);
    line(d.x + 5, d.y - 5, d.x - 5, d.y + 5, color[7][3], 2.0f);
    const bool debug = (view_flags & DRAW_F_DEBUG) != 0;
    // 3. Vehicle to destination.
    if (debug && r->state > ROUTE_INIT) {
        draw_ipoint p = project(v, r->pos);
        line(p.x, p.y, d.x, d.y, color[7][3], 2.0f);
    }
    // 4. The state line.
    char buf[STATUSLINE_LEN];
    route_state_text(r, buf, sizeof buf);
    gfx_img_draw_text(img_screen, 0, v.h - 32, buf, color[7][3]);
    // 5., 6. The compass strip and the destination mark.
    compass(v, r);
    // 7. The search itself.
    if (debug) {
        gfx_linestyle blue = draw_style(color[2][3], 2.0f);
        draw_routelist(&r->stack1, blue);
        draw_routelist(&r->stack2, blue);
        draw_routelist(&r->stack3, blue);
        draw_routelist(&r->ways, draw_style(color[1][2], 3.0f));
        pen_figures(v, r);
        text(80, 80, color[6][3], "r->stack1: %d prio:%g", r->stack1.cnt, last_prio(r->stack1));
        text(80, 96, color[6][3], "r->stack2: %d prio:%g", r->stack2.cnt, last_prio(r->stack2));
        text(80, 112, color[6][3], "r->stack3: %d prio:%g", r->stack3.cnt, last_prio(r->stack3));
        text(80, 128, color[6][2], "r->ways: %d", r->ways.cnt);
        text(80, 144, color[6][3], "r->route: %d", r->route.cnt);
    }
    // 8. The route, and its last stretch: a destination off the road is
    // joined dashed to the point of its way where the chain ends.
    draw_routelist(&r->route, draw_style(color[8][3], 3.0f));
    if (r->route.cnt > 0)
        if (map_way *w = find_way(r->dest, r->dest_id, r->dest_sid)) {
            int k = route_nearest_point(w, r->dest);
            if (k >= 0 && k < w->p_cnt && map_getdistance(w->p[k], r->dest) > ROUTE_OFFROAD_KM) {
                draw_ipoint e = project(v, w->p[k]);
                draw_dashed_line(img_screen, e.x, e.y, d.x, d.y, draw_style(color[8][3], 2.0f), ROUTE_DASH_PX);
            }
        }
    // The next manoeuvre while the chain is driven; "recalculating" while a new one is searched.
    bool searching = r->state == ROUTE_INIT || r->state == ROUTE_CALC || r->state == ROUTE_OPTIMIZE;
    if ((r->state == ROUTE_ONWAY || (searching && guide_recalculating())) && r->chain.cnt > 0)
        guide_draw_panel(img_screen, v.w, v.h);
}

int route_label_keepout(draw_label_box *boxes, int max) {
    if (!route || max <= 0)
        return 0;
    view v = current_view();
    int n = 0;
    // The strip's line with its letters and marks above and below it.
    boxes[n++] = {v.cx - STRIP_HALF - 8, STRIP_Y - 12, v.cx + STRIP_HALF + 8, STRIP_Y + 14};
    if (n < max && route->state == ROUTE_ONWAY && route->chain.cnt > 0)
        boxes[n++] = {GUIDE_PANEL_X, GUIDE_PANEL_Y, GUIDE_PANEL_X + GUIDE_PANEL_W + 1,
                      GUIDE_PANEL_Y + GUIDE_PANEL_H + 1};
    return n;
}

int route_closest_pos(map_pos *out) {
    if (!route)
        return 0;
    *out = route->closest_pos;
    return 1;
}
