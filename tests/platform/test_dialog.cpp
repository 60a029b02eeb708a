// The dialog machinery on its own: a headless window, small templates, and a
// handler that records what it is told, driven by pen presses and keys.
#include "core/hooks.h"
#include "platform/dialog.h"
#include "platform/gfx.h"
#include "platform/window.h"
#include "support/dialog_user.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace dialog_user;

// Drives a modal dialog from inside its own loop: a test queues steps with then(), run() blocks in
// dialog_box, and the idle hook set in SetUp feeds in the steps while the dialog is open. The
// steps post pen and key input, and recorder logs the resulting commands here for count() to
// tally. Input posted by one step shows its effect in the next, so many steps begin by reading
// what the previous one caused. This list and the click handler below are shared by all tests and
// by nested dialogs, so SetUp clears both.
std::vector<std::pair<int, uint32_t>> heard; // (control id, notification)
int (*on_click)(dlg_handle, int) = nullptr;  // a handler's own answer to a click

// Answers 0 to anything but a command and 1 to every command. A command's wparam packs the control
// id in the low 16 bits and the notification in the high 16.
intptr_t recorder(dlg_handle dlg, uint32_t msg, uintptr_t wparam, intptr_t) {
    if (msg != DLG_COMMAND)
        return 0;
    int id = static_cast<int>(wparam & 0xffff);
    uint32_t code = static_cast<uint32_t>(wparam >> 16);
    heard.push_back({id, code});
    // The click is already logged when on_click runs, so the commands of a dialog opened there
    // come after it in the list. A nonzero answer claims the click and skips the closing below.
    if (code == DLG_BN_CLICKED && on_click && on_click(dlg, id))
        return 1;
    // The id becomes the result of the dialog, which is why tests compare run() with DLG_IDOK or
    // DLG_IDCANCEL.
    if (code == DLG_BN_CLICKED && (id == DLG_IDOK || id == DLG_IDCANCEL))
        dlg_end(dlg, id);
    return 1;
}

constexpr uint32_t VK_LEFT = WND_VK_OTHER + 0x50, VK_HOME = WND_VK_OTHER + 0x4A, VK_END = WND_VK_OTHER + 0x4D,
                   VK_DELETE = WND_VK_OTHER + 0x4C, VK_DOWN = WND_VK_OTHER + 0x51, VK_PGDN = WND_VK_OTHER + 0x4E,
                   VK_TAB = WND_VK_OTHER + 0x2B;

// Tests address these controls by id, and the order counts too: Tab goes from 13 to OK and
// Shift+Tab goes back. The button test also relies on the letters after '&', K for the checkbox
// and A for 13.
const dlg_item_template items[] = {
    {DLG_LABEL,         DLG_IDSTATIC, "&Name:", 5,  5,  25, 8,  0           },
    {DLG_EDIT,          10,           "",       30, 4,  60, 12, 0           },
    {DLG_CHECKBOX,      11,           "&Keep",  5,  20, 50, 12, 0           },
    {DLG_LISTBOX,       12,           "",       5,  35, 90, 50, DLG_S_NOTIFY},
    {DLG_PUSHBUTTON,    13,           "&Apply", 5,  90, 40, 14, 0           },
    {DLG_DEFPUSHBUTTON, DLG_IDOK,     "OK",     50, 90, 20, 14, 0           },
    {DLG_PUSHBUTTON,    DLG_IDCANCEL, "Cancel", 72, 90, 25, 14, 0           },
};
const dlg_template tmpl = {"Test", 100, 110, items, static_cast<int>(sizeof items / sizeof items[0])};

class DialogTest : public ::testing::Test {
  protected:
    // The backend and its size are chosen before the window is created. The 400 by 400 size is
    // part of the expectations: the resize test computes the first position from it. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        dlg_reset();
        wnd_reset();
        gfx_reset();
        hooks_set_update(step);
        wnd_select_backend(WND_BACKEND_HEADLESS);
        wnd_headless_size(400, 400);
        ASSERT_EQ(wnd_register_class("DialogTest", plain_proc), 1);
        win = wnd_create_window("DialogTest", "t");
        ASSERT_NE(win, 0);
        script.clear();
        heard.clear();
        on_click = nullptr;
        dlg_idle_hook = next_step;
    }
    void TearDown() override {
        dlg_reset();
        wnd_reset();
        gfx_reset();
        hooks_set_update(nullptr);
    }
    // Steps must be queued before run(), which returns only when the dialog ends, so one of them
    // has to close it. They may capture a test's locals by reference because those outlive the
    // run() call.
    void then(std::function<void()> f) { script.push_back(std::move(f)); }
    intptr_t run() { return dialog_box(&tmpl, win, recorder, 0); }
    int count(int id, uint32_t code) {
        int n = 0;
        for (auto &h : heard)
            n += h.first == id && h.second == code;
        return n;
    }
    wnd_handle win = 0;
};

