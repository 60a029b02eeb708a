// The program's dialogs and the commands that open them: dialog 200 (the
// GPS device, the serial port and rate, replay and logging) with its Detect
// button, dialog 260 (the directory chooser), and the menu commands that
// choose the map data and log directories, load an NMEA log for replay,
// export the track as GPX and save the route. What goes wrong is told in the
// status line; the settings stay as they were.
#pragma once

#include "gps/gps_detect.h"
#include "platform/dialog.h"

#include <cstdint>

constexpr int SELECT_DIR_LEN = 128; // select_dir_path and select_dir_caption, terminator included

extern char gps_wince_device[GPS_DEVICELEN];    // the device string dialog 200 chose; empty: none
extern char select_dir_path[SELECT_DIR_LEN];    // the chooser's path in and out
extern char select_dir_caption[SELECT_DIR_LEN]; // the caption passed to the chooser

// Where the Detect button looks (tests point it at a pseudo-terminal and a gpsfake port).
extern gps_detect_config dialogs_detect_config;

// --- start and reset
// The dialog state, the Detect cursor and the detect configuration back to their start (tests).
void dialogs_reset();

// --- dialog 200
// Presets the serial settings from the device string, runs dialog 200 and
// applies its result: on OK the chosen device (when there is one), on Cancel
// the logging flag and the port and rate indexes as they were.
void gps_wince_settings();
intptr_t GpsSettingProc(dlg_handle dlg, uint32_t message, uintptr_t wparam, intptr_t lparam);

// --- dialog 260
// Runs the chooser from path; the chosen path (select_dir_path) or nullptr when cancelled.
const char *select_dir_dialog(const char *caption, const char *path);
intptr_t SelDirProc(dlg_handle dlg, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Fills the list of dialog dlg with ".." and the directories below dir (dot names left out).
void select_dir_refresh(dlg_handle dlg, const char *dir);
// The chooser's normalisation of a path: doubled '/' collapse, "/.." drops
// the component before it. out holds size bytes (at most SELECT_DIR_LEN - 1 characters are kept).
void select_dir_normalize(const char *q, char *out, int size);

// --- the commands
// "&Path" / "MAP Config": choose the map data directory (the tile cache cleared around the switch).
void dialogs_map_path();
// "&Log Path": choose the log directory.
void dialogs_log_path();
// "&Load Log": choose an NMEA file and replay it into the track.
void dialogs_load_log();
// "&Export GPX": choose a file and write the recorded track into it.
void dialogs_export_gpx();
// "&Save Route": choose a file and write the route into it as text.
void dialogs_save_route();
// Writes the current route's chain as text: a header (destination, state,
// length, count) and one line per way in driving order ("index id sid
// first_point last_point lat lon km name"). Written to a temporary file
// renamed into place, so a failed write leaves an old file whole. 0 written,
// -1 when there is no route or the file cannot be written.
int route_save_text(const char *filename);
// "SelectDir" of the test menu: the chooser on its own; the choice is shown and nothing changes.
void dialogs_select_dir_test();
