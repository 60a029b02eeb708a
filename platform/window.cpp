// The backend-independent side of the main window: window classes, the
// message queue with its order (posted messages and input first, then the
// quit request, then paint, then timer ticks), accelerators, timers, and the
// window's pixels for the drawing pass.
#include "platform/window.h"

#include "core/hooks.h"
#include "core/system.h"
#include "core/utf8.h"
#include "platform/gfx.h"
#include "platform/instance.h"
#include "platform/window_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int CLASS_MAX = 4;
constexpr int TIMER_MAX = 4;
constexpr int ACCEL_MAX = 64;
constexpr int KEYS_HELD_MAX = 16;
constexpr wnd_handle MAIN_HANDLE = 1;
// Descriptors the loop waits on besides the window's input: the tick
// sources' and the single-instance socket.
constexpr int WAKE_FDS_MAX = HOOKS_TICK_SOURCES_MAX + 1;

struct wnd_class {
    char name[WND_CLASSLEN];
    wnd_proc proc;
};

struct wnd_timer {
    int id;        // 0: free slot
    int period_ms; // at least WND_TIMER_PERIOD_MS
    uint64_t due;  // backend clock, ms
};

int backend_kind = WND_BACKEND_SDL;
// Set once open succeeds and left in place by wnd_destroy_window, so a non-null pointer does not
// mean a window exists. Code that uses it also checks main_exists.
const wnd_backend_ops *backend = nullptr; // of the open window
wnd_class classes[CLASS_MAX];
int class_cnt = 0;
wnd_proc main_proc = nullptr;
int main_exists = 0;
// Paint is a flag, not a queued message, so several requests before the next paint collapse into
// one and cannot fill the queue.
int paint_pending = 0;
int quit_pending = 0;
int quit_code = 0;
int headless_w = WND_HEADLESS_W;
int headless_h = WND_HEADLESS_H;
char last_error[256] = "";

// A ring: q_head is the oldest entry and q_cnt the number in use. With q_head 250 and q_cnt 10 the
// next message goes to slot 260 % 256 = 4.
wnd_msg queue[WND_QUEUE_MAX];
int q_head = 0, q_cnt = 0;

wnd_timer timers[TIMER_MAX];
wnd_accel accels[ACCEL_MAX];
int accel_cnt = 0;
// Holds the keys whose release must be swallowed. Entries are unordered, since removal moves the
// last one into the gap.
uint32_t keys_taken[KEYS_HELD_MAX]; // keys whose press became a command
int keys_taken_cnt = 0;

long ticks = 0;
long frames = 0;

// UI scale: the frame is 1/scale of the window's pixels and is enlarged into
// them when a pass presents it. The frame lives in shadow while scale > 1.
int ui_scale = 1;
int ui_scale_wanted = 1; // 0: by the screen
std::vector<uint32_t> shadow;
int shadow_w = 0, shadow_h = 0;
// The backend's own surface, remembered from wnd_surface_begin to wnd_surface_end while the caller
// draws into shadow. A null pixels pointer means there is nothing to enlarge.
wnd_surface real_surface = {nullptr, 0, 0, 0};

int auto_scale() {
    // The screen is measured for the SDL backend alone; a headless run gets 1 whatever the
    // display. A screen exactly 1600 wide still gives 1, and 1601 gives 2.
    if (backend_kind != WND_BACKEND_SDL)
        return 1;
    return wnd_sdl_screen_width() > WND_UI_SCALE_WIDE ? 2 : 1;
}

// Division rounding toward minus infinity: a pen above the window stays above it.
int scale_down(int v) {
    // At scale 2, -1 gives -((1 + 1) / 2) = -1 and -3 gives -2, while 3 gives 1. Plain division
    // would turn -1 into 0, which is a position inside the window.
    return v >= 0 ? v / ui_scale : -((-v + ui_scale - 1) / ui_scale);
}

