// The SDL2 backend: one real window whose surface takes the frames, and the
// translation of SDL's input into the window's messages. Touch screens report
// every touch twice, as finger events and as mouse events; the mouse events
// are taken and the finger events ignored. Waiting uses SDL's own wait with a
// timeout, so an idle program sleeps between timer ticks instead of polling.
#include "core/install_dirs.h"
#include "platform/gfx.h"
#include "platform/instance.h"
#include "platform/window.h"
#include "platform/window_backend.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <string>

namespace {

constexpr int WAIT_FDS_MAX = 16;
constexpr int WAIT_SLICE_MS = 20;       // without the X connection: the longest wait while a device is watched
constexpr int INSTANCE_SLICE_MS = 500;  // the same while only a second start may ask for the window
constexpr int FULLSCREEN_WAIT_MS = 300; // how long a window manager may take to make the window full screen

SDL_Window *win = nullptr;
// 1 while a borderless window of the screen's size stands in for full
// screen, which no window manager gave.
int covering = 0;
// Used when the window's surface is not 32-bit XRGB: frames go through it and are converted.
SDL_Surface *shadow = nullptr;
int video_up = 0;

int video_init(char *err, int errlen) {
    // Without this SDL pulls in a GL stack to put a plain surface on screen.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The window's class (X11) and app id (Wayland), which the desktop entry
    // names; SDL would take the name of the program file (torvanel-draw).
    // SDL 2.26 reads the two variables, later versions the hint.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", "torvanel", 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", "torvanel", 0);
    SDL_SetHint(SDL_HINT_APP_NAME, "torvanel");
    // Without a Wayland compositor in sight, probing for one only prints
    // noise; X11 and the console remain.
    if (!SDL_getenv("SDL_VIDEODRIVER") && !SDL_getenv("WAYLAND_DISPLAY"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM");
    if (!video_up) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            if (err)
                snprintf(err, static_cast<size_t>(errlen), "no display (%s)", SDL_GetError());
            return 0;
        }
        video_up = 1;
    }
    return 1;
}

// The icon of the installed program's icon theme; a program run from its
// build directory has none and keeps the window manager's default.
void set_icon() {
    char share[INSTALL_PATHLEN];
    if (install_share_dir(share, sizeof share) != 0)
        return;
    std::string path = std::string(share) + "icons/hicolor/64x64/apps/torvanel.png";
    cairo_surface_t *png = cairo_image_surface_create_from_png(path.c_str());
    cairo_format_t fmt = cairo_image_surface_get_format(png);
    SDL_Surface *icon = nullptr;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS && (fmt == CAIRO_FORMAT_ARGB32 || fmt == CAIRO_FORMAT_RGB24))
        icon = SDL_CreateRGBSurfaceWithFormat(0, cairo_image_surface_get_width(png),
                                              cairo_image_surface_get_height(png), 32, SDL_PIXELFORMAT_ARGB8888);
    if (icon) {
        const unsigned char *data = cairo_image_surface_get_data(png);
        int stride = cairo_image_surface_get_stride(png);
        for (int y = 0; y < icon->h; y++) {
            const uint32_t *from = reinterpret_cast<const uint32_t *>(data + y * stride);
            uint32_t *to = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(icon->pixels) + y * icon->pitch);
            for (int x = 0; x < icon->w; x++) {
                uint32_t p = from[x];
                uint32_t a = fmt == CAIRO_FORMAT_RGB24 ? 255 : p >> 24;
                // Cairo keeps the colours multiplied by alpha; SDL's surfaces do not.
                uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                if (a > 0 && a < 255)
                    r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
                to[x] = a << 24 | r << 16 | g << 8 | b;
            }
        }
        SDL_SetWindowIcon(win, icon);
        SDL_FreeSurface(icon);
    }
    cairo_surface_destroy(png);
}

