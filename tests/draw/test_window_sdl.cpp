// The SDL backend on a real X server (Xvfb): a frame drawn in a pass reaches
// the window, read back from the server itself; the wait for input wakes for
// a tick source's descriptor.
#include "core/hooks.h"
#include "draw/draw_view.h"
#include "platform/gfx.h"
#include "platform/shell.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Starts a private Xvfb server for a test, points SDL at it through the environment, and checks
// windowing from both ends: pixels and sizes coming out, input and wake-ups going in. The window
// procedures are plain functions, so they share state with the test bodies through namespace-level
// variables: the image to paint, the recorded messages and the pipe. Nothing is delivered by
// itself; a test has to peek and dispatch messages, in bounded loops because the X server answers
// asynchronously.
constexpr const char *XVFB = "/usr/bin/Xvfb";
gfx_img *frame = nullptr;

// Paints by copying the shared image over the whole drawing area, so the image must be allocated
// before a window of this class gets its first paint. If draw_start refuses, the paint counts as
// handled and nothing is drawn.
intptr_t painter(wnd_handle w, uint32_t m, uint32_t a, uint32_t b) {
    if (m != WND_PAINT)
        return wnd_default_proc(w, m, a, b);
    draw_wm_paint = 1;
    if (!draw_start())
        return 0;
    int fw, fh;
    draw_getsize(&fw, &fh);
    draw_screensize = {fw, fh};
    gfx_draw_img(0, 0, fw, fh, frame, 0, 0);
    draw_stop();
    return 0;
}

