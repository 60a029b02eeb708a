// The two calls every floor may make into the program around it: the
// one-event step by which long jobs keep the window alive, and the status
// line they report through. app_bind sets where each call goes (the event
// loop its step, the map view its status line; `torvanel fetch` sets its own
// status sink); until then both do nothing, so a lower floor runs on its own
// in tools and tests.
#pragma once

// Handles at most one pending event of the main window through the step the
// event loop registered; 1 when one was handled, 0 when none was pending or
// no event loop is there.
int main_wnd_update();
// The same, in the form the map flush calls between slots (all arguments ignored).
void main_wnd_loop(int a, int b, int c, int d);
// Sets the event step main_wnd_update calls (nullptr: none).
void hooks_set_update(int (*step)());

// Shows text in the status line with a progress in percent (-1: none)
// through the sink the map view registered; nothing without one.
void status_report(const char *text, int progress);
// Sets the status line sink (nullptr: none).
void hooks_set_status(void (*sink)(const char *text, int progress));

// --- timer ticks on demand
// The main window's periodic timer ticks only while some module needs it:
// the GPS polling, the pen-hold detection, a screen that repaints itself.
// Each such module registers a source that says when it wants the next tick;
// while no source wants one, the window waits for input and does not wake.
// With no source registered at all the timer ticks at its own pace. The
// spine registers its sources (GPS polling and pen hold, speech) when its
// window is created and removes them when it goes.
struct tick_source {
    // Milliseconds until the source wants the next tick: 0 now and at the
    // timer's full pace, a positive wait, or -1 while it wants none.
    int (*due_ms)();
    // Called on every timer tick of the main window (nullptr: nothing to call).
    void (*tick)();
    // A descriptor whose readable bytes are this source's reason to tick (a
    // GPS receiver's port or socket), -1 or nullptr for none: the window
    // waits on it beside its input, so the source can answer -1 from due_ms
    // until bytes arrive.
    int (*wake_fd)();
};
constexpr int HOOKS_TICK_SOURCES_MAX = 8;
// Registers the source (the record stays the caller's); 1 when it is
// registered (also when it was already), 0 when the table is full.
int hooks_tick_add(const tick_source *src);
// Forgets the source; nothing when it is not registered.
void hooks_tick_remove(const tick_source *src);
// Sources registered.
int hooks_tick_sources();
// The soonest wish of all sources: 0, a wait in milliseconds, or -1 when
// none wants a tick (none registered included).
int hooks_tick_due_ms();
// Fills fds with the wake descriptors of the sources (at most max); their count.
int hooks_tick_fds(int *fds, int max);
// Calls the tick of every source (the window's timer handler does).
void hooks_tick_run();
// Forgets every source (tests).
void hooks_tick_reset();
