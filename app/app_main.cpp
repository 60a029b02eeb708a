// The spine of the program: start-up, the message loop, the dispatch of the
// main window's events and the commands. Everything runs on one thread;
// long jobs keep the window alive through main_wnd_update, so any handler may
// run while another is still on the stack. The timer tick guards itself with
// timer_active; the drawing pass has its own guard (dont_draw), and the GUI
// keeps its own nesting guard behind gui_event_hook.
#include "app/app_main.h"

#include "platform/speech.h"

#include "app/app_bind.h"
#include "app/app_config.h"
#include "app/app_routing.h"
#include "app/dialogs.h"
#include "core/config.h"
#include "core/hooks.h"
#include "core/system.h"
#include "draw/draw.h"
#include "draw/draw_gps.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "gui/gui.h"
#include "gui/gui_screens.h"
#include "map/map_loadsave.h"
#include "map/map_webload.h"
#include "platform/dialog.h"
#include "platform/gfx.h"
#include "platform/instance.h"
#include "platform/menubar.h"
#include "platform/shell.h"
#include "platform/window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

wnd_handle hMainWnd = 0;
int timer_cyclicloop = -1;
int timer_active = 0;
int (*gui_event_hook)(gui_evt ev) = nullptr;
void (*route_stop_hook)() = nullptr;

