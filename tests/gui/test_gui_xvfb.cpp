// The navigator end to end: the real program in its SDL window on a virtual
// X server, worked only through xdotool as a user would work it (taps on
// the bar and the menu, a search typed and stepped through, a favourite
// added, "Quit"), then checked from the outside: screenshots of the screen
// and the configuration and favourites files written at quit.
// With TORVANEL_SCREENSHOT_DIR set, the screenshots are kept there.
#include "support/files.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *XVFB = "/usr/bin/Xvfb";
constexpr const char *XDOTOOL = "/usr/bin/xdotool";
constexpr int SCREEN_W = 800, SCREEN_H = 900;

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class XvfbEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(XVFB, X_OK) != 0 || access(XDOTOOL, X_OK) != 0)
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/debian-packages.txt lists both)";
        root = scratch_make("e2e");
        ASSERT_FALSE(root.empty());
        for (const char *d : {"cfg", "data", "log", "run"})
            std::filesystem::create_directories(root + "/" + d);
        for (const char *f : {"mlon187lat223.mapdata", "search.mapidx", "search.mapaddr", "search.mapkeys"})
            std::filesystem::copy_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/" + f, root + "/data/" + f);
        // A configuration that opens on the harbour of Monaco and names no data directory.
        std::ofstream(root + "/cfg/config.txt") << "view_lon=7.4225\nview_lat=43.7350\nview_scale=0.002\n";
        // The server picks a free display itself and tells its number
        // through a pipe, so that parallel runs never share one.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb = fork();
        ASSERT_GE(xvfb, 0);
        if (xvfb == 0) {
            close(fds[0]);
            std::string geo = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
            std::string fd = std::to_string(fds[1]);
            execl(XVFB, XVFB, "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", geo.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not come up";
        display = atoi(number.c_str());
        dpy_name = ":" + number;
        dpy = XOpenDisplay(dpy_name.c_str());
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        if (app > 0) {
            kill(app, SIGKILL);
            waitpid(app, nullptr, 0);
        }
        if (dpy)
            XCloseDisplay(dpy);
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        scratch_remove(root);
    }

    // The navigator with the test's directories and the extra arguments;
    // its stderr goes to err_path when one is given.
    pid_t run_app(const std::vector<std::string> &extra, const std::string &err_path = "") {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", dpy_name.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
            if (!err_path.empty())
                freopen(err_path.c_str(), "w", stderr);
            std::vector<std::string> args = {TORVANEL_BINARY, "gui",       "--config-dir", root + "/cfg", "--data-dir",
                                             root + "/data",  "--log-dir", root + "/log",  "--ui-scale",  "1"};
            // The run's options go before the subcommand.
            args.insert(args.begin() + 1, extra.begin(), extra.end());
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TORVANEL_BINARY, argv.data());
            _exit(127);
        }
        return pid;
    }
    void start_app(const std::vector<std::string> &extra = {}) {
        app = run_app(extra);
        ASSERT_GE(app, 0);
    }
    // Waits for the window and reads its geometry; false when it did not appear.
    bool find_window() {
        for (int i = 0; i < 300 && win.empty(); i++) {
            std::string out = xdo("search --name wceTorvanel");
            if (!out.empty())
                win = out.substr(0, out.find('\n'));
            else
                pause_ms(50);
        }
        if (win.empty())
            return false;
        // A window taking the screen may still be on its way there (the
        // program gives a window manager 300 ms to do it): the geometry is
        // read until it has held still for a second.
        std::string geo = xdo("getwindowgeometry --shell " + win), last;
        for (int i = 0, still = 0; i < 50 && still < 5; i++) {
            last = geo;
            pause_ms(200);
            geo = xdo("getwindowgeometry --shell " + win);
            still = geo == last ? still + 1 : 0;
        }
        sscanf(geo.c_str() + geo.find("X="), "X=%d", &wx);
        sscanf(geo.c_str() + geo.find("Y="), "Y=%d", &wy);
        sscanf(geo.c_str() + geo.find("WIDTH="), "WIDTH=%d", &ww);
        sscanf(geo.c_str() + geo.find("HEIGHT="), "HEIGHT=%d", &wh);
        return true;
    }
    // The map area above the status strip, and the button bar centred at its top.
    int map_h() const { return wh - 26; }
    int bar_x() const { return ww / 2 - 96; }
    // Ends the program by "M", "Quit"; its exit status.
    int quit_by_menu() {
        const int mx = ww / 2 - 87, my = map_h() / 2 - 115;
        tap(bar_x() + 135, 15);
        if (!wait_pixel(mx, my, 0xffffff))
            return -1;
        xdo("mousemove --window " + win + " " + std::to_string(mx + 130) + " " + std::to_string(my + 182) + " click 1");
        int status = -1;
        for (int i = 0; i < 300; i++) {
            if (waitpid(app, &status, WNOHANG) == app) {
                app = -1;
                break;
            }
            pause_ms(50);
        }
        return app == -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Counts the window's pixels (x, y) of the box [x0, x1) x [y0, y1) for which keep(pixel) holds.
    template <typename F> int count_pixels(int x0, int y0, int x1, int y1, F keep) {
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), wx, wy, static_cast<unsigned>(ww),
                                static_cast<unsigned>(wh), AllPlanes, ZPixmap);
        int n = 0;
        for (int y = y0; img && y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += keep(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xffffff);
        if (img)
            XDestroyImage(img);
        return n;
    }
    // A hash of the window's picture (the map area and the strip).
    uint64_t picture() {
        uint64_t h = 1469598103934665603ull;
        count_pixels(0, 0, ww, wh, [&h](uint32_t p) {
            h = (h ^ p) * 1099511628211ull;
            return true;
        });
        return h;
    }
    // Waits (up to about 10 s) until the pixel differs from the colour; the new colour, or c when it never did.
    uint32_t wait_pixel_change(int x, int y, uint32_t c) {
        for (int i = 0; i < 200; i++) {
            uint32_t now = pixel(x, y);
            if (now != c)
                return now;
            pause_ms(50);
        }
        return c;
    }
    // Waits (up to about 10 s) until the picture differs from the hash.
    bool wait_picture_change(uint64_t h) {
        for (int i = 0; i < 100; i++) {
            if (picture() != h)
                return true;
            pause_ms(100);
        }
        return false;
    }
    // The first n lines of the sample drive as a replay file; its path.
    std::string drive(int lines) {
        std::ifstream in(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/drive.nmea");
        std::string path = root + "/drive" + std::to_string(lines) + ".nmea", line;
        std::ofstream out(path);
        for (int i = 0; (lines < 0 || i < lines) && std::getline(in, line); i++)
            out << line << "\n";
        return path;
    }

    // Runs xdotool with the arguments; its standard output.
    std::string xdo(const std::string &args) {
        std::string cmd = std::string("DISPLAY=") + dpy_name + " " + XDOTOOL + " " + args + " 2>/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return "";
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
        return out;
    }
    // A tap at (x, y) of the window's client area, then time for the program to draw.
    void tap(int x, int y) {
        xdo("mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        pause_ms(250);
    }
    void type(const std::string &text) {
        xdo("type --delay 30 '" + text + "'");
        pause_ms(250);
    }
    void key(const std::string &name) {
        xdo("key " + name);
        pause_ms(250);
    }

    // The screen's pixel 0x00RRGGBB at (x, y) of the window.
    uint32_t pixel(int x, int y) {
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), wx + x, wy + y, 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return 0;
        uint32_t v = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xffffff;
        XDestroyImage(img);
        return v;
    }
    // Waits (up to about 10 s, for a busy machine) until the pixel shows the colour.
    bool wait_pixel(int x, int y, uint32_t c) {
        for (int i = 0; i < 200; i++) {
            if (pixel(x, y) == c)
                return true;
            pause_ms(50);
        }
        return false;
    }
    // Writes the window's picture as a PNG.
    bool screenshot(const std::string &path, int w, int h) {
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), wx, wy, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                AllPlanes, ZPixmap);
        if (!img)
            return false;
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        auto *data = reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(s));
        int stride = cairo_image_surface_get_stride(s) / 4;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                data[y * stride + x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xffffff;
        cairo_surface_mark_dirty(s);
        bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        XDestroyImage(img);
        return ok;
    }
    std::string shot(const char *name) {
        const char *dir = getenv("TORVANEL_SCREENSHOT_DIR");
        return (dir && *dir ? std::string(dir) : root) + "/" + name;
    }

    std::string root;
    int display = -1;
    std::string dpy_name;
    pid_t xvfb = -1;
    pid_t app = -1;
    Display *dpy = nullptr;
    std::string win;
    int wx = 0, wy = 0, ww = 0, wh = 0;
};