// Each frame pixel becomes an n x n block of window pixels; window pixels
// past the last whole block stay as they were.
void enlarge(const wnd_surface &dst, int n) {
    // Stops at the last block row that fits whole, so a window that is smaller than the enlarged
    // frame is not written past its end.
    for (int y = 0; y < shadow_h && (y + 1) * n <= dst.height; y++) {
        const uint32_t *src = shadow.data() + static_cast<size_t>(y) * static_cast<size_t>(shadow_w);
        // stride counts bytes, so the row offset is added to a byte pointer before going back to
        // pixels.
        auto *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst.pixels) +
                                                 static_cast<size_t>(y) * n * static_cast<size_t>(dst.stride));
        int w = shadow_w * n <= dst.width ? shadow_w : dst.width / n;
        if (n == 2) {
            // Two pixels per store: the common case, and twice as fast as the general loop.
            for (int x = 0; x < w; x++) {
                // The multiplication copies the 32-bit pixel into both halves: 0x00112233 becomes
                // 0x0011223300112233. memcpy stores it because the row is only known to be aligned
                // for 4 bytes.
                uint64_t pair = static_cast<uint64_t>(src[x]) * 0x100000001ull;
                memcpy(row + 2 * x, &pair, sizeof pair);
            }
        } else {
            for (int x = 0; x < w; x++)
                for (int k = 0; k < n; k++)
                    row[x * n + k] = src[x];
        }
        // The first pixel row of the block is finished by now, so the other n - 1 rows are plain
        // copies of its w * n pixels.
        for (int k = 1; k < n; k++)
            memcpy(reinterpret_cast<uint8_t *>(row) + static_cast<size_t>(k) * static_cast<size_t>(dst.stride), row,
                   static_cast<size_t>(w) * static_cast<size_t>(n) * 4);
    }
}

int push(const wnd_msg &m) {
    // Pen moves coalesce: only the newest position of a run of moves is kept.
    if (m.message == WND_PENMOVE && q_cnt > 0) {
        // Only the tail is compared, so a press or release between two moves keeps both: move,
        // move, up becomes move, up, but move, up, move stays three messages. This comes before
        // the full check, so a move can still replace the tail of a full queue.
        wnd_msg &tail = queue[(q_head + q_cnt - 1) % WND_QUEUE_MAX];
        if (tail.message == WND_PENMOVE && tail.window == m.window) {
            tail = m;
            return 1;
        }
    }
    // When full, the new message is lost and the older ones keep their place. The caller learns of
    // it by the 0.
    if (q_cnt >= WND_QUEUE_MAX) {
        d_printf("%s:%d message queue full, message %u dropped", "window", __LINE__, m.message);
        return 0;
    }
    queue[(q_head + q_cnt) % WND_QUEUE_MAX] = m;
    q_cnt++;
    return 1;
}

int pop(wnd_msg *m) {
    if (q_cnt == 0)
        return 0;
    *m = queue[q_head];
    q_head = (q_head + 1) % WND_QUEUE_MAX;
    q_cnt--;
    return 1;
}

int timers_armed() {
    for (const auto &t : timers)
        if (t.id)
            return 1;
    return 0;
}

// What the tick sources want (core/hooks.h): 0 a tick now, a wait in
// milliseconds, -1 none. Without any source every armed timer ticks.
int tick_demand() {
    return hooks_tick_sources() > 0 ? hooks_tick_due_ms() : 0;
}

// 1 while timer ticks can come: a timer is armed and a tick is wanted.
int ticking() {
    return timers_armed() && tick_demand() >= 0;
}

// The earliest due timer, or nullptr.
wnd_timer *next_timer() {
    wnd_timer *best = nullptr;
    // The strict comparison lets the lower slot win a tie. As take moves a fired timer's due time
    // forward, timers with equal periods then take turns.
    for (auto &t : timers)
        if (t.id && (!best || t.due < best->due))
            best = &t;
    return best;
}

