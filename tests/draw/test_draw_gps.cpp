// The GPS position on the map, driven through the window's timer tick with a
// replayed NMEA file, and through drawgps_set_pos with chosen records.
#include "draw_fixture.h"

#include "draw/draw_gps.h"
#include "gps/gps.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace {

class DrawGps : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        gps_reset();
        drawgps_reset();
    }
    void TearDown() override {
        gps_reset();
        drawgps_reset();
        DrawTest::TearDown();
    }
    gps_position fix(float lon, float lat, float speed = 0, float course = 0) {
        gps_position p{};
        p.lon = lon;
        p.lat = lat;
        p.speed = speed;
        p.course = course;
        p.valid = 1;
        p.quality = 1;
        p.sats = 7;
        return p;
    }
    draw_ipoint at(map_pos p) {
        draw_ipoint s = draw_geo2screen(view_lon, view_lat, p.lon, p.lat);
        return draw_ipoint{s.x + W / 2, s.y + H / 2};
    }
};

TEST_F(DrawGps, FollowsOnlyWhenTheMarkerLeavesTheMiddleHalf) {
    open_window(240, 320);
    float lon0 = view_lon, lat0 = view_lat;
    gps_position inside = fix(geo(W / 2 + 40, H / 2 + 60).lon, geo(W / 2 + 40, H / 2 + 60).lat);
    drawgps_set_pos(&inside);
    EXPECT_EQ(view_lon, lon0);
    EXPECT_EQ(view_lat, lat0);
    EXPECT_TRUE(view_flags & DRAW_F_GPS);

    // Slow: the centre goes exactly onto the position.
    map_pos out = geo(W - W / 4 + 5, H / 2);
    gps_position outside = fix(out.lon, out.lat, 20.0f);
    drawgps_set_pos(&outside);
    EXPECT_EQ(view_lon, out.lon);
    EXPECT_EQ(view_lat, out.lat);

    // While the pen is held the view stays.
    map_pos far = geo(5, 5);
    gps_position held = fix(far.lon, far.lat);
    mousebtn = 1;
    drawgps_set_pos(&held);
    EXPECT_EQ(view_lon, out.lon);
    mousebtn = 0;
    // Nor when follow is off.
    draw_del_flag(DRAW_F_FOLLOW);
    drawgps_set_pos(&held);
    EXPECT_EQ(view_lon, out.lon);
}

TEST_F(DrawGps, LooksAheadInTheDirectionOfTravel) {
    open_window(240, 320);
    struct Row {
        float speed;
        float course;
        double dx; // share of W the position ends left (-) or right (+) of the centre
        double dy; // share of H, south positive
    } rows[] = {
        {55.0f,  90.0f,  -0.15, 0.0  },
        {90.0f,  90.0f,  -0.30, 0.0  },
        {200.0f, 0.0f,   0.0,   0.30 },
        {55.0f,  180.0f, 0.0,   -0.15},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.speed);
        SCOPED_TRACE(r.course);
        map_pos out = geo(2, 2);
        gps_position p = fix(out.lon, out.lat, r.speed, r.course);
        drawgps_set_pos(&p);
        draw_ipoint s = at(out);
        EXPECT_NEAR(s.x - W / 2, r.dx * W, 1.5);
        EXPECT_NEAR(s.y - H / 2, r.dy * H, 1.5);
    }
}

TEST_F(DrawGps, AFixWithoutValidityOnlyUpdatesTheSatellites) {
    open_window(240, 320);
    add_way(77, 3, 0, {geo(0, H / 2), geo(W, H / 2)}, {}, "Rue Grimaldi");
    map_pos on = geo(W / 2, H / 2 + 3);
    gps_position p = fix(on.lon, on.lat, 30.0f, 45.0f);
    drawgps_set_pos(&p);
    EXPECT_EQ(drawgps_on_way_id, 77);
    EXPECT_STREQ(drawgps_on_way_name, "Rue Grimaldi");
    EXPECT_EQ(drawgps_data.lon, on.lon);

    gps_position lost = p;
    lost.valid = 0;
    lost.quality = 0;
    lost.lon += 0.01f;
    lost.sats = 2;
    lost.sat[4].snr = 33;
    drawgps_set_pos(&lost);
    EXPECT_EQ(drawgps_data.lon, on.lon);
    EXPECT_EQ(drawgps_data.sats, 2);
    EXPECT_EQ(drawgps_data.sat[4].snr, 33);
    EXPECT_EQ(drawgps_on_way_id, 77);
}

