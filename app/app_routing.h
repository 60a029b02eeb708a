// Routing in the program: the route overlay and the route box in the map
// view, routing stopped on every way out, and the command that sets the
// view centre as the destination (the key until the main menu's
// "Set Destination" calls the same function).
#pragma once

// Enters the route overlay and the stop into the hooks of the map view and the spine.
void app_routing_init();
// Starts a routing run to the view centre, or stops the one in progress.
void app_route_destination();
// Switches spoken guidance on or off, saying which in the status line.
void app_speech_toggle();