// Owns the server process and the shared image for one test. Both ids start at -1, meaning "none",
// and TearDown relies on that because GoogleTest runs it even when SetUp skipped or failed.
class SdlWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(XVFB, X_OK) != 0)
            GTEST_SKIP() << "Xvfb is not installed (scripts/debian-packages.txt lists it)";
        // A display number of our own, so parallel runs do not meet.
        for (int n = 120 + getpid() % 500; n < 1200 && display < 0; n += 7) {
            // A lock file marks a number as taken. With process id 1234 the search starts at 120 +
            // 234 = 354, and if /tmp/.X354-lock exists it goes on to 361. When no number below
            // 1200 is free, display stays -1 and the assertion after the loop fails.
            char lock[64];
            snprintf(lock, sizeof lock, "/tmp/.X%d-lock", n);
            if (access(lock, F_OK) == 0)
                continue;
            display = n;
        }
        ASSERT_GE(display, 0);
        char name_buf[16];
        snprintf(name_buf, sizeof name_buf, ":%d", display);
        std::string name = name_buf;
        xvfb = fork();
        ASSERT_GE(xvfb, 0);
        if (xvfb == 0) {
            execl(XVFB, XVFB, name.c_str(), "-nolisten", "tcp", "-screen", "0", "640x800x24",
                  static_cast<char *>(nullptr));
            // Reached only if execl failed. _exit ends the child without running the exit handlers
            // and buffered output it inherited from the test process.
            _exit(127);
        }
        char sock[64];
        snprintf(sock, sizeof sock, "/tmp/.X11-unix/X%d", display);
        // The socket appears once the server listens; the wait gives up after about 100 x 50 ms =
        // 5 s.
        for (int i = 0; i < 100 && access(sock, F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(access(sock, F_OK), 0) << "Xvfb did not come up";
        // Both variables must be set before a window is created, since SDL and
        // XOpenDisplay(nullptr) take the display from the environment.
        setenv("DISPLAY", name.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        wnd_reset();
        gfx_reset();
    }
    void TearDown() override {
        // The window side is reset while the server still runs, because Xlib by default ends the
        // process when it loses its connection.
        wnd_reset();
        gfx_reset();
        if (frame)
            gfx_img_free(frame);
        frame = nullptr;
        // The guard matters: kill with -1 would signal every process the user may signal. waitpid
        // then reaps the server.
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        unsetenv("SDL_VIDEODRIVER");
    }
    int display = -1;
    pid_t xvfb = -1;
};

TEST_F(SdlWindowTest, FrameReachesTheWindow) {
    frame = gfx_img_alloc(WND_DEFAULT_W, WND_DEFAULT_H);
    ASSERT_NE(frame, nullptr);
    gfx_color red = {};
    color_alloc(&red, 65535, 0, 0);
    gfx_img_clear(frame, red);
    ASSERT_TRUE(wnd_register_class("Smoke", painter));
    wnd_handle w = wnd_create_window("Smoke", "smoke");
    ASSERT_NE(w, 0) << wnd_error();
    // A second connection, separate from SDL's, so the pixel comes from the server and not from
    // the backend's own copy.
    Display *dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // The window is mapped asynchronously: keep handling messages (the expose
    // paints again) until the server shows the frame.
    unsigned long got = 0;
    for (int i = 0; i < 200 && got != 0xff0000; i++) {
        wnd_msg m;
        while (wnd_peek_message(&m))
            wnd_dispatch_message(&m);
        gfx_rect r;
        wnd_get_window_rect(w, &r);
        // Reading the root window includes the visible windows on it, so the window's screen
        // position plus 20 lands inside the frame. The full 16-bit red 65535 comes back as 0xff in
        // a 24-bit pixel.
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), r.left + 20, r.top + 20, 1, 1, AllPlanes, ZPixmap);
        if (img) {
            got = XGetPixel(img, 0, 0) & 0xffffff;
            XDestroyImage(img);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, 0xff0000ul);
    EXPECT_GE(wnd_frame_count(), 1);
    XCloseDisplay(dpy);

    // Full screen takes the whole screen of the server; window mode gives it back.
    shell_set_fullscreen(1);
    wince_taskbar(w, 0);
    gfx_rect r = {0, 0, 0, 0};
    // 640 and 800 are the screen size given to Xvfb in SetUp. The resize arrives through messages,
    // hence the polling.
    for (int i = 0; i < 100 && r.right != 640; i++) {
        wnd_msg m;
        while (wnd_peek_message(&m))
            wnd_dispatch_message(&m);
        wnd_get_client_rect(w, &r);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(wnd_is_fullscreen(w), 1);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 800);
    wince_taskbar(w, 1);
    // r still holds the full-screen size here, so the loop runs until the width has gone back.
    for (int i = 0; i < 100 && r.right != WND_DEFAULT_W; i++) {
        wnd_msg m;
        while (wnd_peek_message(&m))
            wnd_dispatch_message(&m);
        wnd_get_client_rect(w, &r);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(wnd_is_fullscreen(w), 0);
    EXPECT_EQ(r.right, WND_DEFAULT_W);
    shell_reset();
}

std::vector<wnd_msg> got_msgs;

// Leaves out paint, timer and activation messages, which can turn up at any moment and would upset
// the exact count compared later.
intptr_t recorder(wnd_handle w, uint32_t m, uint32_t a, uint32_t b) {
    if (m != WND_PAINT && m != WND_TIMER && m != WND_ACTIVATE)
        got_msgs.push_back(wnd_msg{w, m, a, b});
    return wnd_default_proc(w, m, a, b);
}

SDL_Event key(uint32_t type, SDL_Keycode sym, SDL_Scancode sc, uint16_t mod) {
    SDL_Event e = {};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    return e;
}

TEST_F(SdlWindowTest, SdlInputBecomesTheWindowsMessages) {
    ASSERT_TRUE(wnd_register_class("Input", recorder));
    wnd_handle w = wnd_create_window("Input", "input");
    ASSERT_NE(w, 0) << wnd_error();
    const wnd_accel table[] = {
        {'Q', WND_MOD_CTRL, 111}
    };
    wnd_set_accelerators(table, 1);
    wnd_msg m;
    for (int i = 0; i < 20; i++) // let the window settle (focus, expose)
        while (wnd_peek_message(&m))
            wnd_dispatch_message(&m);
    got_msgs.clear();

    // Twelve events go in and seven messages are expected. The four Ctrl+Q events give just one
    // WND_COMMAND with 111: the releases of Q and Ctrl add no WND_KEYUP.
    std::vector<SDL_Event> in;
    in.push_back(key(SDL_KEYDOWN, SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
    in.push_back(key(SDL_KEYDOWN, SDLK_q, SDL_SCANCODE_Q, KMOD_LCTRL));
    in.push_back(key(SDL_KEYUP, SDLK_q, SDL_SCANCODE_Q, KMOD_LCTRL));
    in.push_back(key(SDL_KEYUP, SDLK_LCTRL, SDL_SCANCODE_LCTRL, 0));
    in.push_back(key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A, KMOD_NUM));
    in.push_back(key(SDL_KEYUP, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0));
    in.push_back(key(SDL_KEYUP, SDLK_KP_7, SDL_SCANCODE_KP_7, 0));
    in.push_back(key(SDL_KEYUP, SDLK_F5, SDL_SCANCODE_F5, 0));
    SDL_Event f = {};
    f.type = SDL_FINGERDOWN; // a touch: taken from its mouse twin only
    f.tfinger.x = 0.5f;
    f.tfinger.y = 0.5f;
    in.push_back(f);
    // push_back copies the event, so b is altered and reused; the position 12,34 and the touch
    // mouse id carry over to the later ones.
    SDL_Event b = {};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.which = SDL_TOUCH_MOUSEID;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.x = 12;
    b.button.y = 34;
    in.push_back(b);
    b.button.button = SDL_BUTTON_RIGHT; // not the pen
    in.push_back(b);
    b.type = SDL_MOUSEBUTTONUP;
    b.button.button = SDL_BUTTON_LEFT;
    in.push_back(b);
    // SDL_PushEvent returns 0 for a filtered event and a negative value on error, so only 1 means
    // it was queued.
    for (auto &e : in)
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    for (int i = 0; i < 5; i++)
        while (wnd_peek_message(&m))
            wnd_dispatch_message(&m);

    struct want {
        uint32_t message, wparam;
    } expect[] = {
        {WND_COMMAND, 111                           },
        {WND_KEYUP,   'A'                           },
        {WND_KEYUP,   WND_VK_ESCAPE                 },
        {WND_KEYUP,   '7'                           },
        {WND_KEYUP,   WND_VK_OTHER + SDL_SCANCODE_F5},
        {WND_PENDOWN, 0                             },
        {WND_PENUP,   0                             },
    };
    // Fatal on purpose: the loop and the pen checks on entry 5, the WND_PENDOWN, index by this
    // count.
    ASSERT_EQ(got_msgs.size(), sizeof expect / sizeof expect[0]);
    for (size_t i = 0; i < got_msgs.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got_msgs[i].message, expect[i].message);
        EXPECT_EQ(got_msgs[i].wparam, expect[i].wparam);
    }
    EXPECT_EQ(wnd_pen_x(got_msgs[5].lparam), 12);
    EXPECT_EQ(wnd_pen_y(got_msgs[5].lparam), 34);
}

// A tick source's descriptor ends the window's wait as soon as bytes arrive
// on it: the loop sleeps in one poll on the X connection and the
// descriptors, and does not wake on a clock while it waits.
int wake_pipe[2] = {-1, -1};
// Returns 0 for a tick now and -1 for none. The zero timeout keeps poll from blocking, and the
// byte is never read, so the source stays due until it is removed.
int pipe_readable() {
    pollfd p = {wake_pipe[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0 ? 0 : -1;
}
int pipe_fd() {
    return wake_pipe[0];
}
const tick_source pipe_source = {pipe_readable, nullptr, pipe_fd};

TEST_F(SdlWindowTest, BytesOnAWakeDescriptorEndTheWait) {
    ASSERT_EQ(pipe(wake_pipe), 0);
    ASSERT_TRUE(wnd_register_class("Wake", [](wnd_handle w, uint32_t m, uint32_t a, uint32_t b) -> intptr_t {
        return wnd_default_proc(w, m, a, b);
    }));
    wnd_handle w = wnd_create_window("Wake", "wake");
    ASSERT_NE(w, 0) << wnd_error();
    // The interval is 0, yet the peek on the empty pipe must find nothing: the tick has to come
    // from the source, not from a clock.
    ASSERT_EQ(wnd_set_timer(w, 1, 0), 1);
    hooks_tick_add(&pipe_source);
    wnd_msg m;
    for (int i = 0; i < 20; i++) // let the window settle (focus, expose, paint)
        while (wnd_peek_message(&m))
            wnd_dispatch_message(&m);
    EXPECT_EQ(wnd_peek_message(&m), 0); // nothing due: no tick
    std::thread writer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(wake_pipe[1], "x", 1), 1);
    });
    auto t0 = std::chrono::steady_clock::now();
    wnd_wait_input(5000);
    auto waited = std::chrono::steady_clock::now() - t0;
    // Joined before the checks, since a fatal assertion would return and destroying a joinable
    // thread ends the program.
    writer.join();
    // The clock starts after the writer thread, so the measured wait may fall a little short of
    // 300 ms. The upper bound lies well under the 5000 ms timeout, so a wait that merely ran out
    // fails.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    ASSERT_EQ(wnd_peek_message(&m), 1);
    EXPECT_EQ(m.message, static_cast<uint32_t>(WND_TIMER)); // the source's tick
    // Removed before the pipe is closed, so the loop is not left polling a dead descriptor.
    hooks_tick_remove(&pipe_source);
    close(wake_pipe[0]);
    close(wake_pipe[1]);
}

} // namespace