TEST_F(XvfbEndToEnd, BarMenuSearchAndAFavouriteByPenAndKeysThenQuit) {
    start_app();
    ASSERT_TRUE(find_window()) << "the window did not appear";
    ASSERT_EQ(ww, 480);
    const int mw = ww, mh = wh - 26; // the map area above the status strip
    const int bar = mw / 2 - 96;     // the button bar, centred at the top

    // The bar: its white outline at its top-left corner, the grey "Fav" button.
    ASSERT_TRUE(wait_pixel(bar, 0, 0xffffff)) << "no button bar";
    EXPECT_TRUE(screenshot(shot("screen-bar.png"), mw, wh));

    // "M", then "Search" in the menu.
    tap(bar + 135, 15);
    const int mx = mw / 2 - 87, my = mh / 2 - 115;
    ASSERT_TRUE(wait_pixel(mx, my, 0xffffff)) << "no menu";
    tap(mx + 80, my + 57);
    const int sx = mw / 2 - 110;
    // The search window replaces the bar at the top: its entry, typed into.
    tap(sx + 100, 15);
    type("saint-laurent");
    key("Return");
    tap(sx + 95, 45); // ">": the second of four results, the farther of the two places
    EXPECT_TRUE(wait_pixel(sx, 0, 0xffffff)) << "no search window";
    EXPECT_EQ(pixel(sx + 3, 28), 0u); // its black inside, over the map
    ASSERT_TRUE(screenshot(shot("screen-search.png"), mw, wh));
    {
        // The screenshot as written: the search window's corner, the counter's white text, the map around it.
        cairo_surface_t *png = cairo_image_surface_create_from_png(shot("screen-search.png").c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(png), mw);
        auto *d = reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(png));
        int st = cairo_image_surface_get_stride(png) / 4;
        EXPECT_EQ(d[0 * st + sx] & 0xffffff, 0xffffffu);
        int white = 0, other = 0;
        for (int y = 37; y < 52; y++)
            for (int x = sx + 35; x < sx + 80; x++)
                white += (d[y * st + x] & 0xff) > 0xa0 && ((d[y * st + x] >> 16) & 0xff) > 0xa0;
        for (int y = 100; y < 400; y += 10)
            for (int x = 0; x < mw; x += 10)
                other += (d[y * st + x] & 0xffffff) != 0;
        EXPECT_GT(white, 10);  // "2 of 4"
        EXPECT_GT(other, 100); // the map is drawn below the window
        cairo_surface_destroy(png);
    }
    tap(sx + 207, 45); // "X"

    // "Fav": a favourite of the view centre named by typing, added, closed.
    ASSERT_TRUE(wait_pixel(bar, 0, 0xffffff)) << "the bar did not come back";
    tap(bar + 175, 15);
    const int fx = mw / 2 - 110, fy = mh / 2 - 120;
    ASSERT_TRUE(wait_pixel(fx, fy, 0xffffff)) << "no favourites window";
    tap(fx + 100, fy + 190);
    type("Eze");
    tap(fx + 35, fy + 25);  // "Add"
    tap(fx + 35, fy + 220); // "Close"

    // "M", "Quit": the program ends at once with status 0 and has written its files.
    ASSERT_EQ(quit_by_menu(), 0) << "the program did not end with status 0";
    std::string cfg = read_file(root + "/cfg/config.txt");
    // The second result of "saint-laurent": Saint-Laurent d'Éze.
    EXPECT_NE(cfg.find("view_lon=7.383012"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("view_lat=43.727764"), std::string::npos) << cfg;
    // The data directory of this run is remembered: the configuration had none.
    EXPECT_NE(cfg.find("datapath=" + root + "/data/"), std::string::npos) << cfg;
    std::string fav = read_file(root + "/cfg/favorites.txt");
    EXPECT_EQ(fav, "7.383012 # 43.727764 :Eze\n");
}