// The descriptors to wait on; their count.
int wake_fds(int *fds) {
    // The limit is one less than the array so that a slot remains for the single-instance socket.
    int n = hooks_tick_fds(fds, WAKE_FDS_MAX - 1);
    if (instance_fd() >= 0)
        fds[n++] = instance_fd();
    return n;
}

// The backend's pump, waiting for input and the wake descriptors.
int pump_waiting(int wait_ms) {
    int fds[WAKE_FDS_MAX];
    // A call that does not wait has no use for descriptors, so they are not collected.
    int n = wait_ms != 0 ? wake_fds(fds) : 0;
    return backend->pump(wait_ms, fds, n);
}

void poll_instance() {
    int n = instance_poll();
    // Any positive result queues a single WND_RAISE. Polling happens without a window too, but
    // then nothing is queued.
    if (n > 0 && main_exists)
        push(wnd_msg{MAIN_HANDLE, WND_RAISE, 0, 0});
}

// One attempt at the next message without waiting; 1 with a message.
int take(wnd_msg *msg, int with_quit) {
    if (pop(msg))
        return 1;
    // Quit is tested only after the queue is empty, so messages posted before it are still
    // delivered. The flag is not cleared here.
    if (quit_pending && with_quit) {
        *msg = wnd_msg{0, WND_QUIT, static_cast<uint32_t>(quit_code), 0};
        return 1;
    }
    // For a caller that must not take the quit, a pending one also holds back paint and ticks;
    // otherwise a modal loop would keep finding work instead of ending.
    if (quit_pending)
        return 0;
    // paint_pending stays set when the message is handed out. The handler has to get wnd_validate
    // called, or the next call with an empty queue returns WND_PAINT again and timers never get a
    // turn.
    if (main_exists && paint_pending) {
        *msg = wnd_msg{MAIN_HANDLE, WND_PAINT, 0, 0};
        return 1;
    }
    wnd_timer *t = main_exists ? next_timer() : nullptr;
    if (t && tick_demand() == 0) {
        uint64_t now = backend->now_ms();
        // An unpaced backend ticks without looking at the due time, which then serves only to
        // choose between timers.
        if (!backend->paced || now >= t->due) {
            // Counted from now, not from the old due time, so a late loop skips ticks instead of
            // catching up in a burst: due 100, period 10, taken at 135 makes the next one due at
            // 145.
            t->due = now + static_cast<uint64_t>(t->period_ms);
            ticks++;
            *msg = wnd_msg{MAIN_HANDLE, WND_TIMER, static_cast<uint32_t>(t->id), 0};
            return 1;
        }
    }
    return 0;
}

const wnd_backend_ops *chosen_backend() {
    return backend_kind == WND_BACKEND_HEADLESS ? &wnd_backend_headless : &wnd_backend_sdl;
}

} // namespace

int (*wnd_modal_filter)(const wnd_msg *msg) = nullptr;

// --- start and reset

void wnd_select_backend(int kind) {
    backend_kind = kind;
}

void wnd_reset() {
    // The backend must close before its pointer is cleared below.
    if (main_exists && backend)
        backend->close();
    backend = nullptr;
    main_exists = 0;
    main_proc = nullptr;
    class_cnt = 0;
    memset(classes, 0, sizeof classes);
    paint_pending = 0;
    quit_pending = 0;
    quit_code = 0;
    q_head = q_cnt = 0;
    memset(timers, 0, sizeof timers);
    accel_cnt = 0;
    keys_taken_cnt = 0;
    ticks = 0;
    frames = 0;
    headless_w = WND_HEADLESS_W;
    headless_h = WND_HEADLESS_H;
    backend_kind = WND_BACKEND_SDL;
    ui_scale = ui_scale_wanted = 1;
    shadow.clear();
    shadow.shrink_to_fit();
    shadow_w = shadow_h = 0;
    // last_error stays: it explains a failed start after the window side is gone.
}

