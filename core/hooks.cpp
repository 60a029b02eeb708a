// Where the calls of core/hooks.h go.
#include "core/hooks.h"

namespace {
// Keeps two replaceable callbacks and an ordered table of tick source pointers behind plain
// functions, so callers need not know who serves them. The setters swap a callback, and each call
// through one tests it for null first. Entries 0 to tick_source_cnt - 1 of the table are the live
// ones, and adding, removing, polling and running all work on them.
int (*update_step)() = nullptr;
void (*status_sink)(const char *text, int progress) = nullptr;
const tick_source *tick_sources[HOOKS_TICK_SOURCES_MAX];
int tick_source_cnt = 0;
} // namespace

int main_wnd_update() {
    return update_step ? update_step() : 0;
}

void main_wnd_loop(int a, int b, int c, int d) {
    main_wnd_update();
}

void hooks_set_update(int (*step)()) {
    update_step = step;
}

void status_report(const char *text, int progress) {
    if (status_sink)
        status_sink(text, progress);
}

void hooks_set_status(void (*sink)(const char *text, int progress)) {
    status_sink = sink;
}

int hooks_tick_add(const tick_source *src) {
    if (!src)
        return 0;
    for (int i = 0; i < tick_source_cnt; i++)
        if (tick_sources[i] == src)
            return 1;
    // Tested after the duplicate search, so a source already in a full table still gives 1.
    if (tick_source_cnt >= HOOKS_TICK_SOURCES_MAX)
        return 0;
    tick_sources[tick_source_cnt++] = src;
    return 1;
}

void hooks_tick_remove(const tick_source *src) {
    for (int i = 0; i < tick_source_cnt; i++)
        if (tick_sources[i] == src) {
            // Shifts the later entries down to keep registration order: removing B from A, B, C
            // leaves A, C.
            for (int j = i + 1; j < tick_source_cnt; j++)
                tick_sources[j - 1] = tick_sources[j];
            tick_source_cnt--;
            return;
        }
}

int hooks_tick_sources() {
    return tick_source_cnt;
}

int hooks_tick_due_ms() {
    int best = -1;
    for (int i = 0; i < tick_source_cnt; i++) {
        int d = tick_sources[i]->due_ms ? tick_sources[i]->due_ms() : -1;
        // A best of -1 means no wish yet, so it is tested before comparing: answers -1, 40, 15
        // give 15.
        if (d >= 0 && (best < 0 || d < best))
            best = d;
    }
    return best;
}

int hooks_tick_fds(int *fds, int max) {
    int n = 0;
    for (int i = 0; i < tick_source_cnt && n < max; i++) {
        int fd = tick_sources[i]->wake_fd ? tick_sources[i]->wake_fd() : -1;
        if (fd >= 0)
            fds[n++] = fd;
    }
    return n;
}

void hooks_tick_run() {
    // A tick may remove its own source: walk a copy.
    const tick_source *now[HOOKS_TICK_SOURCES_MAX];
    int n = tick_source_cnt;
    for (int i = 0; i < n; i++)
        now[i] = tick_sources[i];
    // Count and copy are fixed for the round: a source added by a tick waits for the next one, and
    // a removed one may still be called, so its record must outlive the round.
    for (int i = 0; i < n; i++)
        if (now[i]->tick)
            now[i]->tick();
}

void hooks_tick_reset() {
    tick_source_cnt = 0;
}
