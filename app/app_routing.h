// Routing in the program: the route overlay and the route box in the map
// view, routing stopped on every way out, and the command that sets the
// view centre as the destination (the key until the main menu's
// "Set Destination" calls the same function).
#pragma once

struct draw_label_box;

#include <cstdint>

// A number that changes whenever the routing run's state, its running or
// its chain changes (what the frame shows of routing).
uint32_t app_routing_state();
// Starts a routing run to the view centre, or stops the one in progress.
void app_route_destination();
// The main menu's "Set Destination": a routing run to (lon, lat), returning
// when it ends, and the stop of the run in progress.
void app_route_to(float lon, float lat);
void app_route_halt();
// Switches spoken guidance on or off, saying which in the status line.
void app_speech_toggle();
// The boxes that cover the map (the GUI windows on the stack, the route
// display's strip and panel) and the route's next road while the chain is
// driven (nullptr otherwise): the street names' draw_hook.label_keepout and
// draw_hook.next_road, set by app_bind.
int app_label_keepout(draw_label_box *boxes, int max);
const char *app_next_road();
// The next route mode (shortest, fastest), said in the status line; the next routing run uses it.
void app_route_mode_toggle();