// --- window class and window

int wnd_register_class(const char *class_name, wnd_proc proc) {
    // A name may have at most 63 characters, so the copy below is never cut and later comparisons
    // see the full name.
    if (!class_name || strlen(class_name) >= WND_CLASSLEN || !proc || class_cnt >= CLASS_MAX)
        return 0;
    for (int i = 0; i < class_cnt && i < CLASS_MAX; i++)
        if (strcmp(classes[i].name, class_name) == 0)
            return 0;
    snprintf(classes[class_cnt].name, WND_CLASSLEN, "%s", class_name);
    classes[class_cnt].proc = proc;
    class_cnt++;
    return 1;
}

wnd_handle wnd_create_window(const char *class_name, const char *title) {
    wnd_proc proc = nullptr;
    for (int i = 0; i < class_cnt && i < CLASS_MAX; i++)
        if (class_name && strcmp(classes[i].name, class_name) == 0)
            proc = classes[i].proc;
    if (!proc) {
        snprintf(last_error, sizeof last_error, "window class '%s' is not registered", class_name ? class_name : "");
        return 0;
    }
    if (main_exists) {
        snprintf(last_error, sizeof last_error, "the main window exists already");
        return 0;
    }
    last_error[0] = 0;
    const wnd_backend_ops *b = chosen_backend();
    // The scale is settled before opening because the window's pixel size depends on it.
    ui_scale = ui_scale_wanted > 0 ? ui_scale_wanted : auto_scale();
    // At scale 2 a default SDL window opens with 960 x 1332 pixels, while the frame drawn into it
    // stays 480 x 666.
    int w = (b == &wnd_backend_headless ? headless_w : WND_DEFAULT_W) * ui_scale;
    int h = (b == &wnd_backend_headless ? headless_h : WND_DEFAULT_H) * ui_scale;
    char err[sizeof last_error] = "";
    if (!b->open(title ? title : "", w, h, err, sizeof err)) {
        snprintf(last_error, sizeof last_error, "%s", err[0] ? err : "the window cannot be created");
        return 0;
    }
    // The window's state is complete before WND_CREATE is sent, so the handler can already arm
    // timers or ask for the client size.
    backend = b;
    main_exists = 1;
    main_proc = proc;
    // A new window is shown and so needs its first paint.
    paint_pending = 1;
    proc(MAIN_HANDLE, WND_CREATE, 0, 0);
    // The handler may have destroyed the window during WND_CREATE, so the flag is read again.
    return main_exists ? MAIN_HANDLE : 0;
}

void wnd_destroy_window(wnd_handle window) {
    if (!main_exists || window != MAIN_HANDLE)
        return;
    wnd_proc proc = main_proc;
    // Sent while the backend is still open and the handle valid, so the handler can still use the
    // window.
    proc(MAIN_HANDLE, WND_DESTROY, 0, 0);
    backend->close();
    main_exists = 0;
    main_proc = nullptr;
    paint_pending = 0;
    memset(timers, 0, sizeof timers);
    // Messages still queued for the window have nowhere to go.
    wnd_msg keep[WND_QUEUE_MAX];
    // Messages addressed to window 0 are kept and queued again in their order. A pending quit
    // lives outside the queue and survives as well, so the main loop still receives it.
    int n = 0;
    wnd_msg m;
    while (pop(&m))
        if (m.window == 0)
            keep[n++] = m;
    for (int i = 0; i < n; i++)
        push(keep[i]);
}

wnd_handle wnd_main() {
    return main_exists ? MAIN_HANDLE : 0;
}

const char *wnd_error() {
    return last_error;
}

// --- the message queue

