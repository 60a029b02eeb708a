// The subcommands of the torvanel executable. Each module adds its
// subcommands to the application; main() runs the one chosen.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// Adds every command to the application, in the order of the help; the
// render and gui registrations are left out (nullptr) in the program that
// draws nothing.
void tools_build_app(CLI::App &app, void (*register_render)(CLI::App &), void (*register_gui)(CLI::App &));
// Builds, for a run of the program that draws nothing, only the command word
// (a top-level command of that program; nullptr: none, for --version) with
// the program's version flag and options and the command's help footer, as
// tools_build_app makes them: its help and its parse are the same. False,
// building nothing, when word is no such command (`help`, `gui`, `render`, ...).
bool tools_build_command(CLI::App &app, const char *word);
// Parses and runs the command line, no_command (when not nullptr) when no
// command was given; the exit status (2 for a usage error, with one line on stderr).
int tools_run_app(CLI::App &app, int argc, char **argv, int (*no_command)());

// Options every subcommand takes: the three working directories and the trace.
struct tool_dirs {
    std::string config_dir;
    std::string data_dir;
    std::string log_dir;
    bool trace = false;
};

// Adds --config-dir, --data-dir, --log-dir and --trace to a subcommand.
void tools_add_dir_options(CLI::App *cmd, tool_dirs *dirs);
// Applies the directory overrides and runs config_init and config_load; a
// missing map data directory is created unless create_data is false.
void tools_start(const tool_dirs &dirs, bool create_data = true);
// True when the data directory holds at least one tile file.
bool tools_map_data_present();

// A directory refused as too long (config_dir_problem) ends the command: one line on stderr, status 2.
void tools_exit_on_dir_problem();
// The first start of an installed navigator (no config.txt yet): resolves the
// directories and, when the map data directory holds no tile file, copies the
// installed sample map into it and the sample's settings (the view on it)
// into config.txt. Problems are said on stderr; the start goes on.
void tools_first_start();
// False, with one line on stderr, when the map data directory exists but cannot be read.
bool tools_data_dir_readable();
// Says on stderr when the font that the drawing loads by its path is missing.
void tools_check_font();

// Writes s as a JSON string literal (quotes and escapes) to out.
void json_string(std::string &out, const char *s);

// Registration, one per module.
void tools_register_config(CLI::App &app);
void tools_register_import(CLI::App &app);
void tools_register_search(CLI::App &app);
void tools_register_render(CLI::App &app);
void tools_register_nmea(CLI::App &app);
// Adds the global --gps DEVICE: the GPS device string for this run.
void tools_add_gps_option(CLI::App &app);
void tools_register_gui(CLI::App &app);
// Runs the navigator with the options given to `torvanel` or `torvanel gui`; the exit status.
int tools_gui_default();
void tools_register_tile(CLI::App &app);
void tools_register_route(CLI::App &app);
void tools_register_fetch(CLI::App &app);
// Adds --map-server HOST[:PORT] (the map server for this run) to a command.
void tools_add_map_server_option(CLI::App *cmd);
void tools_register_guide(CLI::App &app);
// Adds the footers of the help (files, environment, exit statuses, examples)
// and the subcommand `help`, which also writes the manual page and the bash
// completion; registered after every other command.
void tools_help_register(CLI::App &app);
// Only the examples footers of the commands app has (for an application
// built with some of the commands), as tools_help_register sets them.
void tools_help_footers(CLI::App &app);
// Forgets the help's arguments (tests).
void tools_help_reset();
// The points of the chain of a routing run from one position to another, in
// driving order (for a drive along a route); false when there is no route.
struct map_pos;
bool guide_route_points(map_pos from, map_pos to, std::vector<map_pos> *out);
