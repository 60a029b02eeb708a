// Routing bound to the spine: hooks and the destination command, and what
// the map's street names are told of the route and the windows over the map.
#include "app/app_routing.h"

#include "app/app_main.h"
#include "draw/draw.h"
#include "draw/draw_labels.h"
#include "draw/draw_view.h"
#include "gui/gui.h"
#include "platform/speech.h"
#include "routing/guidance.h"
#include "routing/guide_run.h"
#include "routing/routing.h"

// What covers the map: the GUI windows on the stack and the route display's
// strip and panel; the street names keep clear of them.
int app_label_keepout(draw_label_box *boxes, int max) {
    int n = route_label_keepout(boxes, max);
    for (const gui_window *w = currentwin; w && n < max; w = w->next)
        boxes[n++] = {w->x, w->y, w->x + w->width, w->y + w->height};
    return n;
}

const char *app_next_road() {
    int i = guide_current.next;
    return route && i >= 0 && i < guide_steps_cnt && guide_steps[i].name[0] ? guide_steps[i].name : nullptr;
}

uint32_t app_routing_state() {
    uint32_t s = route ? static_cast<uint32_t>(route->state) + 1 : 0;
    s = s * 31u + static_cast<uint32_t>(route_running());
    return s * 31u + static_cast<uint32_t>(guide_generation);
}

void app_route_destination() {
    route_toggle(map_pos{view_lon, view_lat});
}

void app_route_to(float lon, float lat) {
    route_start(map_pos{lon, lat});
}

void app_route_halt() {
    route_stop();
}

void app_route_mode_toggle() {
    route_mode = route_mode == ROUTE_MODE_FASTEST ? ROUTE_MODE_SHORTEST : ROUTE_MODE_FASTEST;
    main_wnd_status(route_mode == ROUTE_MODE_FASTEST ? "route: fastest" : "route: shortest", -1);
}

void app_speech_toggle() {
    guide_speech_on = !guide_speech_on;
    // An earlier failure changes only the message: the flag stays 1, so config_save writes
    // speech=1 and the next toggle clears it.
    if (guide_speech_on && speech_failed())
        main_wnd_status("speech failed earlier in this run; it stays off", -1);
    else
        main_wnd_status(guide_speech_on ? "speech on" : "speech off", -1);
}
