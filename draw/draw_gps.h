// The GPS position on the map: a display copy of the last GPS record, the
// view following the vehicle with a look-ahead, the way the vehicle is on,
// and the overlay with the position arrow, the speed line, the recorded track
// (while the GPS is stopped) and the satellite panel in debug mode.
#pragma once

#include "gps/gps.h"

#include <cstdint>

constexpr int DRAWGPS_WAYNAMELEN = 64;        // drawgps_on_way_name, terminator included
constexpr float DRAWGPS_FOLLOW_SPEED = 20.0f; // km/h above which the view looks ahead
constexpr int DRAWGPS_REDRAW_COUNTDOWN = 100; // updates without a fix between debug redraws

extern gps_position drawgps_data; // display copy of the last GPS record
extern int64_t drawgps_on_way_id; // way nearest to the last valid position
extern uint16_t drawgps_on_way_sid;
extern char drawgps_on_way_name[DRAWGPS_WAYNAMELEN]; // its name (or ref); empty until the first fix
extern uint8_t _gpspos_to;                           // countdown of redraws without a fix in debug mode

// --- start and reset
void drawgps_reset();

// --- changes
// Takes a new GPS record: satellites always, position, follow and nearest way
// with a valid fix; redraws when there is something new to show.
void drawgps_set_pos(const gps_position *pos);

// --- overlay
// Draws the GPS overlay into img_screen at the current view.
void draw_gui_gps();
