// The program's wiring. A lower floor that must call into a higher one does
// it through a hook (a function pointer it declares and calls when set); this
// module sets every such hook, in one place, when the program starts, and
// takes them away again. Unset, a hook does nothing, so each floor runs on
// its own in the tools and in its tests. docs/architecture.md lists them all.
#pragma once

// The groups of hooks a caller can bind; the program binds all of them.
enum app_bind_part : int {
    APP_BIND_SPINE = 1,   // the event step of long jobs and the status line they report to
    APP_BIND_ROUTING = 2, // the route overlay of the map view and the routing run's stop
    APP_BIND_GUI = 4,     // the on-screen GUI: its drawing, its events, its menu's calls, the replay controls
    APP_BIND_ALL = APP_BIND_SPINE | APP_BIND_ROUTING | APP_BIND_GUI,
};

// --- wiring
// Sets the hooks of the given groups (the others stay as they are).
void app_bind(int parts = APP_BIND_ALL);
// Takes every hook away that app_bind sets.
void app_unbind();

// --- start state
// Puts the state of every module of every floor back to its start, the
// hooks unbound; what a test of the whole program calls before and after it.
void app_reset_all();
