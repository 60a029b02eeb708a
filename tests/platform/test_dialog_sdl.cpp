// A dialog on the SDL backend (its offscreen driver): typed text and keys
// arrive as SDL events while the modal loop waits, and the loop sleeps
// between them instead of spinning.
#include "core/hooks.h"
#include "platform/dialog.h"
#include "platform/gfx.h"
#include "platform/window.h"
#include "support/dialog_user.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace dialog_user;

intptr_t proc(dlg_handle dlg, uint32_t msg, uintptr_t wparam, intptr_t) {
    if (msg == DLG_COMMAND && (wparam & 0xffff) <= 2 && (wparam >> 16) == DLG_BN_CLICKED)
        dlg_end(dlg, static_cast<intptr_t>(wparam & 0xffff));
    return 0;
}

void push_key(SDL_Keycode sym, SDL_Scancode sc) {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e = {};
        e.type = type;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = sc;
        SDL_PushEvent(&e);
    }
}

// The periodic timer ticks at its own pace, or only when a tick source wants one.
class DialogSdl : public ::testing::TestWithParam<int> {};

const tick_source idle_source = {[] { return -1; }, nullptr};

TEST_P(DialogSdl, TypedTextReachesTheFieldAndTheLoopWaitsForInput) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    dlg_reset();
    wnd_reset();
    gfx_reset();
    hooks_set_update(step);
    wnd_select_backend(WND_BACKEND_SDL);
    ASSERT_EQ(wnd_register_class("DialogSdl", plain_proc), 1);
    wnd_handle w = wnd_create_window("DialogSdl", "t");
    if (!w)
        GTEST_SKIP() << "no SDL window here: " << wnd_error();
    // The program's periodic timer runs underneath, as in the navigator.
    ASSERT_EQ(wnd_set_timer(w, 1, 0), 1);
    hooks_tick_reset();
    if (GetParam())
        hooks_tick_add(&idle_source); // nothing wants a tick: the loop waits for input alone
    static const dlg_item_template items[] = {
        {DLG_EDIT,          10,       "",   5, 5,  80, 12, 0},
        {DLG_DEFPUSHBUTTON, DLG_IDOK, "OK", 5, 20, 30, 14, 0},
    };
    static const dlg_template t = {"Sdl", 90, 40, items, 2};
    std::thread user([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        SDL_Event e = {};
        e.type = SDL_TEXTINPUT;
        snprintf(e.text.text, sizeof e.text.text, "%s", "h\xc3\xa9llo");
        SDL_PushEvent(&e);
        push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);
    });
    static char got[64];
    auto start = std::chrono::steady_clock::now();
    long r0 = dlg_loop_rounds();
    // Read the field as the dialog ends.
    static intptr_t (*inner)(dlg_handle, uint32_t, uintptr_t, intptr_t) = [](dlg_handle d, uint32_t m, uintptr_t wp,
                                                                             intptr_t lp) -> intptr_t {
        if (m == DLG_COMMAND && (wp & 0xffff) == DLG_IDOK)
            GetDlgItemText_wa(d, 10, got, sizeof got);
        return proc(d, m, wp, lp);
    };
    intptr_t r = dialog_box(&t, w, inner, 0);
    user.join();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long rounds = dlg_loop_rounds() - r0;
    RecordProperty("rounds", static_cast<int>(rounds));
    RecordProperty("ms", static_cast<int>(ms));
    EXPECT_EQ(r, DLG_IDOK);
    EXPECT_STREQ(got, "h\xc3\xa9llo");
    EXPECT_GE(ms, 450.0);
    // A timer tick and a wait per 10 ms, and the input: a loop that spun would go round thousands of times.
    EXPECT_LT(rounds, static_cast<long>(ms / 10.0) * 3 + 50) << rounds << " rounds in " << ms << " ms";
    if (GetParam()) {
        // No ticks: a round per input message and per wait of at most 200 ms.
        EXPECT_LT(rounds, 30) << rounds << " rounds in " << ms << " ms";
    }
    hooks_tick_reset();
    dlg_reset();
    wnd_reset();
    gfx_reset();
    hooks_set_update(nullptr);
    unsetenv("SDL_VIDEODRIVER");
}

INSTANTIATE_TEST_SUITE_P(Ticks, DialogSdl, ::testing::Values(0, 1));

} // namespace