namespace {

// The margin around the box of a map refresh with a selection point, km.
constexpr float APP_REFRESH_MARGIN_KM = 100.0f;
// One wake's reading of the GPS device: at most this many gps_loop calls and
// this many milliseconds.
constexpr int APP_GPS_DRAIN_MAX = 512;
constexpr auto APP_GPS_DRAIN_TIME = std::chrono::milliseconds(10);
// The shortest time between two reads of a receiver or gpsd that keeps sending.
constexpr auto APP_GPS_GAP = std::chrono::milliseconds(40);

// The commands on the keyboard (the menu has no bar of its own). Ctrl with a
// letter runs a menu command; the plus and minus keys zoom.
constexpr wnd_accel accelerators[] = {
    {'Q',                 WND_MOD_CTRL, CMD_EXIT            },
    {'T',                 WND_MOD_CTRL, CMD_SELECTDIR       },
    {'P',                 WND_MOD_CTRL, CMD_MAP_PATH        },
    {'R',                 WND_MOD_CTRL, CMD_MAP_REFRESH     },
    {'I',                 WND_MOD_CTRL, CMD_MAP_REFRESHINDEX},
    {'G',                 WND_MOD_CTRL, CMD_GPS_SETTING     },
    {'S',                 WND_MOD_CTRL, CMD_GPS_START       },
    {'E',                 WND_MOD_CTRL, CMD_GPS_STOP        },
    {'O',                 WND_MOD_CTRL, CMD_GPS_LOADLOG     },
    {'X',                 WND_MOD_CTRL, CMD_GPS_EXPORTGPX   },
    {'W',                 WND_MOD_CTRL, CMD_ROUTE_SAVE      },
    {'D',                 WND_MOD_CTRL, CMD_ROUTE_DEST      },
    {'L',                 WND_MOD_CTRL, CMD_LOG_PATH        },
    {'K',                 WND_MOD_CTRL, CMD_SPEECH          },
    {'U',                 WND_MOD_CTRL, CMD_UI_SCALE        },
    {'N',                 WND_MOD_CTRL, CMD_PALETTE         },
 // The plain plus, equals and minus keys zoom only as released keys that
  // no GUI window took (see WND_KEYUP), so that they can be typed.
  // With Ctrl, so that the plain keys stay free for typing in the GUI.
    {' ',                 WND_MOD_CTRL, CMD_REPLAY_PAUSE    },
    {WND_VK_OTHER + 0x50, WND_MOD_CTRL, CMD_REPLAY_BACK     }, // left arrow (USB usage id)
    {WND_VK_OTHER + 0x4F, WND_MOD_CTRL, CMD_REPLAY_FORWARD  }, // right arrow
};

// Pause, play and jumps of a running file replay; nothing for other devices.
void replay_command(uint16_t cmd) {
    if (gps_isrunning() != 1 || gpslasttype != GPS_DEVICE_FILE)
        return;
    int step = gps_file_get_size() / 20;
    switch (cmd) {
    case CMD_REPLAY_PAUSE:
        gps_file_set_state(gps_file_get_state() == GPS_FILE_PAUSED ? GPS_FILE_PLAYING : GPS_FILE_PAUSED);
        break;
    case CMD_REPLAY_BACK:
        gps_file_set_pos(gps_file_get_pos() - step);
        break;
    case CMD_REPLAY_FORWARD:
        gps_file_set_pos(gps_file_get_pos() + step);
        break;
    default:
        break;
    }
}

int gui_take(gui_evt ev) {
    return gui_event_hook ? gui_event_hook(ev) : 0;
}

void route_stop() {
    if (route_stop_hook)
        route_stop_hook();
}

// 1 while the scale in force is the command line's, not the configuration's.
int ui_scale_override = 0;

// Ctrl+U: 1, 2, 3, the screen's choice (kept as 0), then 1 again. The
// window keeps its map area in frame pixels where the screen has room; a
// scale at which the button bar no longer fits the frame is passed over.
void app_next_ui_scale() {
    // A run with --ui-scale goes on from the scale it shows.
    if (ui_scale_override)
        app_ui_scale = wnd_ui_scale();
    ui_scale_override = 0;
    for (int tries = 0; tries < 4; tries++) {
        app_ui_scale = app_ui_scale >= 3 ? 0 : app_ui_scale + 1;
        wnd_set_ui_scale(app_ui_scale);
        gfx_rect r;
        wnd_get_client_rect(hMainWnd, &r);
        if (r.right >= GUI_BAR_W)
            break;
    }
    char msg[64];
    snprintf(msg, sizeof msg, app_ui_scale ? "UI scale %d" : "UI scale %d (chosen by the screen)", wnd_ui_scale());
    main_wnd_status(msg, -1);
}

void gui_quit() {
    app_quit();
}
void run_pen_command(int id) {
    DoMenuActions(hMainWnd, static_cast<uint16_t>(id));
}

// The window's commands (the ones of the keyboard table), for the pen.
constexpr gui_command pen_commands[] = {
    {"GPS Start",   CMD_GPS_START       },
    {"GPS Stop",    CMD_GPS_STOP        },
    {"GPS Setting", CMD_GPS_SETTING     },
    {"Load Log",    CMD_GPS_LOADLOG     },
    {"Export GPX",  CMD_GPS_EXPORTGPX   },
    {"Save Route",  CMD_ROUTE_SAVE      },
    {"Map Path",    CMD_MAP_PATH        },
    {"Log Path",    CMD_LOG_PATH        },
    {"Refresh",     CMD_MAP_REFRESH     },
    {"Map Index",   CMD_MAP_REFRESHINDEX},
    {"SelectDir",   CMD_SELECTDIR       },
    {"UI Scale",    CMD_UI_SCALE        },
    {"Speech",      CMD_SPEECH          },
    {"Look",        CMD_PALETTE         },
    {"Route Mode",  CMD_ROUTE_MODE      },
    {"Exit",        CMD_EXIT            },
};
void gui_gps_config() {
    DoMenuActions(hMainWnd, CMD_GPS_SETTING);
}
void gui_map_config() {
    DoMenuActions(hMainWnd, CMD_MAP_PATH);
}

// A save the map store could not make, or map data that is read-only, goes
// to the status line here, once the drawing pass that met it has ended.
void show_map_store_message() {
    char msg[256];
    if (!dont_draw && map_ls_take_message(msg, sizeof msg))
        main_wnd_status(msg, -1);
}

// The tick work of the spine itself: the GPS when its device has something
// (bytes on its descriptor, a replayed line whose time has come, a lost
// receiver's next try), the pen-hold detection while a press on the map is
// pending, and a map store message still to be shown. Otherwise the window
// sleeps until input or the GPS device's descriptor wakes it.
// A receiver or gpsd that sends without pause is read at most every
// APP_GPS_GAP: each read takes everything that came, and the frame is
// drawn once for it. A fix then waits at most that long to be shown.
std::chrono::steady_clock::time_point gps_read_at;
int gps_hold_ms() {
    if (gps_device_fd() < 0)
        return 0;
    auto left = gps_read_at + APP_GPS_GAP - std::chrono::steady_clock::now();
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    return ms > 0 ? static_cast<int>(ms) + 1 : 0;
}
int spine_due_ms() {
    if (mousebtn || map_ls_message_pending())
        return 0;
    if (gps_isrunning() == 0)
        return -1;
    int due = gps_device_due_ms();
    int hold = due == 0 ? gps_hold_ms() : 0;
    return hold > 0 ? hold : due;
}
// The device's descriptor wakes the window, except while bytes already wait
// on it during the hold: then the hold's end does.
int spine_wake_fd() {
    if (gps_hold_ms() > 0 && gps_device_due_ms() == 0)
        return -1;
    return gps_device_fd();
}
const tick_source spine_ticks = {spine_due_ms, nullptr, spine_wake_fd};

// Spoken guidance: a finished speech program is reaped and the next text
// started every 50 ms while any is queued or speaking.
int speech_due_ms() {
    return speech_busy() ? 50 : -1;
}
const tick_source speech_ticks = {speech_due_ms, speech_poll};

// 1 while the input buffer holds a whole line that gps_loop has not taken yet.
int gps_line_held() {
    for (int i = 0; i < gpsdatalen && i < GPS_INBUFSIZE; i++)
        if (gpsdata[i] == '\n' || gpsdata[i] == '\r')
            return 1;
    return 0;
}

// Everything the device has waiting is parsed, and the newest fix shown once:
// a replay hands over every line whose time has come, a receiver or gpsd all
// bytes that arrived. A replay without pacing gives one fix per tick. A
// flooding device stops the round after APP_GPS_DRAIN_TIME, so that input
// still comes between rounds; its descriptor stays readable and the next
// round follows at the timer's pace.
void gps_drain() {
    gps_position fix;
    bool have_fix = false;
    gps_position *last = nullptr;
    const bool one_fix = gpslasttype == GPS_DEVICE_FILE && gps_file_sim;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < APP_GPS_DRAIN_MAX; round++) {
        // A call may end on an empty line (the '\n' of a CR LF) with more to come.
        gps_position *pos = gps_loop();
        if (pos) {
            last = pos;
            if (pos->valid) {
                fix = *pos;
                have_fix = true;
            }
        }
        if (one_fix || gps_isrunning() != 1 || std::chrono::steady_clock::now() - start >= APP_GPS_DRAIN_TIME)
            break;
        if (!gps_line_held() && gps_device_due_ms() != 0)
            break;
    }
    if (!last)
        return;
    if (have_fix && !last->valid) {
        // The lines after the fix (satellites, fix status) did not end it:
        // the position record keeps saying it holds one.
        memcpy(fix.sat, last->sat, sizeof fix.sat);
        last->valid = 1;
        drawgps_set_pos(&fix);
        return;
    }
    drawgps_set_pos(last);
}

