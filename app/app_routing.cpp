// Routing bound to the spine: hooks and the destination command.
#include "app/app_routing.h"

#include "app/app_main.h"
#include "draw/draw.h"
#include "draw/draw_view.h"
#include "platform/speech.h"
#include "routing/guidance.h"
#include "routing/guide_run.h"
#include "routing/routing.h"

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

void app_speech_toggle() {
    guide_speech_on = !guide_speech_on;
    if (guide_speech_on && speech_failed())
        main_wnd_status("speech failed earlier in this run; it stays off", -1);
    else
        main_wnd_status(guide_speech_on ? "speech on" : "speech off", -1);
}
