// The window's message queue on the headless backend, and the single-instance socket.
#include "core/hooks.h"
#include "platform/gfx.h"
#include "platform/instance.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<wnd_msg> seen;

intptr_t recorder(wnd_handle w, uint32_t m, uint32_t a, uint32_t b) {
    seen.push_back(wnd_msg{w, m, a, b});
    if (m == WND_PAINT || m == WND_CLOSE)
        return wnd_default_proc(w, m, a, b);
    if (m == WND_DESTROY)
        wnd_post_quit(7);
    return 0;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wnd_reset();
        gfx_reset();
        shell_reset();
        seen.clear();
        wnd_select_backend(WND_BACKEND_HEADLESS);
        ASSERT_TRUE(wnd_register_class("Rec", recorder));
        win = wnd_create_window("Rec", "t");
        ASSERT_NE(win, 0);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].message, WND_CREATE);
        seen.clear();
    }
    void TearDown() override {
        wnd_reset();
        shell_reset();
        hooks_tick_reset();
    }
    // Takes and dispatches messages until none is pending (at most n).
    std::vector<uint32_t> drain(int n = 50) {
        std::vector<uint32_t> kinds;
        wnd_msg m;
        while (n-- > 0 && wnd_peek_message(&m)) {
            kinds.push_back(m.message);
            wnd_dispatch_message(&m);
        }
        return kinds;
    }
    wnd_handle win = 0;
};

TEST_F(WindowTest, InputComesBeforePaintAndPaintBeforeTicks) {
    wnd_set_timer(win, 1, 0);
    wnd_headless_pen(WND_PENDOWN, 3, 4);
    wnd_headless_pen(WND_PENUP, 3, 4);
    wnd_msg m;
    std::vector<uint32_t> kinds;
    for (int i = 0; i < 5 && wnd_peek_message(&m); i++) {
        kinds.push_back(m.message);
        wnd_dispatch_message(&m);
    }
    // The new window's paint waits for the input; then the paint is answered and ticks follow.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{WND_PENDOWN, WND_PENUP, WND_PAINT, WND_TIMER, WND_TIMER}));
    EXPECT_EQ(wnd_tick_count(), 2);
}

TEST_F(WindowTest, PenPositionsKeepTheirSign) {
    struct row {
        int x, y;
        int got_x, got_y;
    } cases[] = {
        {0,     0,      0,     0     },
        {239,   319,    239,   319   },
        {10,    -5,     10,    -5    },
        {-1,    20,     65535, 20    },
        {70000, -32768, 4464,  -32768}
    };
    for (const auto &c : cases) {
        uint32_t lp = wnd_pen_lparam(c.x, c.y);
        EXPECT_EQ(wnd_pen_x(lp), c.got_x);
        EXPECT_EQ(wnd_pen_y(lp), c.got_y);
    }
}

TEST_F(WindowTest, PenMovesCoalesceButPressesDoNot) {
    drain(); // first paint
    seen.clear();
    wnd_headless_pen(WND_PENMOVE, 1, 1);
    wnd_headless_pen(WND_PENMOVE, 2, 2);
    wnd_headless_pen(WND_PENDOWN, 2, 2);
    wnd_headless_pen(WND_PENMOVE, 3, 3);
    wnd_headless_pen(WND_PENMOVE, 4, 4);
    wnd_headless_pen(WND_PENUP, 4, 4);
    EXPECT_EQ(drain(), (std::vector<uint32_t>{WND_PENMOVE, WND_PENDOWN, WND_PENMOVE, WND_PENUP}));
    EXPECT_EQ(wnd_pen_x(seen[0].lparam), 2);
    EXPECT_EQ(wnd_pen_x(seen[2].lparam), 4);
}

TEST_F(WindowTest, AcceleratorTurnsAKeyIntoACommandAndSwallowsItsRelease) {
    const wnd_accel table[] = {
        {'Q', WND_MOD_CTRL, 111},
        {'+', 0,            150}
    };
    wnd_set_accelerators(table, 2);
    drain();
    seen.clear();
    wnd_headless_key('Q', WND_MOD_CTRL);
    wnd_headless_key('Q', 0); // without Ctrl it is a plain key
    wnd_headless_key('+', 0);
    wnd_headless_key(WND_VK_BACK, 0);
    drain();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].message, WND_COMMAND);
    EXPECT_EQ(seen[0].wparam, 111u);
    EXPECT_EQ(seen[1].message, WND_KEYUP);
    EXPECT_EQ(seen[1].wparam, static_cast<uint32_t>('Q'));
    EXPECT_EQ(seen[2].message, WND_COMMAND);
    EXPECT_EQ(seen[2].wparam, 150u);
    EXPECT_EQ(seen[3].message, WND_KEYUP);
    EXPECT_EQ(seen[3].wparam, WND_VK_BACK);
}

TEST_F(WindowTest, QuitWaitsForTheMainLoop) {
    drain();
    wnd_post_message(win, WND_COMMAND, 5, 0);
    wnd_post_quit(3);
    wnd_msg m;
    ASSERT_EQ(wnd_peek_message(&m), 1);
    EXPECT_EQ(m.message, WND_COMMAND);
    // A long job's one-message step does not take the quit away from the loop.
    EXPECT_EQ(wnd_peek_message(&m), 0);
    EXPECT_EQ(wnd_get_message(&m), 0);
    EXPECT_EQ(m.wparam, 3u);
}

TEST_F(WindowTest, CloseDestroysTheWindowAndEndsTheLoop) {
    drain();
    seen.clear();
    wnd_headless_close();
    wnd_msg m;
    int r;
    while ((r = wnd_get_message(&m)) == 1)
        wnd_dispatch_message(&m);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(m.wparam, 7u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, WND_CLOSE);
    EXPECT_EQ(seen[1].message, WND_DESTROY);
    EXPECT_EQ(wnd_main(), 0);
}

