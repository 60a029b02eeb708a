// A scripted user of the modal dialogs on the headless backend: a script of
// steps, one run each time a dialog waits for input (as its idle hook), and
// the presses and reads a step makes on the topmost dialog. A test file says
// "using namespace dialog_user;" to use the short names.
#pragma once

#include "platform/dialog.h"
#include "platform/gfx.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

namespace dialog_user {

// The user's script: each step runs when the dialog has handled all input so far.
inline std::deque<std::function<void()>> script;
inline int steps_run = 0; // steps run since the test cleared the script

// The dialog's idle hook: runs the next step; 0 when the script is done.
inline int next_step(dlg_handle) {
    if (script.empty())
        return 0;
    auto f = script.front();
    script.pop_front();
    steps_run++;
    f();
    return 1;
}

// The event step for the long jobs of the window (hooks_set_update): handles
// one pending message; 0 when none was waiting.
inline int step() {
    wnd_msg m;
    if (!wnd_peek_message(&m))
        return 0;
    wnd_dispatch_message(&m);
    return 1;
}

// A window procedure that answers a paint with an empty pass and leaves the
// rest to the default.
inline intptr_t plain_proc(wnd_handle w, uint32_t msg, uint32_t wp, uint32_t lp) {
    if (msg == WND_PAINT) {
        draw_wm_paint = 1;
        if (draw_start())
            draw_stop();
        return 0;
    }
    return wnd_default_proc(w, msg, wp, lp);
}

// A pen press and release at (x, y) of the window.
inline void press_at(int x, int y) {
    wnd_headless_pen(WND_PENDOWN, x, y);
    wnd_headless_pen(WND_PENUP, x, y);
}

// The box of control id of the topmost dialog (a missing control fails the test).
inline gfx_rect rect_of(int id) {
    gfx_rect r{};
    EXPECT_TRUE(dlg_item_rect(dlg_top(), id, &r)) << "no control " << id;
    return r;
}

// Presses the middle of control id of the topmost dialog.
inline void click(int id) {
    gfx_rect r;
    ASSERT_TRUE(dlg_item_rect(dlg_top(), id, &r)) << "no control " << id;
    press_at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The text of control id of the topmost dialog.
inline std::string text_of(int id) {
    char buf[DLG_TEXTLEN * 3];
    GetDlgItemText_wa(dlg_top(), id, buf, sizeof buf);
    return buf;
}

} // namespace dialog_user
