// The main window and its event queue, behind one interface with two
// backends: SDL2 (a real window with pen, mouse, touch and keys) and headless
// (an in-memory queue with a fixed client size, for tests and for drawing
// without a display). A window class names the handler that every message of
// the window goes to; messages come out of the queue one at a time, the
// periodic timer ticks only when nothing else waits, and paint comes when the
// window needs drawing and no input waits.
#pragma once

#include <cstdint>

struct gfx_rect;

constexpr int WND_QUEUE_MAX = 256;      // queued messages; further posts are dropped
constexpr int WND_CLASSLEN = 64;        // class name, terminator included
constexpr int WND_TIMER_PERIOD_MS = 10; // shortest timer period: a "0 ms" timer ticks at most this often
constexpr int WND_DEFAULT_W = 480;      // client size of a new window in window mode
constexpr int WND_DEFAULT_H = 640 + 26;
constexpr int WND_HEADLESS_W = 240; // default client size of the headless backend
constexpr int WND_HEADLESS_H = 320 + 26;

using wnd_handle = int; // 0: no window

// The messages of the main window. wparam and lparam as noted.
enum wnd_message : uint32_t {
    WND_NULL = 0,
    WND_CREATE,   // sent by wnd_create_window before it returns
    WND_DESTROY,  // sent by wnd_destroy_window
    WND_PAINT,    // the window needs drawing; answered by a pass with draw_wm_paint set
    WND_KEYUP,    // wparam: virtual-key code (below); lparam: the WND_MOD_* bits held
    WND_ACTIVATE, // wparam: 1 activated, 0 deactivated
    WND_COMMAND,  // wparam: command identifier in the low 16 bits
    WND_TIMER,    // wparam: timer identifier
    WND_PENMOVE,  // lparam: x in the low 16 bits, y in the high 16 bits (see wnd_pen_lparam)
    WND_PENDOWN,  // lparam as WND_PENMOVE
    WND_PENUP,    // lparam as WND_PENMOVE
    WND_CLOSE,    // the user asked to close the window; the default handler destroys it
    WND_RAISE,    // another start asked for this window; the default handler brings it to the front
    WND_QUIT,     // ends the message loop; wparam: exit code (never dispatched)
    WND_CHAR,     // a typed character; wparam: its Unicode code point
};

// Virtual-key codes of WND_KEYUP: 3 Escape, 8 BackSpace, 13 Return; letters
// as the upper-case letter, digits as the digit, the space bar as 32, other
// printable keys as their character, other keys at WND_VK_OTHER and above.
constexpr uint32_t WND_VK_ESCAPE = 3;
constexpr uint32_t WND_VK_BACK = 8;
constexpr uint32_t WND_VK_RETURN = 13;
constexpr uint32_t WND_VK_OTHER = 0x10000; // + the backend's own code of the key

// Modifier bits of a key press.
constexpr int WND_MOD_CTRL = 1;
constexpr int WND_MOD_SHIFT = 2;
constexpr int WND_MOD_ALT = 4;

struct wnd_msg {
    wnd_handle window;
    uint32_t message; // wnd_message
    uint32_t wparam;
    uint32_t lparam;
};

// The handler of a window class: returns the message result.
using wnd_proc = intptr_t (*)(wnd_handle window, uint32_t message, uint32_t wparam, uint32_t lparam);

// A key that becomes a command message when pressed (the key's release is then not reported).
struct wnd_accel {
    uint32_t key; // virtual-key code
    int mods;     // WND_MOD_* bits that must be held (exactly)
    uint16_t command;
};

enum wnd_backend_kind {
    WND_BACKEND_SDL = 0,
    WND_BACKEND_HEADLESS = 1,
};

// --- start and reset
// Chooses the backend of the next window (SDL by default).
void wnd_select_backend(int kind);
// Destroys any window without sending messages, forgets classes, queue, timers and accelerators (tests).
void wnd_reset();

// --- window class and window
// Registers the class with its handler; 1 on success, 0 when the name is in use or too long.
int wnd_register_class(const char *class_name, wnd_proc proc);
// Creates the window of a registered class (at most one window exists) in
// window mode and sends it WND_CREATE. Returns its handle, or 0 with
// wnd_error() saying why (no display, unknown class).
wnd_handle wnd_create_window(const char *class_name, const char *title);
// Sends WND_DESTROY to the window's handler, then removes the window.
void wnd_destroy_window(wnd_handle window);
// The handle of the window, 0 when none exists.
wnd_handle wnd_main();
// The reason the last window creation failed.
const char *wnd_error();