int s_open(const char *title, int w, int h, char *err, int errlen) {
    if (!video_init(err, errlen))
        return 0;
    // A window enlarged by the UI scale still fits the screen.
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        if (w > usable.w)
            w = usable.w;
        if (h > usable.h)
            h = usable.h;
    }
    // SDL falls back to its offscreen driver when there is no display; that
    // counts as no display unless it was asked for by name.
    const char *drv = SDL_GetCurrentVideoDriver();
    const char *want = SDL_getenv("SDL_VIDEODRIVER");
    if (drv && (SDL_strcmp(drv, "offscreen") == 0 || SDL_strcmp(drv, "dummy") == 0) &&
        !(want && SDL_strcasecmp(want, drv) == 0)) {
        snprintf(err, static_cast<size_t>(errlen), "no display (set DISPLAY or WAYLAND_DISPLAY)");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_up = 0;
        return 0;
    }
    win = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                           SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!win) {
        snprintf(err, static_cast<size_t>(errlen), "the window cannot be created (%s)", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_up = 0;
        return 0;
    }
    set_icon();
    // Typed characters come as text events, in the keyboard's own layout.
    SDL_StartTextInput();
    return 1;
}

void s_close() {
    gfx_window_lost();
    if (shadow)
        SDL_FreeSurface(shadow);
    shadow = nullptr;
    if (win)
        SDL_DestroyWindow(win);
    win = nullptr;
    covering = 0;
    if (video_up) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The last subsystem gone: let SDL release what it shares between
        // them (the session bus connection among others).
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
            SDL_Quit();
    }
    video_up = 0;
}

int mods_of(uint16_t m) {
    int r = 0;
    if (m & KMOD_CTRL)
        r |= WND_MOD_CTRL;
    if (m & KMOD_SHIFT)
        r |= WND_MOD_SHIFT;
    if (m & KMOD_ALT)
        r |= WND_MOD_ALT;
    return r;
}

// The virtual-key code of a key; 0 for a key that is not reported.
uint32_t vk_of(const SDL_Keysym &k) {
    SDL_Keycode c = k.sym;
    switch (c) {
    case SDLK_ESCAPE:
        return WND_VK_ESCAPE;
    case SDLK_BACKSPACE:
        return WND_VK_BACK;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return WND_VK_RETURN;
    case SDLK_KP_PLUS:
        return '+';
    case SDLK_KP_MINUS:
        return '-';
    // Modifiers only change other keys; alone they are no key for the program.
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
        return 0;
    default:
        break;
    }
    if (c >= SDLK_KP_1 && c <= SDLK_KP_9)
        return static_cast<uint32_t>('1' + (c - SDLK_KP_1));
    if (c == SDLK_KP_0)
        return '0';
    if (c >= 'a' && c <= 'z')
        return static_cast<uint32_t>(c - 'a' + 'A');
    if (c >= 32 && c < 127)
        return static_cast<uint32_t>(c);
    // Everything else by its USB usage id, which is what SDL's scancodes are.
    return WND_VK_OTHER + static_cast<uint32_t>(k.scancode);
}

void handle(const SDL_Event &e) {
    switch (e.type) {
    case SDL_QUIT:
        wnd_input_close();
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            wnd_input_close();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The window's pixels are new ones of the new size.
            gfx_window_lost();
            wnd_input_expose();
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            wnd_input_expose();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            wnd_input_activate(1);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            wnd_input_activate(0);
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEMOTION:
        wnd_input_pen(WND_PENMOVE, e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT)
            wnd_input_pen(WND_PENDOWN, e.button.x, e.button.y);
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT)
            wnd_input_pen(WND_PENUP, e.button.x, e.button.y);
        break;
    case SDL_TEXTINPUT:
        wnd_input_text(e.text.text);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        uint32_t vk = vk_of(e.key.keysym);
        if (vk)
            wnd_input_key(vk, mods_of(e.key.keysym.mod), e.type == SDL_KEYDOWN, e.key.repeat);
        break;
    }
    default:
        break; // finger events arrive again as mouse events
    }
}

