// `torvanel` and `torvanel gui`: the navigator window.
#include "tools/commands.h"

#include "app/app_main.h"
#include "core/config.h"
#include "core/system.h"
#include "platform/window.h"

#include <cstdio>
#include <cstdlib>

namespace {
tool_dirs gui_dirs;
bool gui_fullscreen = false;
int gui_ui_scale = 0;

void add_options(CLI::App *cmd) {
    tools_add_dir_options(cmd, &gui_dirs);
    tools_add_map_server_option(cmd);
    cmd->add_flag("--fullscreen", gui_fullscreen, "cover the whole screen (for handhelds and kiosk boards)");
    cmd->add_option("--ui-scale", gui_ui_scale,
                    "show every pixel of the map and the buttons as an N x N block (1 to 4; without it: the "
                    "configuration's ui_scale, by default 2 on screens wider than 1600 pixels, else 1)")
        ->check(CLI::Range(1, WND_UI_SCALE_MAX));
}

[[noreturn]] void run_gui() {
    exit(tools_gui_default());
}
} // namespace

int tools_gui_default() {
    if (gui_dirs.trace)
        d_trace_enable(true);
    config_set_override(gui_dirs.config_dir.c_str(), gui_dirs.data_dir.c_str(), gui_dirs.log_dir.c_str());
    tools_exit_on_dir_problem();
    tools_first_start();
    if (!tools_data_dir_readable())
        return 1;
    tools_check_font();
    // A device given with --gps is what the user wants to follow now: it starts with the window.
    app_start start = {WND_BACKEND_SDL, gui_fullscreen ? 1 : 0, config_gps_override_active(), gui_ui_scale};
    int code = WinMain(&start);
    if (code == 1)
        fprintf(stderr,
                "torvanel: cannot open the navigator window: %s; `torvanel render` draws the map without a display\n",
                wnd_error());
    return code;
}

void tools_register_gui(CLI::App &app) {
    // The navigator is also what runs when no subcommand is given.
    add_options(&app);
    CLI::App *gui = app.add_subcommand("gui", "open the navigator window (the default)");
    add_options(gui);
    gui->callback(run_gui);
}