TEST_F(DialogTest, EditTakesTypingMovesItsCaretAndKeepsTextLongerThanTheField) {
    std::vector<std::string> seen;
    then([] {
        click(10);
        wnd_headless_text("abc");
    });
    then([] {
        // The caret stands after "abc", at 3; two moves left put it at 1, so the X gives "aXbc".
        wnd_headless_key(VK_LEFT, 0);
        wnd_headless_key(VK_LEFT, 0);
        wnd_headless_text("X");
    });
    then([&] {
        seen.push_back(text_of(10));
        wnd_headless_key(VK_HOME, 0);
        wnd_headless_key(VK_DELETE, 0);
    });
    then([&] {
        seen.push_back(text_of(10));
        wnd_headless_key(VK_END, 0);
        wnd_headless_key(WND_VK_BACK, 0);
    });
    then([&] {
        seen.push_back(text_of(10));
        wnd_headless_text("\xc3\xa9\xf0\x9f\x98\x80");
    }); // é and an emoji
    then([&] {
        seen.push_back(text_of(10));
        wnd_headless_key(WND_VK_BACK, 0);
    }); // the emoji goes whole
    // 300 characters, in three runs (the queue holds 256 messages).
    then([&] {
        seen.push_back(text_of(10));
        wnd_headless_text(std::string(100, 'p').c_str());
    });
    then([] { wnd_headless_text(std::string(100, 'p').c_str()); });
    then([] { wnd_headless_text(std::string(100, 'p').c_str()); });
    then([&] {
        seen.push_back(std::to_string(text_of(10).size()));
        // Room for 15 bytes and the terminator: "Xb" and the two-byte é take 4, which leaves 11 of
        // the 300 p's.
        char small[16];
        GetDlgItemText_wa(dlg_top(), 10, small, sizeof small); // cut to the destination
        seen.push_back(small);
        wnd_headless_key(WND_VK_RETURN, 0); // the default button
    });
    EXPECT_EQ(run(), DLG_IDOK);
    std::vector<std::string> want = {
        "aXbc", "Xbc", "Xb", "Xb\xc3\xa9\xf0\x9f\x98\x80", "Xb\xc3\xa9", "304", "Xb\xc3\xa9ppppppppppp"};
    EXPECT_EQ(seen, want);
    // One report per character typed or deleted, none for caret moves: "abc", X, Delete,
    // BackSpace, é and the emoji, BackSpace again, then the long runs, 309 in all.
    EXPECT_EQ(count(10, DLG_EN_CHANGE), 3 + 1 + 1 + 1 + 2 + 1 + 300);
}