// The X server connection's descriptor, or -1 under another video driver
// (Wayland, the console), where SDL's own wait is all there is.
int x11_fd() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!win || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return -1;
    return ConnectionNumber(info.info.x11.display);
}

// Under X11 one poll waits for the server's events and the descriptors
// together, so an idle window sleeps until something comes. SDL's pump
// before it has read everything the connection holds, so nothing waits
// unseen in the library's queue while the poll sleeps.
void wait_x11(int xfd, int wait_ms, const int *fds, int nfds) {
    pollfd p[WAIT_FDS_MAX + 1];
    int n = 0;
    p[n++] = pollfd{xfd, POLLIN, 0};
    for (int i = 0; i < nfds && n <= WAIT_FDS_MAX; i++)
        p[n++] = pollfd{fds[i], POLLIN, 0};
    poll(p, static_cast<nfds_t>(n), wait_ms);
}

// Elsewhere SDL waits for its events alone: the descriptors are looked at
// between waits of at most WAIT_SLICE_MS (only the single-instance socket:
// INSTANCE_SLICE_MS).
void wait_sdl(int wait_ms, const int *fds, int nfds) {
    int devices = nfds;
    for (int i = 0; i < nfds; i++)
        devices -= fds[i] == instance_fd();
    int slice = devices > 0 ? WAIT_SLICE_MS : INSTANCE_SLICE_MS;
    if (wait_ms < 0 || wait_ms > slice)
        wait_ms = slice;
    if (SDL_WaitEventTimeout(nullptr, wait_ms))
        return;
}

int s_pump(int wait_ms, const int *fds, int nfds) {
    if (!win)
        return 0;
    SDL_Event e;
    if (wait_ms != 0) {
        SDL_PumpEvents();
        if (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) {
            int xfd = x11_fd();
            if (xfd >= 0)
                wait_x11(xfd, wait_ms, fds, nfds);
            else
                wait_sdl(wait_ms, fds, nfds);
        }
    }
    while (SDL_PollEvent(&e))
        handle(e);
    return 1;
}

uint64_t s_now() {
    return SDL_GetTicks64();
}

int s_surface_begin(wnd_surface *out) {
    *out = wnd_surface{nullptr, 0, 0, 0};
    if (!win)
        return 0;
    SDL_Surface *s = SDL_GetWindowSurface(win);
    if (!s)
        return 1;
    SDL_Surface *t = s;
    if (s->format->format != SDL_PIXELFORMAT_XRGB8888) {
        if (shadow && (shadow->w != s->w || shadow->h != s->h)) {
            SDL_FreeSurface(shadow);
            shadow = nullptr;
        }
        if (!shadow)
            shadow = SDL_CreateRGBSurfaceWithFormat(0, s->w, s->h, 32, SDL_PIXELFORMAT_XRGB8888);
        if (!shadow)
            return 1;
        t = shadow;
    }
    if (SDL_MUSTLOCK(t))
        SDL_LockSurface(t);
    *out = wnd_surface{static_cast<uint32_t *>(t->pixels), t->w, t->h, t->pitch};
    return 1;
}

void s_surface_end(int present) {
    if (!win)
        return;
    SDL_Surface *s = SDL_GetWindowSurface(win);
    if (!s)
        return;
    SDL_Surface *t = s->format->format != SDL_PIXELFORMAT_XRGB8888 && shadow ? shadow : s;
    if (SDL_MUSTLOCK(t))
        SDL_UnlockSurface(t);
    if (!present)
        return;
    if (t == shadow)
        SDL_BlitSurface(shadow, nullptr, s, nullptr);
    SDL_UpdateWindowSurface(win);
}

void s_client_size(int *w, int *h) {
    *w = *h = 0;
    if (win)
        SDL_GetWindowSize(win, w, h);
}

void s_window_rect(gfx_rect *out) {
    *out = gfx_rect{0, 0, 0, 0};
    if (!win)
        return;
    int x, y, w, h;
    SDL_GetWindowPosition(win, &x, &y);
    SDL_GetWindowSize(win, &w, &h);
    *out = gfx_rect{x, y, x + w, y + h};
}

