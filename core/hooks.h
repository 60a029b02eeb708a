// The two calls every floor may make into the program around it: the
// one-event step by which long jobs keep the window alive, and the status
// line they report through. The floors above set where each call goes (the
// event loop its step, the map view its status line); until they do, both do
// nothing, so a lower floor runs on its own in tools and tests.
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
