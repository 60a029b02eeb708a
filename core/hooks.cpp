// Where the calls of core/hooks.h go.
#include "core/hooks.h"

namespace {
int (*update_step)() = nullptr;
void (*status_sink)(const char *text, int progress) = nullptr;
} // namespace

int main_wnd_update() { return update_step ? update_step() : 0; }

void main_wnd_loop(int a, int b, int c, int d) { main_wnd_update(); }

void hooks_set_update(int (*step)()) { update_step = step; }

void status_report(const char *text, int progress) {
    if (status_sink)
        status_sink(text, progress);
}

void hooks_set_status(void (*sink)(const char *text, int progress)) { status_sink = sink; }