// The window-mode size to come back to; without a window manager leaving
// full screen does not restore it by itself.
int windowed_w = 0, windowed_h = 0;

// The window's size as the X server has it (SDL takes a full-screen request
// as done whether or not a window manager carried it out); SDL's own figure
// under other drivers.
void real_size(int *w, int *h) {
    SDL_GetWindowSize(win, w, h);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    // Xlib is loaded already: SDL's X11 driver runs on it.
    using get_geometry =
        int (*)(Display *, Drawable, Window *, int *, int *, unsigned *, unsigned *, unsigned *, unsigned *);
    static void *xlib = SDL_LoadObject("libX11.so.6");
    auto geo = xlib ? reinterpret_cast<get_geometry>(SDL_LoadFunction(xlib, "XGetGeometry")) : nullptr;
    Window root;
    int x, y;
    unsigned gw, gh, border, depth;
    if (geo && geo(info.info.x11.display, info.info.x11.window, &root, &x, &y, &gw, &gh, &border, &depth)) {
        *w = static_cast<int>(gw);
        *h = static_cast<int>(gh);
    }
}

// Waits up to FULLSCREEN_WAIT_MS for the window to reach the size; 1 when it did.
int reaches_size(int w, int h) {
    for (int t = 0;; t += 10) {
        SDL_PumpEvents();
        int cw, ch;
        real_size(&cw, &ch);
        if (cw == w && ch == h)
            return 1;
        if (t >= FULLSCREEN_WAIT_MS)
            return 0;
        SDL_Delay(10);
    }
}

void s_set_fullscreen(int on) {
    if (!win)
        return;
    int was = covering || (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN) ? 1 : 0;
    if (on && !was)
        SDL_GetWindowSize(win, &windowed_w, &windowed_h);
    if (on) {
        SDL_Rect b;
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(win), &b) != 0) {
            SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
            return;
        }
        // A window manager makes the window cover the screen; without one
        // (a kiosk board, a bare X server) the request changes nothing, and
        // a borderless window of the screen's size at its corner does it.
        if (SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0 && reaches_size(b.w, b.h))
            return;
        SDL_SetWindowFullscreen(win, 0);
        SDL_SetWindowBordered(win, SDL_FALSE);
        SDL_SetWindowPosition(win, b.x, b.y);
        SDL_SetWindowSize(win, b.w, b.h);
        reaches_size(b.w, b.h);
        covering = 1;
        return;
    }
    if (covering) {
        SDL_SetWindowBordered(win, SDL_TRUE);
        covering = 0;
    } else {
        SDL_SetWindowFullscreen(win, 0);
    }
    if (was && windowed_w > 0)
        SDL_SetWindowSize(win, windowed_w, windowed_h);
}

int s_is_fullscreen() {
    return win && (covering || (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN)) ? 1 : 0;
}

// A new size in window mode, kept within the screen's usable area.
void s_resize(int w, int h) {
    if (!win || s_is_fullscreen())
        return;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(win), &usable) == 0 && usable.w > 0 && usable.h > 0) {
        w = w > usable.w ? usable.w : w;
        h = h > usable.h ? usable.h : h;
    }
    SDL_SetWindowSize(win, w, h);
    reaches_size(w, h);
}

void s_raise() {
    if (!win)
        return;
    SDL_RestoreWindow(win);
    SDL_RaiseWindow(win);
}

} // namespace

int wnd_sdl_screen_width() {
    if (!video_init(nullptr, 0))
        return 0;
    SDL_DisplayMode m;
    return SDL_GetDesktopDisplayMode(0, &m) == 0 ? m.w : 0;
}

const wnd_backend_ops wnd_backend_sdl = {
    s_open,           s_close,         s_pump,  s_now, s_surface_begin, s_surface_end, s_client_size, s_window_rect,
    s_set_fullscreen, s_is_fullscreen, s_raise, 1,     s_resize,
};
