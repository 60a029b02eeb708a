// The dialogs as a user meets them: the program runs on the headless
// backend, a command opens a dialog, and a script of pen presses and keys
// (one step each time the dialog waits for input) works its controls; then
// the settings and files are checked.
#include "app/app_bind.h"
#include "app/app_config.h"
#include "app/app_main.h"
#include "app/dialogs.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw.h"
#include "draw/draw_gps.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "gps/pty_receiver.h"
#include "gui/gui_screens.h"
#include "map/map_loadsave.h"
#include "platform/dialog.h"
#include "platform/file_dialog.h"
#include "platform/gfx.h"
#include "platform/menubar.h"
#include "platform/resources.h"
#include "platform/window.h"
#include "routing/routing.h"
#include "search/search.h"
#include "support/dialog_user.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace dialog_user;

// Presses a list row once (select) or twice (double click).
void press_row(int id, const std::string &text, int times) {
    // Row texts are looked up in the topmost dialog, so a step that has just opened a second
    // dialog must end before the next one calls this.
    int n = static_cast<int>(dlg_send_item(dlg_top(), id, DLG_LB_GETCOUNT, 0, 0));
    for (int row = 0; row < n; row++) {
        char t[DLG_ROWLEN * 3];
        SendMessage_GetText_wa(dlg_top(), id, DLG_LB_GETTEXT, static_cast<uintptr_t>(row), t, sizeof t);
        if (text == t) {
            gfx_rect r;
            // A failed assertion here leaves this helper but not the calling step, so the rest of
            // that step still runs.
            ASSERT_TRUE(dlg_list_row_rect(dlg_top(), id, row, &r));
            // The presses fall on the middle of the row. Two of them at the same spot with nothing
            // between them are taken as a double click.
            for (int k = 0; k < times; k++)
                press_at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            return;
        }
    }
    // A text that matches no row is reported as a failure; otherwise the step would press nothing
    // and the fault would only show up later as a wrong setting.
    ADD_FAILURE() << "no row '" << text << "' in list " << id;
}

// Copies the texts in list order. Tests keep the copy, because the list itself is gone once the
// dialog has closed.
std::vector<std::string> rows_of(int id) {
    std::vector<std::string> out;
    int n = static_cast<int>(dlg_send_item(dlg_top(), id, DLG_LB_GETCOUNT, 0, 0));
    for (int row = 0; row < n; row++) {
        char t[DLG_ROWLEN * 3];
        SendMessage_GetText_wa(dlg_top(), id, DLG_LB_GETTEXT, static_cast<uintptr_t>(row), t, sizeof t);
        out.push_back(t);
    }
    return out;
}

// Empties the focused edit field from the keyboard.
void clear_field(int id) {
    // The click gives the field the focus but may put the caret in the middle of the text. End
    // moves it behind the last character, so that Backspace reaches everything.
    click(id);
    wnd_headless_key(WND_VK_OTHER + 0x4D, 0); // End
    // The keys only wait in the queue while a step runs, so the text keeps its length during this
    // loop. Typing the new text belongs in a later step or behind these keys. The two extra
    // Backspaces meet an empty field and change nothing.
    for (size_t i = 0; i < text_of(id).size() + 2; i++)
        wnd_headless_key(WND_VK_BACK, 0);
}

// Runs each test in a scratch directory of its own. A test calls open(), queues its steps with
// then() and starts a dialog. Each time that dialog waits for input the idle hook runs one step,
// and the input queued by that step is handled before the next step begins. This is why a result
// is read in the step after the click that causes it.
class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = scratch_make("dlg");
        ASSERT_FALSE(dir.empty());
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        // A file dialog without a start directory opens where the last one ended, so this memory
        // must not carry over from an earlier test, whose scratch directory has been removed.
        file_dialog_reset();
        gfx_reset();
        draw_reset();
        draw_view_reset();
        gps_reset();
        gps_device_reset();
        drawgps_reset();
        config_reset();
        map_loadsave_reset();
        ml_reset();
        // Settings, map data and logs all go below the scratch directory. This has to be in place
        // before open() loads the settings.
        config_set_override((dir + "/c").c_str(), (dir + "/d").c_str(), (dir + "/l").c_str());
        // The script and its counter live outside the fixture and outlast a test.
        script.clear();
        steps_run = 0;
    }
    void TearDown() override {
        // Steps left over hold references to local variables of the test body, which has already
        // returned. None of them may run while the rest is torn down.
        script.clear();
        routing_reset();
        gps_stop();
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        draw_reset();
        gfx_reset();
        map_loadsave_reset();
        config_reset();
        // The directory goes last, after the GPS and the map store, which work with files in it,
        // have been stopped and reset.
        scratch_remove(dir);
        unsetenv("XDG_RUNTIME_DIR");
    }
    // Starts the program up to its message loop without entering it. The size is set after the
    // backend is chosen and before the window is made. A failed assertion only leaves open(), so
    // the test body would still go on.
    void open(int w = 480, int h = 666) {
        config_init();
        config_load();
        map_init();
        wnd_select_backend(WND_BACKEND_HEADLESS);
        wnd_headless_size(w, h);
        ASSERT_EQ(InitApplication(), 1);
        ASSERT_EQ(InitInstance(1), 1);
        // Without this hook the script would never run, and each dialog would end as cancelled at
        // its first wait for input.
        dlg_idle_hook = next_step;
    }
    // Steps run in the order they were queued. They may capture local variables by reference,
    // because they run inside the command() call further down in the same test.
    void then(std::function<void()> f) { script.push_back(std::move(f)); }
    // Returns only after the dialog has ended, so its steps must be queued before the call and the
    // lines after it see the final settings.
    void command(uint16_t id) { DoMenuActions(hMainWnd, id); }
    std::string dir;
};