void timer_tick() {
    if (timer_active)
        return;
    timer_active = 1;
    show_map_store_message();
    draw_mouseloop();
    // A failed GPS (-1) is polled too: it tries a lost receiver again.
    if (gps_isrunning() != 0) {
        int before = gps_isrunning();
        gps_read_at = std::chrono::steady_clock::now();
        gps_drain();
        // Lost or back: the frame shows it at once.
        if (gps_isrunning() != before)
            draw();
        main_wnd_update();
    }
    // The other modules' tick work (a screen that repaints itself, speech, ...).
    hooks_tick_run();
    timer_active = 0;
}

// What the frame shows of the program's state besides the map and the pen:
// the GPS, the replay, the view's switches, the routing run, a long job, the
// status line, the GPS failure text and the open dialog. A change that came
// without input (a replay at its end, a routing run's new chain, a finished
// download) is seen here after the event that made it, and asks for one
// frame.
uint32_t mix(uint32_t h, uint32_t v) {
    return (h ^ v) * 16777619u;
}
uint32_t mix_text(uint32_t h, const char *s) {
    for (; *s; s++)
        h = mix(h, static_cast<unsigned char>(*s));
    return h;
}
uint32_t shown_state() {
    uint32_t h = 2166136261u;
    h = mix(h, static_cast<uint32_t>(gps_isrunning()));
    h = mix(h, static_cast<uint32_t>(gps_file_get_state()));
    h = mix(h, static_cast<uint32_t>(view_flags));
    h = mix(h, static_cast<uint32_t>(app_status));
    h = mix(h, static_cast<uint32_t>(statusline_progress));
    h = mix(h, app_routing_state());
    h = mix(h, static_cast<uint32_t>(dlg_top()));
    h = mix_text(h, statusline_text);
    return mix_text(h, gps_failtext);
}
uint32_t shown_before = 0;

