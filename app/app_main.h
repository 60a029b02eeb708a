// The application lifecycle and the event dispatch of the main window:
// start-up in its fixed order, the message loop, the handler that routes the
// ten events of the window (create, destroy, paint, key released, activate,
// command, timer, pen moved, pressed, released) to the GUI, the map view, the
// GPS and the commands, and the three ways out.
#pragma once

#include "core/hooks.h"
#include "platform/gui_evt.h"
#include "platform/window.h"

#include <cstdint>

struct gps_position;

constexpr int TIMER_CYCLICLOOP_ID = 1; // identifier of the periodic timer
#define APP_CLASS "Torvanel"           // class name; also names the single-instance socket
#define APP_TITLE "wceTorvanel"

// The command identifiers of the menu.
enum app_command : uint16_t {
    CMD_EXIT = 111,
    CMD_SELECTDIR = 112,
    CMD_MAP_PATH = 121,
    CMD_MAP_REFRESH = 122,
    CMD_MAP_REFRESHINDEX = 123,
    CMD_GPS_SETTING = 131,
    CMD_GPS_START = 132,
    CMD_GPS_STOP = 133,
    CMD_GPS_LOADLOG = 134,
    CMD_GPS_EXPORTGPX = 135,
    CMD_ROUTE_SAVE = 136,
    CMD_ROUTE_DEST = 137, // routing run to the view centre, or stop the one in progress
    CMD_SPEECH = 138,     // spoken guidance on or off
    CMD_ROUTE_MODE = 139, // the shortest or the fastest route (route_mode), kept in the configuration
    CMD_LOG_PATH = 140,
    // Zoom from the keyboard (the plus and minus keys zoom as released keys
    // that no window took).
    CMD_ZOOM_IN = 150,
    CMD_ZOOM_OUT = 151,
    // Replay of an NMEA file from the keyboard (the replay window does the same with the pen).
    CMD_REPLAY_PAUSE = 160,   // pause / play
    CMD_REPLAY_BACK = 161,    // jump back by a twentieth of the file
    CMD_REPLAY_FORWARD = 162, // jump ahead by a twentieth of the file
    CMD_UI_SCALE = 170,       // the next UI scale (1, 2, 3, then 1 again), kept in the configuration
    CMD_PALETTE = 171,        // the next look of the map (classic, day, night, auto), kept in the configuration
};

extern wnd_handle hMainWnd;  // the main window; 0 before it exists and after it is gone
extern int timer_cyclicloop; // identifier of the periodic timer, -1 when none
extern int timer_active;     // 1 while a timer tick is being handled

// The topmost GUI window's event handler: non-zero when the GUI took the
// event. nullptr until the on-screen GUI exists: then every event belongs to
// the map. Set by app_bind (APP_BIND_GUI).
extern int (*gui_event_hook)(gui_evt ev);
// The routing run's stop (safe to call twice); nullptr until routing exists.
// Set by app_bind (APP_BIND_ROUTING).
extern void (*route_stop_hook)();

// How this run starts (in place of the platform's command line and show mode).
struct app_start {
    int backend;    // WND_BACKEND_SDL or WND_BACKEND_HEADLESS
    int fullscreen; // 1: the window covers the screen while the program runs
    int start_gps;  // 1: the GPS starts as soon as the window is there
    int ui_scale;   // 0: the configuration's; 1 to WND_UI_SCALE_MAX: this factor for this run
};

// --- start and reset
// Globals, hooks, window and full-screen state back to the start (tests).
void app_main_reset();

// --- lifecycle
// Start-up, message loop and exit. Returns the loop's exit code; 0 when
// another instance was brought forward; 1 when no window could be created
// (wnd_error() says why; nothing has been saved).
int WinMain(const app_start *start);
// The message loop and the stopping steps (configuration saved, routing
// stopped, the window side closed); returns the quit code.
int app_run();
// The immediate way out, for the on-screen main menu's "Quit": the screen
// handed back, routing stopped, every changed tile written, the settings
// saved, then the process ends with status 0 without returning to the loop.
[[noreturn]] void app_quit();
// Registers the window class; 0 when another instance was brought forward or registration failed.
int InitApplication();
// Creates and shows the main window; 1 when it exists, 0 otherwise.
int InitInstance(int show);

// The on-screen GUI bound to the window: its event handler, its drawing over
// the map, the calls of its menu into the spine (quit, dialogs, routing) and
// the typed text of the backend chosen; app_bind(APP_BIND_GUI) does it.
void app_gui_bind();

// --- event dispatch
// The handler of every message of the main window; 0 for each message handled here.
intptr_t WndProcedure(wnd_handle window, uint32_t message, uint32_t wparam, uint32_t lparam);
// Runs the command; unknown identifiers are ignored.
void DoMenuActions(wnd_handle window, uint16_t id);
// The key code the GUI receives for a virtual-key code; 0 for a key that produces no event.
int app_keycode(uint32_t vk);
// The one-event step of the loop behind main_wnd_update (core/hooks.h):
// handles at most one pending event of the main window; 1 when one was
// handled, 0 when none was pending.
int app_event_step();