TEST_F(DialogTest, APressInAnEditPutsTheCaretAtTheNearestCharacter) {
    std::vector<std::string> seen;
    then([] {
        SetDlgItemText_wa(dlg_top(), 10, "abcdef");
        gfx_rect r = rect_of(10);
        press_at(r.left + 3, (r.top + r.bottom) / 2); // before the first character
        wnd_headless_text("X");
    });
    then([&] {
        seen.push_back(text_of(10));
        gfx_rect r = rect_of(10);
        press_at(r.right - 3, (r.top + r.bottom) / 2); // past the last one
        wnd_headless_text("Y");
    });
    then([&] {
        seen.push_back(text_of(10));
        gfx_rect r = rect_of(10);
        // Just past the middle of the second character ("a"): the caret goes after it.
        int w1 = gfx_text_width("X"), w2 = gfx_text_width("Xa");
        // The text is taken to start 3 pixels inside the field. Halfway between the widths of "X"
        // and "Xa" is the middle of the "a", and one pixel more tips the caret to its right side,
        // so Z lands between "a" and "b".
        press_at(r.left + 3 + (w1 + w2) / 2 + 1, (r.top + r.bottom) / 2);
        wnd_headless_text("Z");
    });
    // Ctrl+BackSpace takes back a path component at a time.
    then([&] {
        seen.push_back(text_of(10));
        SetDlgItemText_wa(dlg_top(), 10, "/home/user/maps/");
        // The trailing slash does not count as a component of its own: "maps/" goes as a whole and
        // leaves "/home/user/", and the next press leaves "/home/".
        wnd_headless_key(WND_VK_BACK, WND_MOD_CTRL);
    });
    then([&] {
        seen.push_back(text_of(10));
        wnd_headless_key(WND_VK_BACK, WND_MOD_CTRL);
    });
    then([&] {
        seen.push_back(text_of(10));
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    run();
    EXPECT_EQ(seen, (std::vector<std::string>{"Xabcdef", "XabcdefY", "XaZbcdefY", "/home/user/", "/home/"}));
}

TEST_F(DialogTest, AResizedWindowPlacesTheDialogAnew) {
    gfx_rect before{}, after{};
    then([&] {
        dlg_rect(dlg_top(), &before);
        wnd_headless_resize(600, 500);
    });
    then([&] {
        dlg_rect(dlg_top(), &after);
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    run();
    // The size is taken from the first rectangle only, so the checks on the second also expect the
    // resize to leave the dialog's size alone.
    int w = before.right - before.left, h = before.bottom - before.top;
    EXPECT_EQ(before.left, (400 - w) / 2);
    EXPECT_EQ(after.left, (600 - w) / 2);
    // Vertical centring leaves out the status bar's height; horizontal centring uses the full
    // width.
    EXPECT_EQ(after.top, (500 - GFX_STATUSBAR_H - h) / 2);
}

TEST_F(DialogTest, SetTextIsCutToTheControlLimitAndReportsTheChange) {
    intptr_t len = -1;
    then([&] {
        std::string big(2000, 'z');
        SetDlgItemText_wa(dlg_top(), 10, big.c_str());
        // Read in the same step, because setting the text takes effect at once, unlike posted
        // keys.
        len = dlg_send_item(dlg_top(), 10, DLG_WM_GETTEXTLENGTH, 0, 0);
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    EXPECT_EQ(run(), DLG_IDCANCEL);
    EXPECT_EQ(len, DLG_TEXTLEN - 1);
    // Replacing the whole text is one change, however many characters it holds.
    EXPECT_EQ(count(10, DLG_EN_CHANGE), 1);
}

TEST_F(DialogTest, ListSelectsByKeysScrollsAndReportsDoubleClicks) {
    std::vector<int> sel;
    then([] {
        uint16_t row[8];
        for (int i = 0; i < 50; i++) {
            // Rows are zero-terminated 16-bit strings, distinct for all 50: row 0 is "A0", row 27
            // "B1" and row 49 "X1".
            row[0] = static_cast<uint16_t>('A' + i % 26);
            row[1] = static_cast<uint16_t>('0' + i / 26);
            row[2] = 0;
            dlg_send_item(dlg_top(), 12, DLG_LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(row));
        }
        gfx_rect r = rect_of(12);
        press_at(r.left + 10, r.top + 5); // the first row
    });
    auto cur = [] { return static_cast<int>(dlg_send_item(dlg_top(), 12, DLG_LB_GETCURSEL, 0, 0)); };
    then([&] {
        sel.push_back(cur());
        wnd_headless_key(VK_END, 0);
    });
    then([&] {
        sel.push_back(cur());
        wnd_headless_key(VK_HOME, 0);
        wnd_headless_key(VK_DOWN, 0);
    });
    then([&] {
        sel.push_back(cur());
        wnd_headless_key(VK_PGDN, 0);
    });
    then([&] {
        sel.push_back(cur());
        // Home brings the list back to its top after the page down, so five arrow presses leave
        // row 5 as the top row.
        wnd_headless_key(VK_HOME, 0);
        // Five presses on the scroll bar's down arrow, then a press on the top row.
        gfx_rect r = rect_of(12);
        for (int i = 0; i < 5; i++)
            press_at(r.right - 5, r.bottom - 5);
        press_at(r.left + 10, r.top + 5);
    });
    then([&] {
        sel.push_back(cur());
        // Drops the selection changes reported so far, so the counts at the end cover just the
        // three presses on row 7.
        heard.clear();
        gfx_rect row;
        // A failed ASSERT leaves only this lambda; the next step still runs and closes the dialog.
        ASSERT_TRUE(dlg_list_row_rect(dlg_top(), 12, 7, &row));
        press_at(row.left + 5, row.top + 3);
        press_at(row.left + 5, row.top + 3); // a double click
        press_at(row.left + 5, row.top + 3); // a third press starts a new pair
    });
    then([&] {
        sel.push_back(cur());
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    EXPECT_EQ(run(), DLG_IDCANCEL);
    // The page step depends on the row height, so it is measured from the result. The expected
    // list reuses it and would accept any step, which leaves the check below to prove that Page
    // Down really moved.
    int vis = sel[3] - sel[2];
    EXPECT_GT(vis, 2);
    std::vector<int> want = {0, 49, 1, 1 + vis, 5, 7};
    EXPECT_EQ(sel, want);
    EXPECT_EQ(count(12, DLG_LBN_DBLCLK), 1);
    // The selection moves from 5 to 7 on the first press; pressing the selected row again reports
    // no change.
    EXPECT_EQ(count(12, DLG_LBN_SELCHANGE), 1);
}

TEST_F(DialogTest, ButtonsAnswerPenAndKeysAsADialogManagerDoes) {
    std::vector<int> focus;
    int checked = -1;
    then([] { click(11); }); // a click is reported; the box does not tick itself
    then([&] {
        checked = dlg_is_checked(dlg_top(), 11);
        wnd_headless_key('K', 0);
    }); // mnemonic, focus not in an edit
    then([] {
        gfx_rect r = rect_of(13);
        // Pressing down is enough to move the focus to 13, which the next step records, even
        // though no click follows.
        wnd_headless_pen(WND_PENDOWN, r.left + 2, r.top + 2);
        wnd_headless_pen(WND_PENMOVE, r.right + 30, r.top + 2); // released outside: no click
        wnd_headless_pen(WND_PENUP, r.right + 30, r.top + 2);
    });
    then([&] {
        focus.push_back(dlg_focus(dlg_top()));
        wnd_headless_key(VK_TAB, 0);
    });
    then([&] {
        focus.push_back(dlg_focus(dlg_top()));
        wnd_headless_key(VK_TAB, WND_MOD_SHIFT);
        wnd_headless_key(' ', 0); // Space presses the focused button
    });
    then([&] {
        focus.push_back(dlg_focus(dlg_top()));
        wnd_headless_key(WND_VK_RETURN, 0);
    }); // Return on a button presses it
    then([] {
        press_at(1, 1); // outside the dialog: nothing
        click(10);
        wnd_headless_key('A', WND_MOD_ALT); // the '&' letter works from the edit with Alt
        // Puts the focus back in the edit, so that the Return in the next step reaches OK instead
        // of pressing 13 again.
        click(10);
    });
    then([] { wnd_headless_key(WND_VK_RETURN, 0); }); // from the edit: OK
    EXPECT_EQ(run(), DLG_IDOK);
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(focus, (std::vector<int>{13, DLG_IDOK, 13}));
    // The pen click and the K key, one each.
    EXPECT_EQ(count(11, DLG_BN_CLICKED), 2);
    EXPECT_EQ(count(13, DLG_BN_CLICKED), 3); // Space, Return, Alt+A; not the release outside
    EXPECT_EQ(count(DLG_IDOK, DLG_BN_CLICKED), 1);
}

TEST_F(DialogTest, NestedDialogTakesTheInputAndTheOwnerWaits) {
    // Static so that the lambda can set it without a capture; a capturing lambda would not convert
    // to the plain function pointer on_click.
    static int inner_result = 0;
    on_click = [](dlg_handle d, int id) {
        // The inner dialog shares recorder, so its OK click comes here too; answering 0 lets
        // recorder close it with DLG_IDOK.
        if (id != 13)
            return 0;
        static const dlg_item_template in_items[] = {
            {DLG_DEFPUSHBUTTON, DLG_IDOK, "OK", 5, 5, 30, 14, 0}
        };
        static const dlg_template inner = {"Inner", 40, 24, in_items, 1};
        // Blocks inside the outer dialog's click handler. The remaining steps are then fed by the
        // inner loop until Return ends it, and the outer dialog carries on afterwards.
        inner_result = static_cast<int>(dialog_box(&inner, wnd_main(), recorder, 0));
        return 1;
    };
    int depth_inside = 0;
    then([] { click(13); });
    then([&] {
        // Handles count the nesting: 2 while the inner dialog is open, 0 once both have closed.
        depth_inside = dlg_top();
        wnd_headless_key(WND_VK_RETURN, 0);
    });
    then([] { wnd_headless_key(WND_VK_ESCAPE, 0); });
    EXPECT_EQ(run(), DLG_IDCANCEL);
    EXPECT_EQ(depth_inside, 2);
    EXPECT_EQ(inner_result, DLG_IDOK);
    EXPECT_EQ(dlg_top(), 0);
    // Without a window there is no dialog.
    wnd_destroy_window(win);
    EXPECT_EQ(dialog_box(&tmpl, win, recorder, 0), -1);
}

} // namespace
