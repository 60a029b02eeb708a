// What the generic window code needs from a backend, and what a backend
// hands back to it. Internal to platform/.
#pragma once

#include <cstdint>

struct gfx_rect;

// The window's pixels for one pass: 32-bit 0x00RRGGBB rows.
struct wnd_surface {
    uint32_t *pixels; // nullptr when the window has none
    int width;
    int height;
    int stride; // bytes per row
};

struct wnd_backend_ops {
    // Opens the window with the client size; 1 on success, else 0 with err filled.
    int (*open)(const char *title, int width, int height, char *err, int errlen);
    void (*close)();
    // Turns the backend's input into wnd_input_* calls; waits at most wait_ms
    // (0 no wait, -1 until something arrives) for input or for one of the nfds
    // descriptors fds to become readable. Returns 0 when nothing can ever
    // arrive (headless), else 1.
    int (*pump)(int wait_ms, const int *fds, int nfds);
    // Milliseconds of the backend's clock (headless: a manual clock).
    uint64_t (*now_ms)();
    int (*surface_begin)(wnd_surface *out);
    // present: the window shows what was drawn.
    void (*surface_end)(int present);
    void (*client_size)(int *width, int *height);
    void (*window_rect)(gfx_rect *out);
    void (*set_fullscreen)(int on);
    int (*is_fullscreen)();
    void (*raise)();
    // 1 when ticks are paced by the clock (real window), 0 when they come at once.
    int paced;
    // Gives the window w x h of its own pixels (window mode; kept within the screen).
    void (*resize)(int w, int h);
};

extern const wnd_backend_ops wnd_backend_sdl;
extern const wnd_backend_ops wnd_backend_headless;

// --- from the backends to the generic queue
void wnd_input_key(uint32_t vk, int mods, int down, int repeat);
// Pen positions in the window's own pixels (the UI scale divides them).
void wnd_input_pen(uint32_t message, int x, int y);
// Typed text, UTF-8: one WND_CHAR per character.
void wnd_input_text(const char *utf8);
void wnd_input_close();
void wnd_input_expose();
void wnd_input_activate(int on);

// The width of the screen the SDL window opens on, pixels; 0 when unknown.
int wnd_sdl_screen_width();

// --- for the modal dialogs
// Sees every message before the window's handler; 1 when it took the message.
extern int (*wnd_modal_filter)(const wnd_msg *msg);
// Waits until a message may be pending, at most max_ms (and no longer than
// the next timer tick is due); 0 when nothing can ever arrive (headless with
// its queue empty), else 1.
int wnd_wait_message(int max_ms);
// 1 while messages wait in the queue (paint and timer ticks not counted).
int wnd_input_pending();
// 1 while a quit request waits for the main loop.
int wnd_quit_pending();
// Milliseconds of the window's clock (headless: the manual clock); 0 without a window.
uint64_t wnd_clock_ms();

// --- from gfx to the dialogs
// Drawn over every frame at the end of a drawing pass, while the pass still holds the window.
extern void (*gfx_window_overlay)();

// --- from gfx to the window
// The window's pixels for a pass, or an empty surface when no window exists; 1 when pixels are there.
int wnd_surface_begin(wnd_surface *out);
void wnd_surface_end(int present);
// The paint request is answered (the window no longer needs drawing).
void wnd_validate(int window);

// --- from the window to gfx
// The window's pixels are gone or moved (closed, resized): gfx drops what it made over them.
void gfx_window_lost();
