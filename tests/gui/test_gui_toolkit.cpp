// The widget toolkit driven through the window as a user drives it: a test
// window of buttons, an entry and a list is shown, pen and key events go in
// through the headless backend, and what changed is checked (callbacks, the
// entry's text, the list's selection, the frame's pixels, the map view).
#include "gui_fixture.h"

namespace {

std::vector<std::string> pressed; // "id:x,y" of every press callback
std::vector<int> selected_rows;

gui_window tw;

void press_a(int x, int y) {
    pressed.push_back("1:" + std::to_string(x) + "," + std::to_string(y));
}
void press_b(int x, int y) {
    pressed.push_back("2:" + std::to_string(x) + "," + std::to_string(y));
}
void select_row(int nr) {
    selected_rows.push_back(nr);
}

char row0[] = "Alpha", row1[] = "Beta & Co", row2[] = "Gamma", row3[] = "Delta", row4[] = "Epsilon";
char *rows[] = {row0, row1, row2, row3, row4, row0, row1, row2, row3, row4, nullptr}; // 10 rows
char *three_rows[] = {row0, row1, row2, nullptr};

class ToolkitTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        pressed.clear();
        selected_rows.clear();
        tw = gui_window{};
        guiwindow_new(&tw, 200, 200);
        tw.style = GUI_STYLE_LEFT | GUI_STYLE_TOP; // at (0, 0): window and screen coordinates agree
        // Button 0 at (10, 10) 20 x 20; button 1 overlaps its right part.
        tw.buttons[0].head = gui_item{10, 10, 20, 20, 1};
        tw.buttons[0].callback_press = press_a;
        tw.buttons[1].head = gui_item{25, 10, 20, 20, 2};
        tw.buttons[1].callback_press = press_b;
        tw.buttons[2].head = gui_item{60, 10, 20, 20, 3}; // no callback
        tw.entries[0].head = gui_item{10, 40, 150, 20, 1};
        tw.lists[0].head = gui_item{10, 70, 150, 100, 1};
        tw.lists[0].data = rows;
        tw.lists[0].callback_selectitem = select_row;
        open_gui();
        gui_show(&tw); // over the bar
        draw();
    }
    void TearDown() override {
        guiwindow_close(&tw);
        GuiTest::TearDown();
    }
    void press(int x, int y) {
        wnd_headless_pen(WND_PENDOWN, x, y);
        pump();
    }
    void release(int x, int y) {
        wnd_headless_pen(WND_PENUP, x, y);
        pump();
    }
};

TEST_F(ToolkitTest, PressesHitButtonsWithInclusiveEdgesAndTheLowerIndexWins) {
    struct row {
        int x, y;
        const char *want; // "" nothing called
    } cases[] = {
        {10, 10, "1:0,0"  }, // top-left corner
        {30, 30, "1:20,20"}, // bottom-right corner: edges belong to the button
        {31, 20, "2:6,10" }, // past button 0, inside button 1
        {27, 20, "1:17,10"}, // both: the lower index wins
        {9,  20, ""       }, // just left of it
        {70, 20, ""       }, // a button without a press callback
        {50, 20, ""       }, // between buttons
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        pressed.clear();
        mousebtn = 0;
        press(c.x, c.y);
        release(c.x, c.y);
        EXPECT_EQ(pressed.empty() ? "" : pressed[0], c.want);
        EXPECT_LE(pressed.size(), 1u);
        EXPECT_EQ(mousebtn, 0); // inside the window: the map never sees the press
    }
    // Outside the window (and no focus) the map takes the press.
    press(220, 250);
    EXPECT_EQ(mousebtn, 1);
    release(220, 250);
}