// Each change of state after a key, with no input after it, reaches the
// screen by itself: pause, a routing run's start and stop, play, the replay
// reaching its end, the GPS stopped. The replay starts with the window; the
// first screen is the bar, and the replay window comes with a tap on GPS.
TEST_F(XvfbEndToEnd, EveryChangeOfStateIsDrawnWithoutFurtherInput) {
    start_app({"--gps", "file:" + drive(40)}); // 8 s of the sample drive
    ASSERT_TRUE(find_window()) << "the window did not appear";
    ASSERT_TRUE(wait_pixel(bar_x(), 0, 0xffffff)) << "no button bar on the first screen";
    const int gx = bar_x() + 80 + 15, gy = 27; // inside the GPS button, below its text
    const uint32_t following = pixel(gx, gy);
    tap(gx, gy); // following off, the replay window opens over the bar
    const int px = ww / 2 - 125 + 15, py = map_h() - 32 - 32 + 27; // inside "P", above the bottom row
    const uint32_t playing = pixel(px, py);

    key("ctrl+space");
    const uint32_t paused = wait_pixel_change(px, py, playing);
    EXPECT_NE(paused, playing) << "pause is not drawn";
    uint64_t before = picture();
    key("ctrl+d"); // a routing run from the paused vehicle to the view centre
    EXPECT_TRUE(wait_picture_change(before)) << "the routing run's start is not drawn";
    pause_ms(500);
    before = picture();
    key("ctrl+d"); // and its stop
    EXPECT_TRUE(wait_picture_change(before)) << "the routing run's stop is not drawn";
    key("ctrl+space");
    EXPECT_EQ(wait_pixel_change(px, py, paused), playing) << "play is not drawn";
    // The rest of the file plays out: "P" turns to the end's colour on its own.
    uint32_t end = playing;
    for (int i = 0; i < 3 && end == playing; i++)
        end = wait_pixel_change(px, py, playing);
    EXPECT_NE(end, playing) << "the replay's end is not drawn";
    EXPECT_NE(end, paused);
    tap(ww / 2 - 125 + 234, map_h() - 64 + 15); // "Close": the bar again
    ASSERT_TRUE(wait_pixel(bar_x(), 0, 0xffffff));
    const uint32_t not_following = pixel(gx, gy);
    EXPECT_NE(not_following, following) << "the GPS button does not show that following is off";
    key("ctrl+e"); // GPS stop: the button turns grey
    EXPECT_NE(wait_pixel_change(gx, gy, not_following), not_following) << "the GPS stop is not drawn";
    EXPECT_EQ(quit_by_menu(), 0);
}

