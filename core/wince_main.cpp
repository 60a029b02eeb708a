// Event dispatch of the main window. Until a window exists there is no event
// to handle: long jobs that call main_wnd_update between steps just go on.
#include "core/wince_main.h"

int main_wnd_update() { return 0; }
