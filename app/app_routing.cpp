// Routing bound to the spine: hooks and the destination command.
#include "app/app_routing.h"

#include "app/app_main.h"
#include "draw/draw_view.h"
#include "routing/routing.h"

void app_routing_init() {
    routing_init();
    route_stop_hook = route_stop;
}

void app_route_destination() {
    route_toggle(map_pos{view_lon, view_lat});
}