int wnd_get_message(wnd_msg *msg) {
    for (;;) {
        poll_instance();
        if (backend && main_exists)
            backend->pump(0, nullptr, 0);
        if (take(msg, 1))
            return msg->message == WND_QUIT ? 0 : 1;
        // Queue and quit were both tried above; without a window no input, paint or tick can
        // follow.
        if (!backend || !main_exists)
            return -1;
        // -1 waits for input or a descriptor with no time limit. It stands for an unpaced backend,
        // and for a paced one when no timer is armed or no tick is wanted.
        int wait = -1;
        if (backend->paced) {
            wnd_timer *t = next_timer();
            int demand = t ? tick_demand() : -1;
            uint64_t now = backend->now_ms();
            if (demand >= 0) {
                wait = t->due > now ? static_cast<int>(t->due - now) : 0;
                // Both the timer and the tick sources must be ready, so the longer wait counts:
                // due in 4 ms with a demand of 25 waits 25, due in 12 with a demand of 0 waits 12.
                wait = std::max(wait, demand);
            }
            // A tick can be taken right now, so go round and let take deliver it instead of
            // blocking.
            if (wait == 0)
                continue;
        }
        // Gives up only when the pump reports that nothing can arrive and no tick, queued message
        // or paint is left. The pump runs first because it may itself queue input.
        if (!pump_waiting(wait) && !ticking() && q_cnt == 0 && !paint_pending)
            return -1;
    }
}

int wnd_peek_message(wnd_msg *msg) {
    poll_instance();
    if (backend && main_exists)
        backend->pump(0, nullptr, 0);
    return take(msg, 0);
}

void wnd_wait_input(int ms) {
    if (backend && main_exists && ms > 0)
        pump_waiting(ms);
}

intptr_t wnd_dispatch_message(const wnd_msg *msg) {
    // Messages for window 0, or for a window destroyed since they were queued, are dropped here
    // with result 0.
    if (!msg || msg->window != MAIN_HANDLE || !main_exists || msg->message == WND_QUIT)
        return 0;
    // A message the filter takes never reaches the handler, and the result is 0.
    if (wnd_modal_filter && wnd_modal_filter(msg))
        return 0;
    return main_proc(msg->window, msg->message, msg->wparam, msg->lparam);
}

int wnd_post_message(wnd_handle window, uint32_t message, uint32_t wparam, uint32_t lparam) {
    // The handle is not checked here; wnd_dispatch_message sorts out unknown ones. A pen move
    // merged into the tail also counts as queued.
    return push(wnd_msg{window, message, wparam, lparam});
}

void wnd_post_quit(int code) {
    quit_pending = 1;
    quit_code = code;
}

intptr_t wnd_default_proc(wnd_handle window, uint32_t message, uint32_t wparam, uint32_t lparam) {
    switch (message) {
    case WND_CLOSE:
        wnd_destroy_window(window);
        break;
    case WND_RAISE:
        wnd_raise(window);
        break;
    case WND_PAINT:
        // Clears the request without drawing. If it stayed set, a handler that ignores WND_PAINT
        // would be given it forever.
        wnd_validate(window);
        break;
    default:
        break;
    }
    return 0;
}

// --- timer and paint

int wnd_set_timer(wnd_handle window, int id, int period_ms) {
    // Identifier 0 marks a free slot and so cannot name a timer.
    if (!main_exists || window != MAIN_HANDLE || id == 0)
        return 0;
    int period = period_ms < WND_TIMER_PERIOD_MS ? WND_TIMER_PERIOD_MS : period_ms;
    wnd_timer *slot = nullptr;
    // An identifier already in use is armed again in its own slot with the new period, and its
    // wait starts over.
    for (auto &t : timers)
        if (t.id == id)
            slot = &t;
    for (auto &t : timers)
        if (!slot && !t.id)
            slot = &t;
    // All TIMER_MAX slots belong to other identifiers.
    if (!slot)
        return 0;
    *slot = wnd_timer{id, period, backend->now_ms() + static_cast<uint64_t>(period)};
    return id;
}