void watch_state() {
    // A replay that is gone (stopped, or a log loaded over it) takes its
    // window with it: a "P" without a file would offer nothing to play.
    if (currentwin == &gpswin && gps_file_get_state() == GPS_FILE_CLOSED)
        gui_close();
    uint32_t now = shown_state();
    if (now != shown_before && hMainWnd) {
        // The windows show some of it too (the GPS button's colour, "P").
        gui_invalidate();
        wnd_invalidate(hMainWnd);
    }
    shown_before = now;
}

void paint() {
    draw_wm_paint = 1;
    draw();
    // A frame that could not be drawn at all (no pass began) must not leave
    // the paint request standing, or the loop would deliver it again at once.
    // A request refused by a pass in progress stays for a later pass.
    if (draw_wm_paint && !dont_draw) {
        draw_wm_paint = 0;
        wnd_default_proc(hMainWnd, WND_PAINT, 0, 0);
    }
    show_map_store_message();
}

gui_evt pen_event(int type, uint32_t lparam, int button) {
    return gui_evt{type, 0, wnd_pen_x(lparam), wnd_pen_y(lparam), button};
}

} // namespace

// --- start and reset

void app_main_reset() {
    dlg_reset();
    dialogs_reset();
    wnd_reset();
    shell_reset();
    instance_release();
    hMainWnd = 0;
    timer_cyclicloop = -1;
    timer_active = 0;
    shown_before = 0;
    ui_scale_override = 0;
    gui_event_hook = nullptr;
    route_stop_hook = nullptr;
    hooks_tick_reset();
    // A run of WinMain bound the GUI: its windows and hooks go with the window.
    gui_screens_reset();
    gui_hook = {};
    hooks_set_update(nullptr);
}

void app_gui_bind() {
    map_web_cancel_hint = 1;
    gui_event_hook = gui_event;
    gui_hook.quit = gui_quit;
    gui_hook.gps_config = gui_gps_config;
    gui_hook.map_config = gui_map_config;
    gui_hook.route_start = app_route_to;
    gui_hook.route_stop = app_route_halt;
    gui_hook.commands = pen_commands;
    gui_hook.command_cnt = static_cast<int>(sizeof pen_commands / sizeof pen_commands[0]);
    gui_hook.command = run_pen_command;
    gui_text_events = wnd_text_events();
}

// --- lifecycle

// A directory refused as too long: without a built-in one the window cannot
// start (one line on stderr); one the configuration named is left out and
// the status line says so, the built-in directory serving instead.
namespace {
bool app_dirs_usable() {
    const char *problem = config_dir_problem();
    if (!problem[0])
        return true;
    if (!datapath[0] || !configpath[0] || !logpath[0]) {
        fprintf(stderr, "torvanel: %s\n", problem);
        return false;
    }
    status_report(problem, -1);
    return true;
}
} // namespace

int WinMain(const app_start *start) {
    config_init();
    config_load();
    if (!app_dirs_usable())
        return 2;
    if (!dir_exist(datapath))
        config_mkdirs(datapath);
    map_init();
    app_bind(APP_BIND_SPINE | APP_BIND_ROUTING);
    wnd_select_backend(start ? start->backend : WND_BACKEND_SDL);
    shell_set_fullscreen(start ? start->fullscreen : 0);
    ui_scale_override = start && start->ui_scale > 0;
    wnd_set_ui_scale(ui_scale_override ? start->ui_scale : app_ui_scale);
    app_bind(APP_BIND_GUI);
    if (!InitApplication()) {
        instance_release();
        return 0;
    }
    if (!InitInstance(1)) {
        instance_release();
        wnd_reset();
        return 1;
    }
    if (start && start->start_gps)
        gps_start();
    return app_run();
}

int app_run() {
    wnd_msg m = {0, 0, 0, 0};
    int r;
    while ((r = wnd_get_message(&m)) == 1) {
        wnd_dispatch_message(&m);
        watch_state();
    }
    int code = r == 0 ? static_cast<int>(m.wparam) : 0;
    d_printf("%s:%d message loop ended (%d), %ld timer ticks", "app_main", __LINE__, code, wnd_tick_count());
    config_save();
    route_stop();
    instance_release();
    wnd_reset();
    hMainWnd = 0;
    return code;
}

