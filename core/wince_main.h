// The application lifecycle and the event dispatch of the main window.
#pragma once

// Handles at most one pending event of the main window; 0 when none was pending.
int main_wnd_update();