// --- dialog 200

TEST_F(Dialogs, ComSettingsTextsFollowTheRadiosTheSimulationBoxAndTheFile) {
    open();
    gps_set_device("serial:com1,38400");
    fs::create_directories(dir + "/l");
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before a dialog lists it.
    std::ofstream(dir + "/l/drive.nmea") << "$GPGGA,1*00\n";
    std::vector<std::string> seen;
    // The radio buttons for the rate are numbered from 205 by rate index: 207 is index 2, which is
    // 4800. From "serial:com1,38400" these two clicks therefore lead to "serial:com2,4800".
    then([] { click(IDC_COM2); });
    then([] { click(207); }); // 4800
    then([&] {
        seen.push_back(text_of(IDC_DEVICE));
        click(IDC_SIMULATION);
    });
    then([&] {
        seen.push_back(text_of(IDC_DEVICE));
        click(IDC_FILE);
    });
    // The file dialog opens over dialog 200, in the log directory.
    then([&] {
        // From here the file dialog is the topmost one, so the row press and the OK below go to
        // it. The next step finds dialog 200 on top again.
        seen.push_back(dlg_caption(dlg_top()));
        press_row(FILEDLG_FILES, "drive.nmea", 1);
        click(DLG_IDOK);
    });
    then([&] {
        seen.push_back(text_of(IDC_DEVICE));
        click(IDC_SIMULATION);
    });
    then([&] {
        seen.push_back(text_of(IDC_DEVICE));
        click(DLG_IDOK);
    });
    command(CMD_GPS_SETTING);
    std::string file = dir + "/l/drive.nmea";
    // One entry for each look at the field: port and rate chosen, simulation ticked with no file
    // yet, the caption of the file dialog, the file chosen, and simulation unticked, which takes
    // out "sim," and leaves the path.
    std::vector<std::string> want = {"serial:com2,4800", "file:sim,", "NMEA File", "file:sim," + file, "file:" + file};
    EXPECT_EQ(seen, want);
    EXPECT_STREQ(gps_get_device(), ("file:" + file).c_str());
    EXPECT_EQ(dlg_top(), 0);
}

TEST_F(Dialogs, ComSettingsStartShowsTheDeviceAndUncheckingSimulationKeepsThePath) {
    open();
    gps_set_device("file:sim,/x/y.nmea");
    gpsflags = 0;
    // -1 is neither ticked nor unticked, so a step that never ran fails the checks below instead
    // of passing by chance.
    int ticked_sim = -1, ticked_log = -1, com1 = -1, baud = -1;
    std::string after;
    then([&] {
        ticked_sim = dlg_is_checked(dlg_top(), IDC_SIMULATION);
        ticked_log = dlg_is_checked(dlg_top(), IDC_CREATELOG);
        com1 = dlg_is_checked(dlg_top(), IDC_COM1);
        // The radio to look at is worked out from the current rate index, so this holds for
        // whatever rate is set. Port and rate stay ticked even though the device is a file.
        baud = dlg_is_checked(dlg_top(), 205 + gps_serial_baudrate);
        wnd_headless_key('S', WND_MOD_ALT); // the '&' letter of "&Simmulation"
    });
    then([&] {
        after = text_of(IDC_DEVICE);
        wnd_headless_key(WND_VK_RETURN, 0);
    });
    command(CMD_GPS_SETTING);
    EXPECT_EQ(ticked_sim, 1);
    EXPECT_EQ(ticked_log, 0);
    EXPECT_EQ(com1, 1);
    EXPECT_EQ(baud, 1);
    EXPECT_EQ(after, "file:/x/y.nmea");
    EXPECT_STREQ(gps_get_device(), "file:/x/y.nmea");
}