// On a bare X server (no window manager) --fullscreen covers the screen, the
// bar is drawn at the top centre of the screen, and a second start raises
// this window and says so.
TEST_F(XvfbEndToEnd, FullScreenWithoutAWindowManagerAndASecondStart) {
    start_app({"--fullscreen"});
    ASSERT_TRUE(find_window()) << "the window did not appear";
    EXPECT_EQ(wx, 0);
    EXPECT_EQ(wy, 0);
    EXPECT_EQ(ww, SCREEN_W);
    EXPECT_EQ(wh, SCREEN_H);
    pause_ms(500);
    EXPECT_TRUE(screenshot(shot("screen-fullscreen.png"), ww, wh));
    EXPECT_TRUE(wait_pixel(SCREEN_W / 2 - 96, 0, 0xffffff)) << "no button bar at the top centre";

    std::string err = root + "/second.err";
    pid_t second = run_app({}, err);
    int status = -1;
    for (int i = 0; i < 200 && waitpid(second, &status, WNOHANG) != second; i++)
        pause_ms(50);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(err), "torvanel is already running; its window was raised\n");
    EXPECT_EQ(quit_by_menu(), 0);
}

// While the map follows a replayed drive, a search result stays in view
// (the next fixes do not pull the map back), so a destination can be
// looked up; the view centre written at quit is the result's.
TEST_F(XvfbEndToEnd, SearchWhileFollowingKeepsTheResultInView) {
    start_app({"--gps", "file:" + drive(-1)});
    ASSERT_TRUE(find_window()) << "the window did not appear";
    ASSERT_TRUE(wait_pixel(bar_x(), 0, 0xffffff)) << "no button bar";
    const int mx = ww / 2 - 87, my = map_h() / 2 - 115;
    tap(bar_x() + 135, 15); // "M"
    ASSERT_TRUE(wait_pixel(mx, my, 0xffffff)) << "no menu";
    tap(mx + 80, my + 57); // "Search"
    const int sx = ww / 2 - 110;
    tap(sx + 100, 15);
    type("roquebrune");
    key("Return");
    EXPECT_TRUE(wait_pixel(sx, 0, 0xffffff)) << "no search window";
    pause_ms(4000);    // four fixes of the drive
    tap(sx + 207, 45); // "X"
    ASSERT_EQ(quit_by_menu(), 0);
    std::string cfg = read_file(root + "/cfg/config.txt");
    // The first result of "roquebrune", the one place of that name: the town, east of the drive.
    EXPECT_NE(cfg.find("view_lon=7.456570"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("view_lat=43.764103"), std::string::npos) << cfg;
}

// A status line longer than the strip goes on to a second line, and a tap
// on it shows the whole text above the strip. An empty data directory says
// at length how to make map data.
TEST_F(XvfbEndToEnd, ALongStatusLineWrapsAndATapShowsItWhole) {
    for (const char *f : {"mlon187lat223.mapdata", "search.mapidx"})
        std::filesystem::remove(root + "/data/" + f);
    start_app();
    ASSERT_TRUE(find_window()) << "the window did not appear";
    ASSERT_TRUE(wait_pixel(bar_x(), 0, 0xffffff)) << "no button bar";
    // Dark text pixels in the rows [y0, y1) from x0 to the right edge.
    auto dark = [&](int x0, int y0, int y1) {
        return count_pixels(x0, y0, ww, y1, [](uint32_t p) { return (p & 0x808080) == 0; });
    };
    const int strip = map_h();
    pause_ms(500);
    EXPECT_GT(dark(70, strip + 1, strip + 12), 20) << "no first line";
    EXPECT_GT(dark(70, strip + 14, wh), 20) << "the text does not go on to a second line";
    EXPECT_TRUE(screenshot(shot("screen-status.png"), ww, wh));
    tap(ww / 2, strip + 13);
    EXPECT_TRUE(wait_pixel(ww - 2, strip - 3, 0xffffff)) << "the whole text does not open above the strip";
    EXPECT_GT(dark(0, strip - 3 * 13, strip - 1), 40);
    tap(ww / 2, strip + 13); // closed again: the map is back there
    EXPECT_NE(wait_pixel_change(ww - 2, strip - 3, 0xffffff), 0xffffffu);
    EXPECT_EQ(quit_by_menu(), 0);
}

} // namespace
