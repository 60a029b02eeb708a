// The pen on the map view, driven through the window's event queue: taps,
// long presses, the route box, and the overlays that follow the pen.
#include "draw_fixture.h"

class DrawMouseTest : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        open_window(W, H);
        draw_set_flag(DRAW_F_FOLLOW);
    }
    // Press at (x, y), let `seconds` pass with a timer tick each second, release.
    void press(int x, int y, int seconds) {
        pen(WND_PENDOWN, x, y);
        for (int i = 0; i < seconds; i++) {
            draw_test_now++;
            tick();
        }
        pen(WND_PENUP, x, y);
    }
};

TEST_F(DrawMouseTest, TapCentresTheMapLongPressTogglesTheSelection) {
    struct row {
        int x, y, seconds;
        bool is_long;
    } rows[] = {
        {60,    80,    0, false},
        {200,   300,   1, false},
        {30,    40,    2, true },
        {W / 2, H / 2, 3, true }
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " held " << r.seconds << " s");
        view_lon = 7.42f;
        view_lat = 43.73f;
        select_enabled = 0;
        draw_set_flag(DRAW_F_FOLLOW);
        map_pos target = geo(r.x, r.y);
        press(r.x, r.y, r.seconds);
        EXPECT_EQ(mousebtn, 0);
        if (r.is_long) {
            EXPECT_FLOAT_EQ(view_lon, 7.42f) << "a long press leaves the view";
            EXPECT_FLOAT_EQ(view_lat, 43.73f);
            EXPECT_TRUE(view_flags & DRAW_F_FOLLOW);
            ASSERT_EQ(select_enabled, 1);
            EXPECT_FLOAT_EQ(select_pos.lon, target.lon);
            EXPECT_FLOAT_EQ(select_pos.lat, target.lat);
        } else {
            EXPECT_FLOAT_EQ(view_lon, target.lon);
            EXPECT_FLOAT_EQ(view_lat, target.lat);
            EXPECT_FALSE(view_flags & DRAW_F_FOLLOW);
            EXPECT_EQ(select_enabled, 0);
        }
    }
}

TEST_F(DrawMouseTest, PressTimingCountsWholeSeconds) {
    // A press and release in consecutive seconds is still a tap; across two
    // second boundaries it is long, even without timer ticks in between.
    pen(WND_PENDOWN, 10, 10);
    draw_test_now += 1;
    pen(WND_PENUP, 10, 10);
    EXPECT_EQ(select_enabled, 0);
    pen(WND_PENDOWN, 10, 10);
    draw_test_now += 2;
    pen(WND_PENUP, 10, 10);
    EXPECT_EQ(select_enabled, 1);
}

TEST_F(DrawMouseTest, LongPressClearsTheSelectionWhereverReleased) {
    press(40, 40, 2);
    ASSERT_EQ(select_enabled, 1);
    map_pos first = select_pos;
    press(200, 280, 2);
    EXPECT_EQ(select_enabled, 0);
    press(200, 280, 2);
    EXPECT_EQ(select_enabled, 1);
    EXPECT_NE(select_pos.lon, first.lon);
}

TEST_F(DrawMouseTest, TapAtTheCentreOnlyClearsFollow) {
    press(W / 2, H / 2, 0);
    EXPECT_FLOAT_EQ(view_lon, 7.42f);
    EXPECT_FLOAT_EQ(view_lat, 43.73f);
    EXPECT_FALSE(view_flags & DRAW_F_FOLLOW);
}

TEST_F(DrawMouseTest, ReleaseWithoutPressAndOtherButtons) {
    pen(WND_PENUP, 10, 10);
    EXPECT_FLOAT_EQ(view_lon, 7.42f);
    EXPECT_TRUE(view_flags & DRAW_F_FOLLOW);
    // A short tap with another button changes nothing.
    draw_mousebtndown(10, 10, 2);
    draw_mousebtnup(10, 10, 2);
    EXPECT_FLOAT_EQ(view_lon, 7.42f);
    EXPECT_EQ(select_enabled, 0);
}

namespace {
map_pos route_pos = {7.5f, 43.8f};
int route_closest_stub(map_pos *out) {
    *out = route_pos;
    return 1;
}
} // namespace

TEST_F(DrawMouseTest, RouteBoxJumpsToTheRoutesClosestPoint) {
    // Without a route the box is map like any other.
    map_pos tapped = geo(50, H - 16);
    press(50, H - 16, 0);
    EXPECT_FLOAT_EQ(view_lon, tapped.lon);

    draw_hook.route_closest = route_closest_stub;
    view_lon = 7.42f;
    view_lat = 43.73f;
    draw_set_flag(DRAW_F_FOLLOW);
    press(50, H - 16, 0);
    EXPECT_FLOAT_EQ(view_lon, route_pos.lon);
    EXPECT_FLOAT_EQ(view_lat, route_pos.lat);
    EXPECT_FALSE(view_flags & DRAW_F_FOLLOW);

    // x = 100 lies right of the box.
    view_lon = 7.42f;
    view_lat = 43.73f;
    tapped = geo(100, H - 16);
    press(100, H - 16, 0);
    EXPECT_FLOAT_EQ(view_lon, tapped.lon);
    EXPECT_FLOAT_EQ(view_lat, tapped.lat);
    draw_hook.route_closest = nullptr;
}