TEST_F(ToolkitTest, EntryTypesTextKeysAndEditingKeys) {
    gui_entry &e = tw.entries[0];
    // Keys without a focused item belong to the map: '-' zooms out.
    float s0 = view_scale;
    key('-');
    EXPECT_FLOAT_EQ(view_scale, s0 * 1.5f);
    tap(20, 50);
    ASSERT_EQ(tw.focus, &e.head);
    type("Saint-Michel é=+");
    EXPECT_STREQ(e.text, "Saint-Michel é=+");
    EXPECT_EQ(e.cursor, static_cast<int>(strlen(e.text)));
    EXPECT_FLOAT_EQ(view_scale, s0 * 1.5f); // typed, not zoomed
    // Released keys type their low byte (letters as the key, upper case) ...
    key('A');
    key('-');
    EXPECT_STREQ(e.text, "Saint-Michel é=+A-");
    EXPECT_FLOAT_EQ(view_scale, s0 * 1.5f);
    // ... unless the platform types through text events: then only those count.
    gui_text_events = 1;
    key('B');
    EXPECT_STREQ(e.text, "Saint-Michel é=+A-");
    // Cursor and other function keys type nothing; BackSpace empties the entry.
    key(WND_VK_OTHER + 0x50);
    key(WND_VK_OTHER + 0x3A); // F1
    EXPECT_STREQ(e.text, "Saint-Michel é=+A-");
    key(WND_VK_BACK);
    EXPECT_STREQ(e.text, "");
    EXPECT_EQ(e.cursor, 0);
    // Malformed text (a stray byte, a cut sequence, an overlong form, a surrogate) types nothing of itself.
    type("\xff(\xc3 \xc0\xaf\xed\xa0\x80)\xf0\x9f\x97\xba");
    EXPECT_STREQ(e.text, "( )\xf0\x9f\x97\xba");
    key(WND_VK_BACK);
    // 300 characters leave the first 255; a character of 2 bytes that does not fit is dropped whole.
    type(std::string(300, 'x').c_str());
    EXPECT_EQ(strlen(e.text), 255u);
    key(WND_VK_BACK);
    type((std::string(254, 'y') + "é").c_str());
    EXPECT_EQ(std::string(e.text), std::string(254, 'y'));
    // While the entry has the focus, a press on the map is taken by the GUI.
    press(220, 250);
    EXPECT_EQ(mousebtn, 0);
    release(220, 250);
    // Escape in the entry closes the window; the bar comes back.
    key(WND_VK_ESCAPE);
    EXPECT_EQ(currentwin, &wbutton);
}

TEST_F(ToolkitTest, EntryShowsTheCursorAndTheFocusColour) {
    gui_entry &e = tw.entries[0];
    gui_entry_set(&e, "abc");
    tw.redraw = 1;
    draw();
    // Without the focus the bottom line is grey, with it white.
    EXPECT_EQ(px(80, 60), pal(2));
    tap(80, 55);
    EXPECT_EQ(px(80, 60), pal(3));
    // The cursor mark follows the cursor: "abc|" and "|abc" are different pictures.
    std::vector<uint32_t> at_end, at_start;
    for (int x = 12; x < 60; x++)
        for (int y = 41; y < 58; y++)
            at_end.push_back(px(x, y));
    e.cursor = 0;
    tw.redraw = 1;
    draw();
    for (int x = 12; x < 60; x++)
        for (int y = 41; y < 58; y++)
            at_start.push_back(px(x, y));
    EXPECT_NE(at_end, at_start);
    EXPECT_GT(count_not(12, 41, 60, 58, pal(0)), 0);
}

TEST_F(ToolkitTest, ListSelectsRowsScrollsAtTheCornersAndClampsTop) {
    gui_list &l = tw.lists[0]; // at (10, 70), 150 x 100: 6 of its 10 rows shown
    struct row {
        int rx, ry;
        int selected; // -2: no selection
        int top;      // after the tap and its frame
    } cases[] = {
        {20,  3,   0,  0}, // 3 pixels below the top: row 0
        {20,  21,  1,  0}, // 21 pixels below: row 1
        {145, 97,  -2, 1}, // bottom-right corner: down
        {145, 97,  -2, 2},
        {20,  21,  3,  2}, // rows count from the first one shown
        {145, 3,   -2, 1}, // top-right corner: up
        {145, 50,  3,  1}, // the right edge away from the corners selects
        {150, 100, -2, 2}, // the corner pixel itself belongs to the list
        {151, 50,  -2, 2}, // one pixel right of the list: nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rx) + "," + std::to_string(c.ry));
        selected_rows.clear();
        tap(10 + c.rx, 70 + c.ry);
        if (c.selected == -2) {
            EXPECT_TRUE(selected_rows.empty());
        } else {
            ASSERT_EQ(selected_rows.size(), 1u);
            EXPECT_EQ(selected_rows[0], c.selected);
            EXPECT_EQ(l.selected, c.selected);
        }
        EXPECT_EQ(l.top, c.top);
    }
    EXPECT_EQ(tw.focus, &l.head);
    // Three strings: a row past the last is reported as it is, and whatever
    // the arrows did, the drawing brings top back to 0.
    l.data = three_rows;
    l.top = 5;
    tw.redraw = 1;
    draw();
    EXPECT_EQ(l.top, 0);
    selected_rows.clear();
    tap(30, 70 + 60);
    ASSERT_EQ(selected_rows.size(), 1u);
    EXPECT_EQ(selected_rows[0], 3);
    // The selected row is drawn red, the others white; "&" is drawn, not taken as a mark.
    l.selected = 1;
    tw.redraw = 1;
    draw();
    auto reddish = [](uint32_t p) { return ((p >> 16) & 0xff) > ((p >> 8) & 0xff) + 40; };
    EXPECT_GT(count_if(15, 75 + 16, 140, 75 + 30, reddish), 0);
    EXPECT_EQ(count_if(15, 75, 140, 75 + 14, reddish), 0);
}