void app_quit() {
    wince_taskbar(hMainWnd, 1);
    route_stop();
    map_save_all();
    config_save();
    instance_release();
    exit(0);
}

int InitApplication() {
    int l = -1;
    if ((instance_find(APP_CLASS) && instance_raise_other(APP_CLASS)) ||
        // Lost a race with another start: that one is the instance now.
        ((l = instance_listen(APP_CLASS)) == 0 && instance_raise_other(APP_CLASS))) {
        d_printf("%s:%d another instance runs: brought it forward", "app_main", __LINE__);
        fprintf(stderr, "torvanel is already running; its window was raised\n");
        return 0;
    }
    if (l < 0)
        d_printf("%s:%d single-instance socket not available, going on without", "app_main", __LINE__);
    return wnd_register_class(APP_CLASS, WndProcedure);
}

int InitInstance(int show) {
    wnd_set_accelerators(accelerators, static_cast<int>(sizeof accelerators / sizeof accelerators[0]));
    hMainWnd = wnd_create_window(APP_CLASS, APP_TITLE);
    if (!hMainWnd)
        return 0;
    // The commands on the pen: the menu key in the strip below the map, and
    // beside it the status line, which the map shows only during long jobs.
    menubar_enable(1);
    menubar_text_source = [] { return static_cast<const char *>(statusline_text); };
    // A tap on the progress line of a running download cancels it.
    menubar_text_tap = [] {
        if (!map_web_running())
            return 0;
        map_web_cancel_request();
        return 1;
    };
    wnd_update_window(hMainWnd);
    return 1;
}

// --- event dispatch

int app_keycode(uint32_t vk) {
    switch (vk) {
    case WND_VK_ESCAPE:
        return GUI_KEY_ESCAPE;
    case WND_VK_BACK:
        return GUI_KEY_BACKSPACE;
    case WND_VK_RETURN:
        return GUI_KEY_RETURN;
    default:
        break;
    }
    // Other control codes have no meaning for the GUI.
    if (vk < 32 || vk > 0x7fffffff)
        return 0;
    // Keys without a character of their own reach the GUI as function keys
    // (all of bits 8 to 15 set), which type nothing: the cursor keys by
    // their own codes, every other one as 0xffff.
    if (vk >= WND_VK_OTHER) {
        switch (vk - WND_VK_OTHER) {
        case 0x50:
            return GUI_KEY_LEFT; // USB usage ids
        case 0x4F:
            return GUI_KEY_RIGHT;
        case 0x52:
            return 0xff52; // up
        case 0x51:
            return 0xff54; // down
        default:
            return 0xffff;
        }
    }
    return static_cast<int>(vk);
}

namespace {
// While a download runs, Escape cancels it (a tap on its progress line in
// the strip comes through the menu key's strip); true when the event was
// taken for that.
bool download_cancel_event(uint32_t message, uint32_t wparam) {
    if (!map_web_running() || message != WND_KEYUP || wparam != WND_VK_ESCAPE)
        return false;
    map_web_cancel_request();
    return true;
}
} // namespace