TEST_F(DrawMouseTest, PenCrossTurnsRedOnceThePressIsLong) {
    const uint32_t white = rgb(color[0][3]), red = rgb(color[1][2]);
    pen(WND_PENMOVE, 100, 100);
    EXPECT_EQ(px(103, 103), white);
    pen(WND_PENDOWN, 100, 100);
    draw_test_now += 1;
    tick();
    EXPECT_EQ(px(103, 103), white) << "one second is not long yet";
    draw_test_now += 1;
    tick();
    EXPECT_EQ(mousebtnpresslongtime, 1);
    EXPECT_EQ(px(103, 103), red);
    pen(WND_PENUP, 100, 100);
    EXPECT_EQ(px(103, 103), white);
}

TEST_F(DrawMouseTest, SelectionMarkAndDistance) {
    press(60, 60, 2);
    ASSERT_EQ(select_enabled, 1);
    pen(WND_PENMOVE, 200, 250);
    const uint32_t plus = rgb(color[9][3]);
    EXPECT_EQ(px(60, 57), plus);
    EXPECT_EQ(px(57, 60), plus);
    EXPECT_GT(count(0, H - 32, 150, H - 20, rgb(color[0][3])), 0) << "Select Distance text";
    press(60, 60, 2);
    EXPECT_EQ(count(50, 50, 70, 70, plus), 0);
    EXPECT_EQ(count(0, H - 32, 150, H - 20, rgb(color[0][3])), 0);
}

TEST_F(DrawMouseTest, FavouritesOnTheScreenAreMarked) {
    fav_add(-1, fav_entry{geo(80, 80), "on"});
    fav_add(-1, fav_entry{geo(W + 2, 200), "off"});
    pen(WND_PENMOVE, 10, 300);
    const uint32_t mark = rgb(color[5][3]);
    EXPECT_GT(count(74, 74, 86, 86, mark), 0);
    EXPECT_EQ(count(W - 10, 190, W - 1, 210, mark), 0) << "just outside the right edge: no mark";
}

TEST_F(DrawMouseTest, DebugOverlayShowsTheWayUnderThePen) {
    draw_set_flag(DRAW_F_DEBUG);
    const uint32_t tick_c = rgb(color[5][2]), way_c = rgb(color[5][3]);
    // No way in the cell: the corner ticks and the two text lines only.
    pen(WND_PENMOVE, 120, 200);
    EXPECT_EQ(mouse_over_way_id, 0);
    EXPECT_EQ(px(3, 3), tick_c);
    EXPECT_EQ(px(W - 4, H - 4), tick_c);
    EXPECT_GT(count_not_bg(80, 40, W - 1, 70), 0);
    EXPECT_EQ(count(0, 0, W - 1, H - 1, way_c), 0);

    add_way(42, 3, 0, {geo(20, 200), geo(220, 200)}, {}, "Main Street");
    draw_redrawmap();
    pen(WND_PENMOVE, 120, 205);
    EXPECT_EQ(mouse_over_way_id, 42);
    EXPECT_GT(count(20, 190, 60, 210, way_c), 0) << "the way drawn over in magenta";
    EXPECT_GT(count_not_bg(120, 205 - 48, W - 1, 205 - 2), 0) << "its fields beside the pen";

    // A nearer way added to the same cell is found by the next frame.
    add_way(43, 3, 0, {geo(20, 206), geo(220, 206)});
    draw();
    EXPECT_EQ(mouse_over_way_id, 43);

    // With debug off the way is still found, but not shown.
    draw_del_flag(DRAW_F_DEBUG);
    pen(WND_PENMOVE, 121, 201);
    EXPECT_EQ(mouse_over_way_id, 42);
    EXPECT_EQ(count(0, 0, W - 1, H - 1, way_c), 0);
}

TEST_F(DrawMouseTest, DebugOverlayFollowsTheNodesToTheirWays) {
    draw_set_flag(DRAW_F_DEBUG);
    // Way 50 runs west to east; its node at point 1 leads to way 51, which runs
    // north from there. Way 52 is not linked and stays in its map colours.
    map_pos joint = geo(120, 200);
    std::vector<map_waynode> nodes(2);
    nodes[0] = {1, joint, 51, 0, 0};
    nodes[1] = {1, joint, 99, 0, 0}; // leads to a way that does not exist
    add_way(50, 3, 0, {geo(20, 200), joint, geo(220, 200)}, nodes);
    add_way(51, 3, 0, {joint, geo(120, 60)});
    add_way(52, 3, 0, {geo(200, 80), geo(200, 20)});
    draw_redrawmap();
    pen(WND_PENMOVE, 60, 201);
    ASSERT_EQ(mouse_over_way_id, 50);
    const uint32_t linked = rgb(color[5][1]);
    EXPECT_GT(count(110, 80, 130, 150, linked), 0) << "the linked way in dark magenta";
    EXPECT_EQ(count(190, 10, 210, 90, linked), 0);
    EXPECT_GT(count(112, 192, 128, 208, rgb(color[1][2])), 0) << "the X on the node's point";
}
