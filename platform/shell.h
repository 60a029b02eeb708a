// The main window's switch between full screen and window mode, and the
// shell services of the main window that this platform does not offer.
// Window mode is the default; with full screen requested the window covers
// the screen while the program runs and leaves it at every exit.
#pragma once

#include "platform/window.h"

extern int lastshow;   // last state set by wince_taskbar, -1 at start
extern int initbottom; // bottom of the window when first switched, -1 until then
extern int inittop;    // top of the window when first switched, -1 until then

// --- start and reset
// Back to the start state, full screen not requested (tests).
void shell_reset();
// Whether wince_taskbar(window, 0) takes the window to full screen (the --fullscreen switch).
void shell_set_fullscreen(int on);

// --- window
// show 0: the program takes the screen (full screen when requested); show 1:
// the screen is given back (window mode). The same state twice does nothing.
void wince_taskbar(wnd_handle window, int show);
// There is no such switch on this platform: it only traces that.
void main_wnd_enable(int flag);