intptr_t WndProcedure(wnd_handle window, uint32_t message, uint32_t wparam, uint32_t lparam) {
    if (download_cancel_event(message, wparam))
        return 0;
    switch (message) {
    case WND_CREATE:
        wince_taskbar(window, 0);
        timer_cyclicloop = wnd_set_timer(window, TIMER_CYCLICLOOP_ID, 0);
        hooks_tick_add(&spine_ticks);
        hooks_tick_add(&speech_ticks);
        return 0;
    case WND_DESTROY:
        map_web_cancel_request();
        wince_taskbar(window, 1);
        route_stop();
        gps_stop();
        wnd_kill_timer(window, timer_cyclicloop);
        hooks_tick_remove(&spine_ticks);
        hooks_tick_remove(&speech_ticks);
        timer_cyclicloop = -1;
        wnd_post_quit(0);
        hMainWnd = 0;
        return 0;
    case WND_PAINT:
        paint();
        return 0;
    case WND_KEYUP: {
        int key = app_keycode(wparam);
        if (!key)
            return 0;
        if (gui_take(gui_evt{GUI_EVT_KEYUP, key, 0, 0, 0}))
            draw();
        else if (key == '+' || key == '=')
            DoMenuActions(window, CMD_ZOOM_IN);
        else if (key == '-')
            DoMenuActions(window, CMD_ZOOM_OUT);
        return 0;
    }
    case WND_CHAR:
        if (gui_take(gui_evt{GUI_EVT_TEXT, static_cast<int32_t>(wparam), 0, 0, 0}))
            draw();
        return 0;
    case WND_ACTIVATE:
        return 0;
    case WND_COMMAND:
        DoMenuActions(window, static_cast<uint16_t>(wparam & 0xffff));
        return 0;
    case WND_TIMER:
        timer_tick();
        return 0;
    case WND_PENMOVE:
        gui_take(pen_event(GUI_EVT_PENMOVE, lparam, 0));
        draw_mousemove(wnd_pen_x(lparam), wnd_pen_y(lparam), -1);
        return 0;
    // A press or release that a GUI window took shows what it changed (a
    // focus, a selected row) at once.
    case WND_PENDOWN:
        if (!gui_take(pen_event(GUI_EVT_PENDOWN, lparam, 1)))
            draw_mousebtndown(wnd_pen_x(lparam), wnd_pen_y(lparam), 1);
        else
            draw();
        return 0;
    case WND_PENUP:
        if (!gui_take(pen_event(GUI_EVT_PENUP, lparam, 1)))
            draw_mousebtnup(wnd_pen_x(lparam), wnd_pen_y(lparam), 1);
        else
            draw();
        return 0;
    default:
        return wnd_default_proc(window, message, wparam, lparam);
    }
}

void DoMenuActions(wnd_handle window, uint16_t id) {
    switch (id) {
    case CMD_EXIT:
        // A download running below this event ends at once, the old tile kept.
        map_web_cancel_request();
        gps_stop();
        route_stop();
        wince_taskbar(window, 1);
        wnd_post_quit(0);
        break;
    case CMD_SELECTDIR:
        dialogs_select_dir_test();
        break;
    case CMD_MAP_PATH:
        dialogs_map_path();
        break;
    case CMD_MAP_REFRESH:
        // The tile under the view centre, or every tile of the box between
        // the view centre and the selection point, fetched again; then the
        // map is drawn from the new files.
        if (select_enabled)
            map_refreshblock(map_pos{view_lon, view_lat}, select_pos, APP_REFRESH_MARGIN_KM);
        else
            map_refresh(view_lon, view_lat);
        draw_redrawmap();
        break;
    case CMD_MAP_REFRESHINDEX:
        main_wnd_status("", -1);
        main_wnd_enable(1);
        break;
    case CMD_GPS_SETTING:
        gps_wince_settings();
        break;
    case CMD_GPS_START:
        gps_start();
        break;
    case CMD_GPS_STOP:
        gps_stop();
        break;
    case CMD_GPS_LOADLOG:
        dialogs_load_log();
        break;
    case CMD_GPS_EXPORTGPX:
        dialogs_export_gpx();
        break;
    case CMD_ROUTE_SAVE:
        dialogs_save_route();
        break;
    case CMD_ROUTE_DEST:
        app_route_destination();
        break;
    case CMD_SPEECH:
        app_speech_toggle();
        break;
    case CMD_ROUTE_MODE:
        app_route_mode_toggle();
        break;
    case CMD_LOG_PATH:
        dialogs_log_path();
        break;
    case CMD_ZOOM_IN:
        draw_setscale(-1);
        draw();
        break;
    case CMD_ZOOM_OUT:
        draw_setscale(1);
        draw();
        break;
    case CMD_REPLAY_PAUSE:
    case CMD_REPLAY_BACK:
    case CMD_REPLAY_FORWARD:
        replay_command(id);
        break;
    case CMD_UI_SCALE:
        app_next_ui_scale();
        break;
    case CMD_PALETTE: {
        // The next look (classic, day, night, auto, then classic again), kept in the configuration.
        draw_palette = (draw_palette + 1) % DRAW_PALETTE_CNT;
        char msg[64];
        snprintf(msg, sizeof msg, "look: %s", draw_palette_name(draw_palette));
        main_wnd_status(msg, -1);
        break;
    }
    default:
        break;
    }
}

int app_event_step() {
    // A long job calls this between its steps: what the step changed is
    // seen here even when no event is pending.
    watch_state();
    wnd_msg m;
    if (!wnd_peek_message(&m))
        return 0;
    wnd_dispatch_message(&m);
    watch_state();
    return 1;
}