TEST_F(ToolkitTest, WindowsArePlacedByTheirStyleBits) {
    struct row {
        int style, x, y;
    } cases[] = {
        {GUI_STYLE_HCENTER | GUI_STYLE_TOP,   20, 0  },
        {GUI_STYLE_LEFT | GUI_STYLE_BOTTOM,   0,  120},
        {GUI_STYLE_RIGHT | GUI_STYLE_VCENTER, 40, 60 },
        {0,                                   7,  9  }, // as stored
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        tw.style = c.style;
        tw.x = 7;
        tw.y = 9;
        draw();
        EXPECT_EQ(tw.x, c.x);
        EXPECT_EQ(tw.y, c.y);
        // The frame shows the window's white outline at its corner.
        EXPECT_EQ(px(c.x, c.y), pal(3));
    }
}

TEST_F(ToolkitTest, WindowsRepaintWhenMarkedOrEverySecondOrSo) {
    tw.labels[0] = gui_label{100, 180, 1, "", gui_color(3)};
    tw.redraw = 1;
    draw();
    EXPECT_EQ(count_not(100, 180, 190, 195, pal(0)), 0);
    snprintf(tw.labels[0].text, sizeof tw.labels[0].text, "%s", "changed");
    later(1); // not yet past the second: the old picture stays
    EXPECT_EQ(count_not(100, 180, 190, 195, pal(0)), 0);
    later(1);
    EXPECT_GT(count_not(100, 180, 190, 195, pal(0)), 0);
    // A clock that went back repaints at once as well.
    tw.labels[0].text[0] = 0;
    gui_test_now -= 100;
    draw();
    EXPECT_EQ(count_not(100, 180, 190, 195, pal(0)), 0);
}

// A callback that keeps the window alive (as a routing run does) while the user goes on tapping.
int nested_calls = 0;
void long_job(int, int) {
    nested_calls++;
    wnd_headless_pen(WND_PENDOWN, 15, 15); // on button 0: taken and ignored
    wnd_headless_pen(WND_PENUP, 15, 15);
    for (int i = 0; i < 5; i++)
        main_wnd_update();
    EXPECT_EQ(pressed.size(), 0u);
    wnd_headless_pen(WND_PENMOVE, 230, 300); // outside the window: clears the guard
    wnd_headless_pen(WND_PENDOWN, 15, 15);   // handled again while this job still runs
    for (int i = 0; i < 5; i++)
        main_wnd_update();
    EXPECT_EQ(pressed.size(), 1u);
}

TEST_F(ToolkitTest, NestedEventsAreIgnoredUntilAPenEventOutsideClearsTheGuard) {
    tw.buttons[2].callback_press = long_job;
    tap(70, 20);
    EXPECT_EQ(nested_calls, 1);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], "1:5,5");
    EXPECT_EQ(event_called, 0);
    nested_calls = 0;
}

TEST_F(ToolkitTest, StackPushesAWindowOnceAndShowsTheBarWhenEmpty) {
    gui_show(&tw); // already on top: not pushed again
    EXPECT_EQ(currentwin, &tw);
    EXPECT_EQ(tw.next, &wbutton);
    EXPECT_EQ(wbutton.next, nullptr);
    gui_close();
    EXPECT_EQ(currentwin, &wbutton); // the pass after the close shows the bar
    // A key with no focused item is not the GUI's.
    gui_evt k{GUI_EVT_KEYUP, 'A', 0, 0, 0};
    EXPECT_EQ(gui_event(k), 0);
    gui_screens_reset();
    EXPECT_EQ(gui_event(k), 0);
}

} // namespace