TEST_F(Dialogs, ComSettingsCancelPutsBackTheLogFlagPortAndRate) {
    open();
    gps_set_device("serial:com1,38400");
    gpsflags = 1;
    int flag_inside = -1;
    then([] { click(IDC_COM2); });
    // Button 209 is rate index 4, next to index 5 for 38400, so both the port and the rate differ
    // from the start when Escape comes.
    then([] { click(209); });
    then([] { wnd_headless_key('C', WND_MOD_ALT); }); // "&Create Logfile"
    then([&] {
        flag_inside = gpsflags & 1;
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    command(CMD_GPS_SETTING);
    EXPECT_EQ(flag_inside, 0);  // cleared at once...
    EXPECT_EQ(gpsflags & 1, 1); // ...and put back by Cancel
    // Port 0 is com1 and rate index 5 is 38400, the values of the device set at the start.
    EXPECT_EQ(gps_serial_comport, 0);
    EXPECT_EQ(gps_serial_baudrate, 5);
    EXPECT_STREQ(gps_get_device(), "serial:com1,38400");
}

// An empty field names no device, so OK leaves the old one. The log box acts on gpsflags as soon
// as it is clicked, and OK, unlike Cancel, does not put the flag back.
TEST_F(Dialogs, ComSettingsOkWithAnEmptyFieldKeepsTheDeviceButTheLogChoice) {
    open();
    gps_set_device("serial:com1,38400");
    gpsflags = 1;
    then([] { clear_field(IDC_DEVICE); });
    then([] { click(IDC_CREATELOG); });
    then([] { click(DLG_IDOK); });
    command(CMD_GPS_SETTING);
    EXPECT_STREQ(gps_get_device(), "serial:com1,38400");
    EXPECT_EQ(gpsflags & 1, 0);
}

TEST_F(Dialogs, ComSettingsRefusesGarbageAndReportsADeviceThatFails) {
    open();
    gps_set_device("serial:com1,38400");
    then([] { clear_field(IDC_DEVICE); });
    // Typed in a step of its own, after the Backspaces queued by clear_field have been handled.
    then([] { wnd_headless_text("gps:over-there"); });
    then([] { click(DLG_IDOK); });
    command(CMD_GPS_SETTING);
    EXPECT_STREQ(gps_get_device(), "serial:com1,38400");
    EXPECT_NE(std::string(statusline_text).find("Not a GPS device"), std::string::npos) << statusline_text;
    // The status box shows only during long jobs: the strip below the map carries the text.
    main_wnd_update();
    gfx_rect key{};
    ASSERT_TRUE(menubar_key_rect(&key));
    // Counts pixels in the 200 columns right of the menu key. The comparison is on the whole RGB
    // number, so in effect a pixel counts as dark when its red part is below 0x80. The text needs
    // more than 20 of them, so a few stray pixels are not enough.
    int dark = 0;
    for (int x = key.right; x < key.right + 200; x++)
        for (int y = key.top; y < key.bottom; y++)
            dark += wnd_getpixel(x, y) < 0x808080u;
    EXPECT_GT(dark, 20);

    // A failed GPS is tried again with the new device, which fails too: the failed state, no hang.
    gps_set_device(("serial:" + dir + "/no-tty-either,4800").c_str());
    gps_start();
    ASSERT_EQ(gpsstatus, -1);
    // A second path that does not exist, different from the first, so that OK sees a change of
    // device and the check on gps_get_device can tell the two apart.
    std::string missing = "serial:" + dir + "/no-such-tty,4800";
    then([] { clear_field(IDC_DEVICE); });
    then([&] { wnd_headless_text(missing.c_str()); });
    then([] { wnd_headless_key(WND_VK_RETURN, 0); });
    command(CMD_GPS_SETTING);
    EXPECT_STREQ(gps_get_device(), missing.c_str());
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_NE(std::string(statusline_text).find("cannot be opened"), std::string::npos) << statusline_text;
}

TEST_F(Dialogs, ComSettingsOkWithTheRunningDeviceKeepsTheTrack) {
    open();
    std::string log = std::string(TORVANEL_TEST_DATA) + "/nmea/bu353s4.log";
    gps_set_device(("file:sim," + log).c_str());
    gps_start();
    ASSERT_EQ(gpsstatus, 1);
    // Stops at three track points or after 200 rounds, so a log that gives no position fails the
    // assertions below instead of hanging the test.
    for (int i = 0; i < 200 && (!gpsroute || gpsroute->pos_cnt < 3); i++)
        gps_loop();
    ASSERT_NE(gpsroute, nullptr);
    int points = gpsroute->pos_cnt;
    ASSERT_GT(points, 0);
    then([] { click(DLG_IDOK); });
    command(CMD_GPS_SETTING);
    EXPECT_EQ(gpsstatus, 1);
    EXPECT_GE(gpsroute->pos_cnt, points); // not restarted: the track kept (ticks may add to it)
    // Another device restarts the GPS, as a change of device does.
    then([] { click(IDC_SIMULATION); });
    then([] { click(DLG_IDOK); });
    command(CMD_GPS_SETTING);
    EXPECT_STREQ(gps_get_device(), ("file:" + log).c_str());
    EXPECT_EQ(gpsstatus, 1);
    // The restart begins a new track. No tick has run since the dialog closed, so the count is
    // still exactly zero.
    EXPECT_EQ(gpsroute->pos_cnt, 0);
}

TEST_F(Dialogs, ComSettingsLayoutFromDialogUnitsAndDrawnOverTheFrame) {
    open();
    int bx = 0, by = 0;
    gfx_rect ok{}, dlg{};
    uint32_t caption_px = 0;
    // Positions and the caption pixel are taken while the dialog is open. The pixel lies 3 px in
    // from the corner, past the 1 px frame and inside the caption.
    then([&] {
        dlg_base_units(dlg_top(), &bx, &by);
        dlg_item_rect(dlg_top(), DLG_IDOK, &ok);
        dlg_rect(dlg_top(), &dlg);
        caption_px = wnd_getpixel(dlg.left + 3, dlg.top + 3);
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    command(CMD_GPS_SETTING);
    // DejaVu Sans at 11 px: 52 letters advance 359 px (average 7), lines are 14 px.
    EXPECT_EQ(bx, 7);
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height.
    EXPECT_EQ(by, 14);
    // OK at 5, 140, 50 x 14 units: x 5 * 7 / 4 and 55 * 7 / 4, y 140 * 14 / 8 and 154 * 14 / 8, rounded.
    EXPECT_EQ(ok.left - (dlg.left + 1), 9);
    // The edges are rounded, not the width: 96 - 9 gives 87 px, while 50 units rounded by
    // themselves would give 88. The 1 taken off is the frame on the left.
    EXPECT_EQ(ok.right - (dlg.left + 1), 96);
    // 140 units wide: 140 * 7 / 4 = 245, and 1 px of frame on each side.
    EXPECT_EQ(dlg.right - dlg.left, 245 + 2);
    EXPECT_EQ(ok.bottom - ok.top, 270 - 245);
    EXPECT_EQ(caption_px, 0x0a246au);
    // Closed: the next frame shows the map again where the caption was.
    main_wnd_update();
    EXPECT_NE(wnd_getpixel(dlg.left + 3, dlg.top + 3), 0x0a246au);
}

// At a base width of 7 the dialog is 247 px wide, too much for 240. At 6 it takes 140 * 6 / 4 + 2
// = 212 px. The lower limit of 320 leaves 26 px of the window's height free below the dialog.
TEST_F(Dialogs, ComSettingsShrinksToFitASmallScreen) {
    open(240, 346);
    int bx = 0, by = 0;
    gfx_rect dlg{};
    then([&] {
        dlg_base_units(dlg_top(), &bx, &by);
        dlg_rect(dlg_top(), &dlg);
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    command(CMD_GPS_SETTING);
    EXPECT_EQ(bx, 6);
    EXPECT_LE(dlg.right, 240);
    EXPECT_LE(dlg.bottom, 320);
}

TEST_F(Dialogs, DetectFillsTheFieldWithTheReceiverFoundOrSaysThereIsNone) {
    open();
    gps_set_device("serial:com1,38400");
    // A null pattern ends the list and a null host leaves out gpsd, so the result does not depend
    // on what is connected to the machine running the test.
    dialogs_detect_config.patterns[0] = nullptr; // nothing to find
    dialogs_detect_config.gpsd_host = nullptr;
    std::string none_status, field, found_status;
    int radio_9600 = -1, com1 = -1;
    then([] { click(IDC_DETECT); });
    // This is the last step of the first round. The script is then empty and the dialog ends as
    // cancelled, with the device unchanged for the second round.
    then([&] { none_status = statusline_text; });
    command(CMD_GPS_SETTING);
    EXPECT_EQ(none_status, "No GPS receiver found.");

    pty_receiver rx;
    std::string link = dir + "/ttyACM0";
    ASSERT_TRUE(rx.start(B9600, link));
    std::string pattern = dir + "/ttyACM*";
    // Only the pointer is stored, so the string must live until the command has returned.
    dialogs_detect_config.patterns[0] = pattern.c_str();
    dialogs_detect_config.patterns[1] = nullptr; // not the machine's own ports
    dialogs_detect_config.listen_ms = 300;
    then([] { click(IDC_DETECT); });
    then([&] {
        field = text_of(IDC_DEVICE);
        found_status = statusline_text;
        // 208 is rate index 3, 9600, the speed at which the receiver was started.
        radio_9600 = dlg_is_checked(dlg_top(), 208);
        com1 = dlg_is_checked(dlg_top(), IDC_COM1);
        click(DLG_IDOK);
    });
    command(CMD_GPS_SETTING);
    rx.stop();
    std::string want = "serial:" + link + ",9600";
    EXPECT_EQ(field, want);
    EXPECT_EQ(found_status, "GPS receiver found: " + want);
    EXPECT_EQ(radio_9600, 1);
    EXPECT_EQ(com1, 0); // neither com port
    EXPECT_STREQ(gps_get_device(), want.c_str());
}

TEST_F(Dialogs, DetectKeepsTheWindowAliveAndCancelEndsTheSearch) {
    open();
    gps_set_device("serial:com1,38400");
    pty_receiver rx;
    std::string link = dir + "/ttyUSB3";
    ASSERT_TRUE(rx.start(B300, link)); // a rate no probe tries: garbage at every rate
    std::string pattern = dir + "/ttyUSB*";
    dialogs_detect_config.patterns[0] = pattern.c_str();
    dialogs_detect_config.patterns[1] = nullptr;
    dialogs_detect_config.gpsd_host = nullptr;
    dialogs_detect_config.listen_ms = 2000;
    // Static, because the lambda below captures nothing and can still reach it. It is set to zero
    // separately, as a static keeps its value when the test is repeated in one process.
    static int rates_tried;
    rates_tried = 0;
    dialogs_detect_config.progress = [](const char *, int) { rates_tried++; };
    // Escape waits in the queue behind the press: the window takes it while the first rate is listened to.
    then([] {
        // Both inputs belong to one step: the next step would not run until the search had ended,
        // too late to cancel it.
        click(IDC_DETECT);
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    command(CMD_GPS_SETTING);
    rx.stop();
    // One call means that the search ended during the first rate and did not go on to the next
    // one.
    EXPECT_EQ(rates_tried, 1);
    EXPECT_STREQ(gps_get_device(), "serial:com1,38400");
    EXPECT_EQ(dlg_top(), 0);
}

// --- dialog 260

TEST_F(Dialogs, ChooserNormalisesPathsAsItsTableSays) {
    // A ".." removes the component before it only if a '/' stands in front of that component:
    // "rel/../x/" loses just the "..". The slashes on both sides stay, which gives "/a//", and are
    // folded when the next name is added: "/a//x/" becomes "/a/x/". A backslash does not count as
    // a separator.
    struct row {
        const char *q, *want;
    } cases[] = {
        {"/a/b/c/",       "/a/b/c/"},
        {"/a/b/../",      "/a//"   },
        {"/a//x/",        "/a/x/"  },
        {"/a//../",       "//"     },
        {"//../",         "/"      },
        {"\\a\\b/../",    "\\a\\b/"},
        {"rel/../x/",     "rel/x/" },
        {"/a/b/c/../../", "/a/b//" }, // one component per double click
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.q);
        char out[SELECT_DIR_LEN];
        select_dir_normalize(c.q, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    // Input longer than the buffer is cut to 127 characters and still terminated.
    std::string longq(300, 'x');
    char out[SELECT_DIR_LEN];
    select_dir_normalize(longq.c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 127u);
}

TEST_F(Dialogs, ChooserWalksARealTreeWithDoubleClicks) {
    open();
    std::string t = dir + "/t";
    fs::create_directories(t + "/a/b/c");
    fs::create_directories(t + "/a/x");
    fs::create_directories(t + "/a/b/.hidden");
    std::ofstream(t + "/a/b/plain.txt") << "x";
    std::vector<std::string> paths;
    std::vector<std::string> rows;
    // Goes down into c, back to b by typing the path, up with ".." and down into x. The path after
    // ".." ends in two slashes, and the next double click makes them one again.
    then([&] {
        rows = rows_of(IDC_DIRLIST);
        press_row(IDC_DIRLIST, "c", 2);
    });
    then([&] {
        paths.push_back(text_of(IDC_PATH));
        clear_field(IDC_PATH);
    });
    then([&] { wnd_headless_text((t + "/a/b/").c_str()); });
    then([&] { press_row(IDC_DIRLIST, "..", 2); });
    then([&] {
        paths.push_back(text_of(IDC_PATH));
        press_row(IDC_DIRLIST, "x", 2);
    });
    then([&] {
        paths.push_back(text_of(IDC_PATH));
        click(DLG_IDOK);
    });
    // The dialog is called directly here, so the chosen path comes back as its result and no
    // setting changes.
    const char *r = select_dir_dialog("MapData", (t + "/a/b").c_str());
    std::vector<std::string> want_rows = {"..", "c"};
    EXPECT_EQ(rows, want_rows); // no dot entry, no plain file
    std::vector<std::string> want = {t + "/a/b/c/", t + "/a//", t + "/a/x/"};
    EXPECT_EQ(paths, want);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), t + "/a/x/");
}

TEST_F(Dialogs, ChooserOnAnUnreadableOrMissingDirectoryListsOnlyTheParent) {
    open();
    std::string locked = dir + "/locked";
    fs::create_directories(locked + "/inner");
    // With all permission bits gone the directory can be neither listed nor entered, except by
    // root, for whom the check on its rows is left out.
    chmod(locked.c_str(), 0);
    bool can_lock = geteuid() != 0; // root reads every directory
    std::vector<std::string> rows_locked, rows_missing;
    then([&] {
        rows_locked = rows_of(IDC_DIRLIST);
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    EXPECT_EQ(select_dir_dialog("x", locked.c_str()), nullptr); // cancelled
    then([&] {
        rows_missing = rows_of(IDC_DIRLIST);
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    select_dir_dialog("x", (dir + "/gone").c_str());
    std::vector<std::string> parent_only = {".."};
    if (can_lock) {
        EXPECT_EQ(rows_locked, parent_only);
    }
    // A directory that does not exist still offers "..", so the user can get out of it.
    EXPECT_EQ(rows_missing, parent_only);
    // The permissions are put back so that TearDown can remove the directory inside.
    chmod(locked.c_str(), 0755);
}

TEST_F(Dialogs, MapAndLogPathCommandsTakeAChosenDirectoryAndRefuseBadOnes) {
    open();
    std::string maps = dir + "/maps";
    fs::create_directories(maps);
    // These must be copies: the commands below change the buffers they are taken from.
    std::string old_data = datapath, old_log = logpath;
    then([] { clear_field(IDC_PATH); });
    then([&] { wnd_headless_text(maps.c_str()); }); // no '/' at the end
    then([] { click(DLG_IDOK); });
    // The name index of the old directory is closed with the switch.
    char index[MAP_SEARCH_PATHLEN];
    // The name of the index depends on the data directory, so it is asked for before the command
    // switches to the new one.
    map_search_get_filename(index, sizeof index);
    fs::create_directories(old_data);
    FILE *f = fopen(index, "wb");
    ASSERT_TRUE(f);
    // A record is two texts, each ended by a zero byte, and a line with the numbers. fputs does
    // not write the zero, so fputc adds it.
    fputs("Vaduz", f);
    fputc(0, f);
    fputs("town", f);
    fputc(0, f);
    fputs("1 9.5 47.1\n", f);
    fclose(f);
    map_search_open();
    // A descriptor above zero is an open index, and zero stands for none. Without this check the
    // zero expected after the command would prove nothing.
    ASSERT_GT(map_search_fd, 0);
    command(CMD_MAP_PATH);
    // The path was typed without a '/' at its end and gets one, because file names are appended to
    // datapath directly.
    EXPECT_EQ(std::string(datapath), maps + "/");
    EXPECT_EQ(map_search_fd, 0);

    // A directory that is not there (or went while the dialog was open).
    then([] { clear_field(IDC_PATH); });
    then([&] { wnd_headless_text((dir + "/vanished/").c_str()); });
    then([] { click(DLG_IDOK); });
    command(CMD_LOG_PATH);
    EXPECT_EQ(std::string(logpath), old_log);
    EXPECT_NE(std::string(statusline_text).find("not changed"), std::string::npos) << statusline_text;

    // Longer than the field.
    then([] { clear_field(IDC_PATH); });
    // 142 characters with both slashes. Such a path is refused as a whole; a shortened one could
    // name another directory.
    then([&] { wnd_headless_text(("/" + std::string(140, 'p') + "/").c_str()); });
    then([] { click(DLG_IDOK); });
    command(CMD_LOG_PATH);
    EXPECT_EQ(std::string(logpath), old_log);
    EXPECT_NE(std::string(statusline_text).find("too long"), std::string::npos) << statusline_text;

    // Cancel changes nothing.
    then([] { wnd_headless_key(WND_VK_ESCAPE, 0); });
    command(CMD_MAP_PATH);
    EXPECT_EQ(std::string(datapath), maps + "/");
}

// --- the file dialogs

TEST_F(Dialogs, OpenDialogFiltersListsAndDemandsAnExistingFile) {
    open();
    std::string t = dir + "/files";
    fs::create_directories(t + "/sub");
    for (const char *n : {"b.nmea", "A.nmea", "notes.txt", ".hidden.nmea"})
        std::ofstream(t + "/" + n) << "x";
    std::vector<std::string> dirs, files, all_files;
    std::string msg;
    then([&] {
        dirs = rows_of(FILEDLG_DIRS);
        files = rows_of(FILEDLG_FILES);
        // A click on the type button moves on to the next filter, here from *.nmea to *.*.
        click(FILEDLG_TYPE);
    });
    then([&] {
        all_files = rows_of(FILEDLG_FILES);
        click(FILEDLG_NAME);
        wnd_headless_text("missing.nmea");
    });
    then([] { click(DLG_IDOK); });
    then([&] {
        // The OK on a missing name left the dialog open with this message. The double click that
        // follows both picks the file and accepts it.
        msg = text_of(FILEDLG_MESSAGE);
        press_row(FILEDLG_FILES, "b.nmea", 2);
    });
    // The filter is a row of label and pattern pairs, each text ended by a zero byte. The zero
    // that the compiler adds to the literal gives the empty text that closes the row. The 0 after
    // it asks for an existing file and a 1 for a file to save.
    const char *r = dialog_getfilename("GPS-Logfile", "NMEA-File\0*.nmea\0All\0*.*\0", 0, t.c_str());
    EXPECT_EQ(dirs, (std::vector<std::string>{"..", "sub"}));
    EXPECT_EQ(files, (std::vector<std::string>{"A.nmea", "b.nmea"}));
    // The dot file stays out even under the filter for all files.
    EXPECT_EQ(all_files, (std::vector<std::string>{"A.nmea", "b.nmea", "notes.txt"}));
    EXPECT_EQ(msg, "There is no such file.");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), t + "/b.nmea");

    // The next one starts where the last one ended; Cancel gives nothing.
    std::string start;
    then([&] {
        start = text_of(FILEDLG_FOLDER);
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    // No directory is passed, so the dialog takes the one remembered from the call before.
    EXPECT_EQ(dialog_getfilename("x", "All\0*.*\0", 0), nullptr);
    EXPECT_EQ(start, t + "/");
}

TEST_F(Dialogs, SaveDialogAddsTheExtensionAndAsksBeforeReplacing) {
    open();
    std::string t = dir + "/out";
    fs::create_directories(t);
    std::ofstream(t + "/old.gpx") << "keep";
    std::string msg;
    then([] {
        click(FILEDLG_NAME);
        wnd_headless_text("track");
    });
    then([] { wnd_headless_key(WND_VK_RETURN, 0); });
    const char *r = dialog_getfilename("GPX-Export", "GPX-File\0*.gpx\0All\0*.*\0", 1, t.c_str());
    ASSERT_NE(r, nullptr);
    // The name was typed without an extension and takes the one of the current filter, *.gpx.
    EXPECT_EQ(std::string(r), t + "/track.gpx");

    then([] { press_row(FILEDLG_FILES, "old.gpx", 1); });
    then([] { click(DLG_IDOK); });
    then([&] {
        // The first OK only brought up the question, and the second one is the answer. The dialog
        // hands back a path and writes nothing itself.
        msg = text_of(FILEDLG_MESSAGE);
        click(DLG_IDOK);
    });
    r = dialog_getfilename("GPX-Export", "GPX-File\0*.gpx\0All\0*.*\0", 1, t.c_str());
    EXPECT_EQ(msg, "The file exists: OK again replaces it.");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), t + "/old.gpx");
}

TEST_F(Dialogs, LoadLogExportGpxAndSaveRouteCommands) {
    open();
    std::string l = std::string(logpath);
    fs::copy_file(std::string(TORVANEL_TEST_DATA) + "/nmea/bu353s4.log", l + "drive.nmea");
    // Before any GPS start there is no track: the status line says so and no file is made.
    then([] {
        click(FILEDLG_NAME);
        wnd_headless_text("early");
    });
    then([] { click(DLG_IDOK); });
    command(CMD_GPS_EXPORTGPX);
    EXPECT_NE(std::string(statusline_text).find("no track"), std::string::npos) << statusline_text;
    EXPECT_FALSE(fs::exists(l + "early.gpx"));

    // A replay runs with its window open when the log is loaded.
    gps_set_device(("file:" + l + "drive.nmea").c_str());
    // The replay has to be running, with its window up, so that loading the log has something to
    // end.
    gps_start();
    gpswin_show();
    float lon0 = view_lon;
    then([] { press_row(FILEDLG_FILES, "drive.nmea", 2); });
    command(CMD_GPS_LOADLOG);
    EXPECT_NE(std::string(statusline_text).find("Log loaded"), std::string::npos) << statusline_text;
    EXPECT_NE(view_lon, lon0);
    ASSERT_NE(gpsroute, nullptr);
    ASSERT_GT(gpsroute->pos_cnt, 0);
    // A loaded log is a track to look at, not a replay: the replay's window
    // goes with the replay at the next step of the loop, and no "P" is left.
    app_event_step();
    EXPECT_FALSE(gui_on_stack(&gpswin));
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_CLOSED);

    then([] {
        click(FILEDLG_NAME);
        wnd_headless_text("drive");
    });
    then([] { click(DLG_IDOK); });
    command(CMD_GPS_EXPORTGPX);
    // Holds the whole exported file, not just its start; the failed export below is compared with
    // it.
    std::string head = read_file(l + "drive.gpx");
    EXPECT_NE(head.find("<trkpt"), std::string::npos);

    // A file that cannot be written (not for root, who writes anything): the
    // status line says so and the old file stays.
    if (geteuid() != 0) {
        chmod((l + "drive.gpx").c_str(), 0444);
        // The name exists, so two OKs are needed: one for the choice and one to confirm replacing
        // it.
        then([] { press_row(FILEDLG_FILES, "drive.gpx", 1); });
        then([] { click(DLG_IDOK); });
        then([] { click(DLG_IDOK); }); // yes, replace it
        command(CMD_GPS_EXPORTGPX);
        EXPECT_NE(std::string(statusline_text).find("cannot be written"), std::string::npos) << statusline_text;
        std::string kept = read_file(l + "drive.gpx");
        EXPECT_EQ(kept, head);
        chmod((l + "drive.gpx").c_str(), 0644);
    }

    // Without a route the dialog is shown and no file is written.
    then([] {
        click(FILEDLG_NAME);
        wnd_headless_text("route");
    });
    then([] { click(DLG_IDOK); });
    command(CMD_ROUTE_SAVE);
    EXPECT_FALSE(fs::exists(l + "route.txt"));
    EXPECT_EQ(std::string(statusline_text), "There is no route to save.");
}

TEST_F(Dialogs, SaveRouteWritesTheChainAsText) {
    open();
    routing_reset();
    // A route of two ways, as a routing run leaves it (the ways are not in the map: no names).
    route = route_alloc(nullptr, 16, 16);
    ASSERT_NE(route, nullptr);
    route->dest = map_pos{11.5f, 48.25f};
    // The line break in the name must come out as a space, since the output has one record on each
    // line.
    snprintf(route->dest_name, sizeof route->dest_name, "%s", "Main\nStreet");
    route->state = ROUTE_ONWAY;
    // This memory comes without constructed entries, so both are assigned in full before cnt says
    // that there are two.
    route->chain.list = static_cast<rtchainway *>(ml_malloc(2 * sizeof(rtchainway)));
    route->chain.list[0] = rtchainway{
        1001, 0, 0, 4, map_pos{11.5f, 48.0f},
            0.5f
    };
    route->chain.list[1] = rtchainway{
        1002, 3, 7, 2, map_pos{11.5f, 48.125f},
            1.25f
    };
    route->chain.cnt = 2;
    route->chain.max = 2;
    // The sum of the two ways, 0.5 + 1.25 km.
    route->chain.len = 1.75f;
    std::string l = logpath;
    then([] {
        click(FILEDLG_NAME);
        wnd_headless_text("route");
    });
    then([] { click(DLG_IDOK); });
    command(CMD_ROUTE_SAVE);
    std::string text = read_file(l + "route.txt");
    // A map_pos holds longitude first, but the file gives latitude first. The numbers are
    // fractions that a float holds exactly, so the printed digits can be compared as text. The
    // lines of the ways end in a space because the name after it is empty.
    std::string want = std::string("# torvanel route: the ways to drive in order\n") +
                       "destination 48.250000 11.500000 Main Street\n" + "state " + route_state_name(ROUTE_ONWAY) +
                       "\n" + "length_km 1.750\nways 2\n" + "# index id sid first_point last_point lat lon km name\n" +
                       "0 1001 0 0 4 48.000000 11.500000 0.500 \n" + "1 1002 3 7 2 48.125000 11.500000 1.250 \n";
    EXPECT_EQ(text, want);
    EXPECT_NE(std::string(statusline_text).find("Route written"), std::string::npos) << statusline_text;
    routing_reset();
}

TEST_F(Dialogs, ADialogWithNoInputLeftEndsCancelledAndTheWindowClosingEndsItToo) {
    open();
    gps_set_device("serial:com1,38400");
    then([] { click(IDC_COM2); });
    command(CMD_GPS_SETTING); // the script runs out: cancelled
    EXPECT_STREQ(gps_get_device(), "serial:com1,38400");
    EXPECT_EQ(dlg_top(), 0);
    // Commands to the window are dropped while a dialog is open.
    int depth_seen = -1;
    // A command key pressed while the dialog is open. If it were carried out, a second dialog
    // would lie on top and the next step would see 2 instead of 1.
    then([] { wnd_headless_key('G', WND_MOD_CTRL); });
    then([&] {
        depth_seen = dlg_top();
        wnd_headless_close();
    });
    command(CMD_GPS_SETTING);
    EXPECT_EQ(depth_seen, 1);
    EXPECT_EQ(dlg_top(), 0);
    // The close request ends the dialog but is still pending for the window, so the message loop
    // returns at once instead of waiting.
    EXPECT_EQ(wnd_main(), 0);
}

// --- the menu key

TEST_F(Dialogs, MenuKeyOpensTheCommandsAndTheChosenOneRuns) {
    open();
    main_wnd_update(); // the first paint
    gfx_rect key{};
    ASSERT_TRUE(menubar_key_rect(&key));
    EXPECT_EQ(key.bottom, 666);
    EXPECT_EQ(wnd_getpixel(key.left + 5, key.top + 5), 0xd4d0c8u); // drawn over the white strip
    EXPECT_EQ(wnd_getpixel(key.right + 5, key.top + 5), 0xffffffu);
    std::string menu_caption, chooser_caption;
    int buttons = 0;
    then([&] {
        menu_caption = dlg_caption(dlg_top());
        // dlg_item_rect gives 1 for a control that exists, so the sum over these twelve ids
        // reaches 12 only if none is missing.
        for (uint16_t c : {111, 112, 121, 122, 123, 131, 132, 133, 134, 135, 136, 140}) {
            gfx_rect r;
            buttons += dlg_item_rect(dlg_top(), c, &r);
        }
        // The choice closes the menu and then runs the command, so the step after this one already
        // belongs to the directory chooser.
        click(CMD_LOG_PATH);
    });
    then([&] {
        chooser_caption = dlg_caption(dlg_top());
        wnd_headless_key(WND_VK_ESCAPE, 0);
    });
    // The press only goes into the queue. The menu opens inside main_wnd_update, which handles it,
    // and the script runs from there.
    press_at((key.left + key.right) / 2, (key.top + key.bottom) / 2);
    // Limited to 20 rounds, so a menu that does not open fails the checks below instead of looping
    // for ever.
    for (int i = 0; i < 20 && !script.empty(); i++)
        main_wnd_update();
    for (int i = 0; i < 5; i++)
        main_wnd_update();
    EXPECT_EQ(menu_caption, "Menu");
    EXPECT_EQ(buttons, 12); // every command of the menu
    EXPECT_EQ(chooser_caption, "Select Dir: LOG Path");
    EXPECT_TRUE(script.empty());
    // A press on the map beside the key is the map's.
    press_at(key.right + 20, key.top - 40);
    main_wnd_update();
    EXPECT_EQ(dlg_top(), 0);
}

} // namespace