int wnd_kill_timer(wnd_handle window, int id) {
    for (auto &t : timers)
        if (t.id == id && id) {
            t = wnd_timer{0, 0, 0};
            return 1;
        }
    return 0;
}

void wnd_invalidate(wnd_handle window) {
    if (main_exists && window == MAIN_HANDLE)
        paint_pending = 1;
}

void wnd_update_window(wnd_handle window) {
    // Calls the handler directly, ahead of queued input and past wnd_modal_filter. As with a
    // queued paint, the request ends only when wnd_validate is called.
    if (main_exists && window == MAIN_HANDLE && paint_pending)
        main_proc(MAIN_HANDLE, WND_PAINT, 0, 0);
}

void wnd_validate(int window) {
    if (window == MAIN_HANDLE)
        paint_pending = 0;
}

long wnd_tick_count() {
    return ticks;
}

// --- geometry and state

void wnd_get_client_rect(wnd_handle window, gfx_rect *out) {
    *out = gfx_rect{0, 0, 0, 0};
    if (!main_exists || window != MAIN_HANDLE)
        return;
    backend->client_size(&out->right, &out->bottom);
    // Rounds down to whole frame pixels, as wnd_surface_begin does: 961 window pixels at scale 2
    // give 480.
    out->right /= ui_scale;
    out->bottom /= ui_scale;
}

void wnd_get_window_rect(wnd_handle window, gfx_rect *out) {
    *out = gfx_rect{0, 0, 0, 0};
    if (main_exists && window == MAIN_HANDLE)
        backend->window_rect(out);
}

void wnd_set_fullscreen(wnd_handle window, int on) {
    if (main_exists && window == MAIN_HANDLE)
        backend->set_fullscreen(on);
}

int wnd_is_fullscreen(wnd_handle window) {
    return main_exists && window == MAIN_HANDLE ? backend->is_fullscreen() : 0;
}

void wnd_raise(wnd_handle window) {
    if (main_exists && window == MAIN_HANDLE) {
        backend->raise();
        paint_pending = 1;
    }
}

// --- keys

void wnd_set_accelerators(const wnd_accel *table, int count) {
    accel_cnt = 0;
    for (int i = 0; i < count && i < ACCEL_MAX; i++)
        accels[accel_cnt++] = table[i];
}

void wnd_input_key(uint32_t vk, int mods, int down, int repeat) {
    if (!main_exists)
        return;
    if (down) {
        for (int i = 0; i < accel_cnt; i++) {
            // Modifiers must match exactly, so a table entry for Ctrl does not fire with Ctrl and
            // Shift. The first matching entry wins.
            if (accels[i].key == vk && accels[i].mods == mods) {
                push(wnd_msg{MAIN_HANDLE, WND_COMMAND, accels[i].command, 0});
                // Auto-repeat sends the command again but does not record the key again, since one
                // release follows however often it repeats.
                if (!repeat && keys_taken_cnt < KEYS_HELD_MAX)
                    keys_taken[keys_taken_cnt++] = vk;
                return;
            }
        }
        // A press without an accelerator is not reported; such a key is seen by its WND_KEYUP, and
        // typed text by WND_CHAR.
        return;
    }
    for (int i = 0; i < keys_taken_cnt; i++) {
        // Modifiers are not compared, so letting go of Ctrl before the letter still swallows the
        // letter's release.
        if (keys_taken[i] == vk) {
            // The last entry fills the gap: releasing the first of A, B, C leaves C, B.
            keys_taken[i] = keys_taken[--keys_taken_cnt];
            return;
        }
    }
    push(wnd_msg{MAIN_HANDLE, WND_KEYUP, vk, static_cast<uint32_t>(mods)});
}

void wnd_input_pen(uint32_t message, int x, int y) {
    if (main_exists)
        push(wnd_msg{MAIN_HANDLE, message, 0, wnd_pen_lparam(scale_down(x), scale_down(y))});
}