// --- the message queue
// Waits for the next message; 1 with a message, 0 for WND_QUIT (its code in
// msg->wparam), -1 when nothing can ever arrive (headless queue empty, no timer).
int wnd_get_message(wnd_msg *msg);
// Takes the next message when one is pending; 1 with a message, 0 when none.
// A pending quit is not taken: it stays for wnd_get_message of the main loop.
int wnd_peek_message(wnd_msg *msg);
// Waits up to ms milliseconds for input to the main window (none: returns at
// once), so that a loop that only waits for events does not spin a core.
void wnd_wait_input(int ms);
// Hands the message to its window's handler; returns the handler's result.
intptr_t wnd_dispatch_message(const wnd_msg *msg);
// Queues a message for the window; 1 queued, 0 when the queue is full.
int wnd_post_message(wnd_handle window, uint32_t message, uint32_t wparam, uint32_t lparam);
// Asks the loop to end with the exit code (after the messages already queued).
void wnd_post_quit(int code);
// The handling of messages a window's handler does not take.
intptr_t wnd_default_proc(wnd_handle window, uint32_t message, uint32_t wparam, uint32_t lparam);

// --- timer and paint
// Arms a periodic timer (period 0 means as often as the loop allows, at most
// every WND_TIMER_PERIOD_MS); returns id, 0 when no window.
int wnd_set_timer(wnd_handle window, int id, int period_ms);
// Disarms the timer; 1 when it was armed.
int wnd_kill_timer(wnd_handle window, int id);
// Marks the window as needing paint.
void wnd_invalidate(wnd_handle window);
// Delivers WND_PAINT at once when the window needs it.
void wnd_update_window(wnd_handle window);
// Timer ticks delivered since the last reset (idle measurements).
long wnd_tick_count();

// --- geometry and state
// The client rectangle (left and top 0).
void wnd_get_client_rect(wnd_handle window, gfx_rect *out);
// The window's outer rectangle in screen pixels.
void wnd_get_window_rect(wnd_handle window, gfx_rect *out);
// Switches between full screen and window mode.
void wnd_set_fullscreen(wnd_handle window, int on);
// 1 while the window covers the screen.
int wnd_is_fullscreen(wnd_handle window);
// Brings the window to the front (restoring it when minimised).
void wnd_raise(wnd_handle window);

// --- keys
// Replaces the accelerator table (copied; at most 64 entries).
void wnd_set_accelerators(const wnd_accel *table, int count);
// 1 when the backend of the next (or open) window reports typed text as
// WND_CHAR messages (the SDL backend); the headless one only queues what
// wnd_headless_text feeds it.
int wnd_text_events();

// --- UI scale
// The window shows every pixel of the frame as an n x n block: the client
// size, the pen positions and the frame are 1/n of the window's own pixels.
// 0 chooses by the screen: 2 on a screen wider than WND_UI_SCALE_WIDE
// pixels, else 1. Taken at once by an open window (which then needs a new
// frame) and by the next one. Returns the scale in force.
constexpr int WND_UI_SCALE_MAX = 4;
constexpr int WND_UI_SCALE_WIDE = 1600;
int wnd_set_ui_scale(int n);
// The scale in force (1 when none was set).
int wnd_ui_scale();

// --- pen positions
// Packs a client position as the pen messages carry it.
uint32_t wnd_pen_lparam(int x, int y);
// x: the low 16 bits read unsigned; y: the high 16 bits read signed.
int wnd_pen_x(uint32_t lparam);
int wnd_pen_y(uint32_t lparam);

// --- headless backend
// Client size of the next headless window (before wnd_create_window).
void wnd_headless_size(int width, int height);
// Feeds input as the user would make it: key press and release (with modifiers),
// pen press, move and release, the close button, a resize.
void wnd_headless_key(uint32_t vk, int mods);
void wnd_headless_pen(uint32_t message, int x, int y);
void wnd_headless_close();
void wnd_headless_resize(int width, int height);
// Text typed as the platform's text events deliver it: one WND_CHAR per
// character of the UTF-8 text (malformed bytes are dropped).
void wnd_headless_text(const char *utf8);

// --- the window's pixels
// The pixel 0x00RRGGBB that the window shows at (x, y) of the client area; 0 outside.
uint32_t wnd_getpixel(int x, int y);
// The pixel 0x00RRGGBB of the window's own pixels at (x, y), the UI scale's
// enlargement included; 0 outside.
uint32_t wnd_window_pixel(int x, int y);
// Frames that reached the window since the last reset.
long wnd_frame_count();
// Writes what the window shows as a PNG file; 0 on success, -1 on failure.
int wnd_write_png(const char *path);