TEST_F(WindowTest, EmptyHeadlessQueueWithoutTimerCannotWait) {
    drain();
    wnd_msg m;
    EXPECT_EQ(wnd_get_message(&m), -1);
}

int demand_ms = -1;
int demand_ticks = 0;
const tick_source demand_source = {[] { return demand_ms; }, [] { demand_ticks++; }};
const tick_source idle_source = {[] { return -1; }, nullptr};

TEST_F(WindowTest, TimerTicksOnlyWhileASourceWantsThem) {
    drain();
    wnd_set_timer(win, 1, 0);
    hooks_tick_reset();
    ASSERT_EQ(hooks_tick_add(&idle_source), 1);
    ASSERT_EQ(hooks_tick_add(&demand_source), 1);
    EXPECT_EQ(hooks_tick_add(&demand_source), 1) << "once only";
    EXPECT_EQ(hooks_tick_sources(), 2);
    wnd_msg m;
    // Nobody wants a tick: the armed timer is silent and an empty headless
    // queue can never fill, as without a timer.
    demand_ms = -1;
    EXPECT_EQ(hooks_tick_due_ms(), -1);
    EXPECT_EQ(wnd_peek_message(&m), 0);
    EXPECT_EQ(wnd_get_message(&m), -1);
    EXPECT_EQ(wnd_tick_count(), 0);
    // One source wants ticks now: they come.
    demand_ms = 0;
    EXPECT_EQ(drain(3), (std::vector<uint32_t>{WND_TIMER, WND_TIMER, WND_TIMER}));
    // A wait of its own: the soonest wish of all sources counts, and no tick comes before it.
    demand_ms = 1500;
    EXPECT_EQ(hooks_tick_due_ms(), 1500);
    EXPECT_EQ(wnd_peek_message(&m), 0);
    hooks_tick_remove(&demand_source);
    EXPECT_EQ(hooks_tick_sources(), 1);
    // The tick callbacks run when the window's handler asks for them.
    demand_ticks = 0;
    hooks_tick_add(&demand_source);
    hooks_tick_run();
    EXPECT_EQ(demand_ticks, 1);
    // Without any source an armed timer ticks at its pace, as it always did.
    hooks_tick_reset();
    EXPECT_EQ(drain(2), (std::vector<uint32_t>{WND_TIMER, WND_TIMER}));
}

TEST_F(WindowTest, FullScreenSwitchActsOnceAndOnlyWhenAskedFor) {
    wince_taskbar(win, 0);
    EXPECT_EQ(wnd_is_fullscreen(win), 0); // window mode is the default
    wince_taskbar(win, 1);
    shell_set_fullscreen(1);
    wince_taskbar(win, 0);
    EXPECT_EQ(wnd_is_fullscreen(win), 1);
    EXPECT_EQ(lastshow, 0);
    wnd_set_fullscreen(win, 0);
    wince_taskbar(win, 0); // the same state again: nothing
    EXPECT_EQ(wnd_is_fullscreen(win), 0);
    wince_taskbar(win, 1);
    EXPECT_EQ(wnd_is_fullscreen(win), 0);
    EXPECT_EQ(initbottom, WND_HEADLESS_H);
    EXPECT_EQ(inittop, 0);
}

class InstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = scratch_make("run");
        ASSERT_FALSE(dir.empty());
        const char *old = getenv("XDG_RUNTIME_DIR");
        had = old != nullptr;
        if (had)
            saved = old;
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        instance_release();
    }
    void TearDown() override {
        instance_release();
        if (had)
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        scratch_remove(dir);
    }
    std::string dir, saved;
    bool had = false;
};

TEST_F(InstanceTest, SecondStartIsHeardAndOnlyTheRequestCounts) {
    EXPECT_EQ(instance_find("Tv"), 0);
    ASSERT_EQ(instance_listen("Tv"), 1);
    EXPECT_EQ(instance_path("Tv"), dir + "/Tv.sock");
    EXPECT_EQ(instance_find("Tv"), 1);
    EXPECT_EQ(instance_poll(), 0); // the probe of instance_find asks nothing
    EXPECT_EQ(instance_raise_other("Tv"), 1);
    EXPECT_EQ(instance_raise_other("Tv"), 1);
    EXPECT_EQ(instance_poll(), 2);
    // Any other text is no request.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", instance_path("Tv"));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(write(fd, "rm -rf\n", 7), 7);
    close(fd);
    EXPECT_EQ(instance_poll(), 0);
    instance_release();
    EXPECT_NE(access((dir + "/Tv.sock").c_str(), F_OK), 0);
}

TEST_F(InstanceTest, DeadInstanceSocketIsTakenOver) {
    // A socket file nobody listens on, as a crashed run leaves it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s/Tv.sock", dir.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(fd);
    EXPECT_EQ(instance_find("Tv"), 0);
    EXPECT_EQ(instance_listen("Tv"), 1);
    EXPECT_EQ(instance_find("Tv"), 1);
}

TEST_F(InstanceTest, SecondTorvanelBringsTheFirstForwardAndEndsWithZero) {
    ASSERT_EQ(instance_listen("Torvanel"), 1);
    std::string cmd = std::string("SDL_VIDEODRIVER=none '") + TORVANEL_BINARY + "' gui --config-dir " + dir +
                      "/c --data-dir " + dir + "/d --log-dir " + dir + "/l 2>" + dir + "/err";
    int rc = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    EXPECT_EQ(instance_poll(), 1);
    // Nothing was saved by the second start.
    EXPECT_NE(access((dir + "/c/config.txt").c_str(), F_OK), 0);
}

} // namespace