void wnd_input_text(const char *utf8) {
    if (!main_exists || !utf8)
        return;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    const unsigned char *end = p + strlen(utf8);
    while (p < end) {
        // A cut sequence, an overlong form or a surrogate is no character.
        uint32_t cp = utf8_decode(&p, end);
        if (cp == UTF8_INVALID)
            continue;
        push(wnd_msg{MAIN_HANDLE, WND_CHAR, cp, 0});
    }
}

void wnd_input_close() {
    if (main_exists)
        push(wnd_msg{MAIN_HANDLE, WND_CLOSE, 0, 0});
}

void wnd_input_expose() {
    wnd_invalidate(MAIN_HANDLE);
}

void wnd_input_activate(int on) {
    if (main_exists)
        push(wnd_msg{MAIN_HANDLE, WND_ACTIVATE, static_cast<uint32_t>(on ? 1 : 0), 0});
}

// --- pen positions

uint32_t wnd_pen_lparam(int x, int y) {
    // Masking keeps the low 16 bits of each value, so a negative x cannot spill into y: (5, -2)
    // packs to 0xFFFE0005.
    return (static_cast<uint32_t>(x) & 0xffffu) | (static_cast<uint32_t>(y) & 0xffffu) << 16;
}

int wnd_pen_x(uint32_t lparam) {
    return static_cast<int>(lparam & 0xffffu);
}

int wnd_pen_y(uint32_t lparam) {
    // The cast through int16_t restores the sign: 0xFFFE reads as -2, a pen above the window.
    // wnd_pen_x does not do this, so -1 packed as x reads as 65535.
    return static_cast<int16_t>(static_cast<uint16_t>(lparam >> 16));
}

// --- headless backend

void wnd_headless_size(int width, int height) {
    headless_w = width;
    headless_h = height;
}

void wnd_headless_key(uint32_t vk, int mods) {
    // An accelerator key leaves just its WND_COMMAND in the queue, any other key just its
    // WND_KEYUP.
    wnd_input_key(vk, mods, 1, 0);
    wnd_input_key(vk, mods, 0, 0);
}

void wnd_headless_pen(uint32_t message, int x, int y) {
    // Takes frame positions and multiplies, as wnd_input_pen expects window pixels and divides: at
    // scale 2, 7 becomes 14 and arrives as 7.
    wnd_input_pen(message, x * ui_scale, y * ui_scale);
}

void wnd_headless_text(const char *utf8) {
    wnd_input_text(utf8);
}

// --- keys and UI scale

int wnd_text_events() {
    return backend_kind == WND_BACKEND_SDL ? 1 : 0;
}

int wnd_set_ui_scale(int n) {
    // Negative values become 1 and large ones are cut to 4, while 0 is kept as the request to
    // choose by the screen.
    ui_scale_wanted = n < 0 ? 1 : n > WND_UI_SCALE_MAX ? WND_UI_SCALE_MAX : n;
    if (main_exists) {
        int before = ui_scale;
        ui_scale = ui_scale_wanted > 0 ? ui_scale_wanted : auto_scale();
        // The frame keeps its size: the window grows or shrinks with the
        // scale (within the screen; full screen stays as it is).
        int w, h;
        backend->client_size(&w, &h);
        // Dividing by the old scale first recovers the frame size: 960 x 1332 going from 2 to 3 is
        // 480 x 666 in frame pixels, so the window is asked to become 1440 x 1998.
        if (ui_scale != before && before > 0)
            backend->resize(w / before * ui_scale, h / before * ui_scale);
        paint_pending = 1;
    }
    return main_exists ? ui_scale : ui_scale_wanted;
}

int wnd_ui_scale() {
    return ui_scale;
}

void wnd_headless_close() {
    wnd_input_close();
}

// --- the window's pixels

