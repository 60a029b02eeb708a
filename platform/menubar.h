// The program's menu on a soft key: "Menu" at the left of the strip below
// the map, where a handheld keeps its menu bar. A press on the key opens
// the commands of menu 101 as a dialog of buttons, grouped as the menu
// groups them; the button pressed posts its command to the main window, as
// a menu would. The commands stay on their keys as well. Beside the key the
// strip shows the program's status line, which is otherwise drawn only while
// a long job runs.
#pragma once

#include "platform/gfx.h"

constexpr int MENUBAR_KEY_W = 60;   // pixels; the key is as high as the strip
constexpr int MENUBAR_MSGLEN = 256; // the text beside the key, terminator included

// --- start and reset
// Shows (1) or hides (0) the key (hiding also forgets the text source and the tap). Off at start; dlg_reset turns it
// off.
void menubar_enable(int on);
int menubar_enabled();

// --- using it
// The key's rectangle in client pixels; 0 when it is off or there is no window.
int menubar_key_rect(gfx_rect *out);
// Runs the menu dialog now; the command chosen (posted to the window), 0 when cancelled.
int menubar_run();
// Where the text beside the key comes from (the status line, UTF-8; the
// first MENUBAR_MSGLEN - 1 bytes are shown); nullptr: no text. Read at every
// drawing pass; the strip is drawn anew when the text changed.
extern const char *(*menubar_text_source)();
// Called for a tap on the text beside the key before the strip takes it; 1
// when the program took the tap. Set by the program's spine; nullptr: none.
extern int (*menubar_text_tap)();