TEST_F(DrawGps, RedrawsWithoutAFixOnlyInDebugMode) {
    open_window(240, 320);
    gps_position none{};
    for (int i = 0; i < 5; i++)
        drawgps_set_pos(&none);
    EXPECT_EQ(_gpspos_to, 0); // no countdown without debug
    draw_set_flag(DRAW_F_DEBUG);
    drawgps_set_pos(&none); // 0 -> 255
    EXPECT_EQ(_gpspos_to, 255);
    drawgps_set_pos(&none); // was negative: redraw, back to 100
    EXPECT_EQ(_gpspos_to, 100);
    for (int i = 0; i < 101; i++)
        drawgps_set_pos(&none);
    EXPECT_EQ(_gpspos_to, 255);
    drawgps_set_pos(&none);
    EXPECT_EQ(_gpspos_to, 100);
}

TEST_F(DrawGps, TheFrameFollowsTheGpsState) {
    // The display reads the GPS state at each frame: a start shows the
    // arrow before any fix, a stop or a failure takes it away, and a flag
    // set by a fix stays while the state does not change.
    open_window(240, 320);
    struct {
        int status;
        bool shown;
    } rows[] = {
        {1,  true },
        {0,  false},
        {1,  true },
        {-1, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        gpsstatus = r.status;
        draw();
        EXPECT_EQ((view_flags & DRAW_F_GPS) != 0, r.shown);
    }
    gpsstatus = 0;
    draw();
    gps_position p = fix(view_lon, view_lat, 10.0f, 0.0f);
    drawgps_set_pos(&p);
    draw();
    EXPECT_TRUE(view_flags & DRAW_F_GPS);
}

TEST_F(DrawGps, ArrowAndSpeedLineAppearOnTheFrame) {
    open_window(240, 320);
    map_pos c = geo(W / 2, H / 2);
    gps_position p = fix(c.lon, c.lat, 42.0f, 0.0f);
    drawgps_set_pos(&p);
    draw();
    // The arrow head points up from the centre: its tip region is drawn in the arrow colour.
    EXPECT_GT(count(W / 2 - 3, H / 2 - 12, W / 2 + 3, H / 2 - 1, rgb(color[9][3])), 5);
    EXPECT_EQ(count(W / 2 - 3, H / 2 + 6, W / 2 + 3, H / 2 + 12, rgb(color[9][3])), 0);
    // The speed line is text at the bottom left.
    EXPECT_GT(count(0, H - 16, 60, H - 1, rgb(color[3][2])), 0);

    // Stopped GPS: the arrow goes with DRAW_F_GPS, the recorded track is drawn.
    draw_del_flag(DRAW_F_GPS);
    gpsroute = gpsroute_new();
    map_pos a = geo(10, 40), b = geo(W - 10, 40);
    gpsroute_addpos(gpsroute, a.lon, a.lat, 10, 0);
    gpsroute_addpos(gpsroute, b.lon, b.lat, 10, 1);
    // A segment with both ends off the screen is not drawn, even across it.
    map_pos o1 = geo(-50, 200), o2 = geo(W + 50, 200);
    gpsroute_addpos(gpsroute, o1.lon, o1.lat, 10, 2);
    gpsroute_addpos(gpsroute, o2.lon, o2.lat, 10, 3);
    draw();
    EXPECT_GT(count(20, 40, W - 20, 40, rgb(color[1][3])), W - 50);
    EXPECT_EQ(count(0, 200, W - 1, 200, rgb(color[1][3])), 0);
    EXPECT_EQ(count(W / 2 - 3, H / 2 - 12, W / 2 + 3, H / 2 - 1, rgb(color[9][3])), 0);
}

TEST_F(DrawGps, TheSpeedLineNamesTheNearestWayItself) {
    // In list order: a named way far off, a named one nearer, and the
    // nearest without a name. The line shows the nearest way's name: none.
    open_window(240, 320);
    add_way(1, 3, 0, {geo(0, 20), geo(W, 20)}, {}, "Boulevard Far");
    add_way(2, 3, 0, {geo(0, H / 2 - 40), geo(W, H / 2 - 40)}, {}, "Rue Nearer");
    add_way(3, 3, 0, {geo(0, H / 2 + 2), geo(W, H / 2 + 2)}, {}, "");
    map_pos on = geo(W / 2, H / 2);
    gps_position p = fix(on.lon, on.lat, 30.0f, 90.0f);
    drawgps_set_pos(&p);
    EXPECT_EQ(drawgps_on_way_id, 3);
    EXPECT_STREQ(drawgps_on_way_name, "");
    // Nearer to the named one: its name, whole.
    map_pos near2 = geo(W / 2, H / 2 - 38);
    p = fix(near2.lon, near2.lat, 30.0f, 90.0f);
    drawgps_set_pos(&p);
    EXPECT_EQ(drawgps_on_way_id, 2);
    EXPECT_STREQ(drawgps_on_way_name, "Rue Nearer");
}

TEST_F(DrawGps, AReceiverThatGoesAwayIsShownAtOnce) {
    // A serial receiver on a pseudo-terminal, polled by the timer tick.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    open_window(240, 320);
    gps_set_device((std::string("serial:") + ptsname(master) + ",4800").c_str());
    gps_start();
    ASSERT_EQ(gps_isrunning(), 1);
    const char gga[] = "$GPGGA,123519,4343.800,N,00725.000,E,1,08,0.9,545.4,M,46.9,M,,*4D\r\n";
    ASSERT_EQ(write(master, gga, sizeof gga - 1), static_cast<ssize_t>(sizeof gga - 1));
    for (int i = 0; i < 20 && !(view_flags & DRAW_F_GPS && drawgps_data.valid); i++)
        tick();
    ASSERT_TRUE(drawgps_data.valid);
    const uint32_t red = rgb(color[1][3]);
    EXPECT_GT(count(0, H - 16, 80, H - 1, rgb(color[3][2])), 0); // the speed line
    EXPECT_EQ(count(0, H - 16, W - 1, H - 1, red), 0);

    // Unplugged: one tick, and the frame in the window has no arrow and
    // says what happened where the speed line was.
    close(master);
    tick();
    EXPECT_EQ(gps_isrunning(), -1);
    EXPECT_NE(strstr(gps_failtext, "hung up"), nullptr) << gps_failtext;
    EXPECT_GT(count(0, H - 16, W - 1, H - 1, red), 20);
    EXPECT_EQ(count(0, H - 16, 80, H - 1, rgb(color[3][2])), 0);
    draw_ipoint c = at(map_pos{drawgps_data.lon, drawgps_data.lat});
    EXPECT_EQ(count(c.x - 3, c.y - 12, c.x + 3, c.y - 1, rgb(color[9][3])), 0);
}

TEST_F(DrawGps, TheSatellitePanelCountsWrongChecksums) {
    std::string path = (root / "bad.nmea").string();
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    for (int i = 0; i < 3; i++)
        fputs("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*00\r\n", f);
    fclose(f);
    open_window(240, 320);
    draw_set_flag(DRAW_F_DEBUG);
    gps_set_device(("file:sim," + path).c_str());
    gps_start();
    ASSERT_EQ(gps_isrunning(), 1);
    auto band = [&] {
        draw();
        std::vector<uint32_t> b;
        for (int y = 174; y < 188; y++)
            for (int x = 0; x < 160; x++)
                b.push_back(px(x, y));
        return b;
    };
    std::vector<uint32_t> none = band();
    EXPECT_GT(count(0, 174, 160, 187, rgb(color[3][3])), 0);
    for (int i = 0; i < 20 && gpsbadsums < 3; i++)
        tick();
    EXPECT_EQ(gpsbadsums, 3);
    EXPECT_NE(band(), none); // "Checksum errors:3", not ":0"
}

TEST_F(DrawGps, ReplayedDriveMovesTheViewThroughTheTimerTick) {
    // A short drive east at 72 km/h; each tick polls the replay.
    std::string path = (root / "drive.nmea").string();
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    auto cksum = [](const std::string &s) {
        unsigned char x = 0;
        for (char ch : s)
            x ^= static_cast<unsigned char>(ch);
        char b[4];
        snprintf(b, sizeof b, "%02X", x);
        return std::string(b);
    };
    for (int i = 0; i < 30; i++) {
        double lon_min = 25.0 + i * 0.02; // 7 deg 25.xx min E
        char body[128];
        snprintf(body, sizeof body, "GPRMC,1200%02d,A,4343.800,N,00%07.4f,E,38.9,90.0,010624,,", i, 700.0 + lon_min);
        fprintf(f, "$%s*%s\r\n", body, cksum(body).c_str());
        snprintf(body, sizeof body, "GPGGA,1200%02d,4343.800,N,00%07.4f,E,1,08,0.9,10.0,M,0.0,M,,", i, 700.0 + lon_min);
        fprintf(f, "$%s*%s\r\n", body, cksum(body).c_str());
    }
    fclose(f);
    open_window(240, 320);
    view_lon = 7.0f;
    view_lat = 40.0f;
    gps_set_device(("file:sim," + path).c_str());
    gps_start();
    ASSERT_EQ(gps_isrunning(), 1);
    for (int i = 0; i < 200 && gps_isrunning() == 1; i++)
        tick();
    EXPECT_TRUE(view_flags & DRAW_F_GPS);
    EXPECT_NEAR(drawgps_data.lat, 43.73f, 1e-3);
    EXPECT_GT(drawgps_data.lon, 7.416f);
    // The view followed the vehicle there.
    EXPECT_NEAR(view_lat, 43.73f, 0.01f);
    EXPECT_NEAR(view_lon, drawgps_data.lon, 0.01f);
}

} // namespace