int wnd_surface_begin(wnd_surface *out) {
    *out = wnd_surface{nullptr, 0, 0, 0};
    if (!main_exists)
        return 0;
    int r = backend->surface_begin(out);
    // At scale 1 the caller draws straight into the backend's surface.
    if (ui_scale <= 1 || !out->pixels)
        return r;
    real_surface = *out;
    int w = out->width / ui_scale, h = out->height / ui_scale;
    // Shadow is refilled with white only when the frame size changes. Otherwise it keeps the last
    // frame, so a pass may redraw just a part.
    if (w != shadow_w || h != shadow_h) {
        shadow.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xffffff);
        shadow_w = w;
        shadow_h = h;
    }
    *out = wnd_surface{shadow.data(), w, h, w * 4};
    return r;
}

void wnd_surface_end(int present) {
    if (!main_exists)
        return;
    // Must run before the backend's surface_end, while its pixels are still held. Without present
    // the drawing stays in shadow and the window is left unchanged.
    if (present && ui_scale > 1 && real_surface.pixels)
        enlarge(real_surface, ui_scale);
    real_surface = wnd_surface{nullptr, 0, 0, 0};
    backend->surface_end(present);
    if (present)
        frames++;
}

uint32_t wnd_getpixel(int x, int y) {
    wnd_surface s;
    if (!wnd_surface_begin(&s) || !s.pixels)
        return 0;
    uint32_t v = 0;
    // Above scale 1 this reads shadow, so x and y are frame positions. stride is in bytes and is
    // divided by 4 to step in pixels; the mask drops the top byte.
    if (x >= 0 && y >= 0 && x < s.width && y < s.height)
        v = s.pixels[static_cast<long>(y) * (s.stride / 4) + x] & 0xffffff;
    // Ends without present, so reading a pixel does not count as a frame.
    wnd_surface_end(0);
    return v;
}

uint32_t wnd_window_pixel(int x, int y) {
    wnd_surface s;
    // Goes to the backend directly, past shadow, so the enlarged pixels are read and x and y are
    // window pixels.
    if (!main_exists || !backend->surface_begin(&s) || !s.pixels)
        return 0;
    uint32_t v = 0;
    if (x >= 0 && y >= 0 && x < s.width && y < s.height)
        v = s.pixels[static_cast<long>(y) * (s.stride / 4) + x] & 0xffffff;
    backend->surface_end(0);
    return v;
}

long wnd_frame_count() {
    return frames;
}

// --- for the modal dialogs

int wnd_wait_message(int max_ms) {
    if (!backend || !main_exists)
        return 0;
    if (q_cnt > 0 || quit_pending || paint_pending)
        return 1;
    // Waits without descriptors or timer times; the result tells only whether input or paint is
    // there afterwards.
    if (!backend->paced) {
        backend->pump(max_ms, nullptr, 0);
        return q_cnt > 0 || paint_pending ? 1 : 0;
    }
    // As the main loop waits: until the next tick that is wanted, else for input only.
    int wait = max_ms;
    wnd_timer *t = next_timer();
    int demand = t ? tick_demand() : -1;
    if (demand >= 0) {
        uint64_t now = backend->now_ms();
        int due = t->due > now ? static_cast<int>(t->due - now) : 0;
        // As in wnd_get_message the later of timer and demand counts, but max_ms still caps it: a
        // limit of 50 with a tick due in 12 and a demand of 0 waits 12.
        due = std::max(due, demand);
        if (due < wait)
            wait = due;
    }
    if (wait != 0)
        pump_waiting(wait);
    // A paced window can still receive input, so the answer is 1 even when the wait ran out with
    // nothing queued.
    return 1;
}

int wnd_input_pending() {
    return q_cnt > 0 ? 1 : 0;
}

int wnd_quit_pending() {
    return quit_pending;
}

uint64_t wnd_clock_ms() {
    return backend && main_exists ? backend->now_ms() : 0;
}
