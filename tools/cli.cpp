// The command line of both programs: `torvanel`, which runs the commands that
// draw nothing, and `torvanel-draw`, which runs every command, the window and
// `render` among them. Both build it here, from one table in one order, so
// that the help of a command is the same in either. A run of one command that
// draws nothing builds that command alone: the others' options are most of
// the cost of starting, and a command's help and parse depend only on the
// settings of the program before it and on its own definition.
#include "tools/commands.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// What a row of the table adds: commands through a registration of the
// program that draws nothing, the drawing program's render or gui, or the
// program's own --gps option.
enum group_kind { GROUP_COMMANDS, GROUP_RENDER, GROUP_GUI, GROUP_GPS_OPTION };

struct command_group {
    group_kind kind;
    const char *const *names; // the top-level commands it adds, nullptr-terminated
    void (*add)(CLI::App &);  // the registration (GROUP_COMMANDS)
};

constexpr const char *CONFIG_NAMES[] = {"config", "where", nullptr};
constexpr const char *IMPORT_NAMES[] = {"import", "drive", nullptr};
constexpr const char *SEARCH_NAMES[] = {"search", "index", nullptr};
constexpr const char *RENDER_NAMES[] = {"render", nullptr};
constexpr const char *NMEA_NAMES[] = {"nmea", "nmea2gpx", nullptr};
constexpr const char *NO_NAMES[] = {nullptr};
constexpr const char *GUI_NAMES[] = {"gui", nullptr};
constexpr const char *TILE_NAMES[] = {"tile", nullptr};
constexpr const char *ROUTE_NAMES[] = {"route", nullptr};
constexpr const char *FETCH_NAMES[] = {"fetch", nullptr};
constexpr const char *GUIDE_NAMES[] = {"guide", nullptr};

// The commands in the order of the help; `help` comes last, after them all.
const command_group GROUPS[] = {
    {GROUP_COMMANDS,   CONFIG_NAMES, tools_register_config},
    {GROUP_COMMANDS,   IMPORT_NAMES, tools_register_import},
    {GROUP_COMMANDS,   SEARCH_NAMES, tools_register_search},
    {GROUP_RENDER,     RENDER_NAMES, nullptr              },
    {GROUP_COMMANDS,   NMEA_NAMES,   tools_register_nmea  },
    {GROUP_GPS_OPTION, NO_NAMES,     tools_add_gps_option },
    {GROUP_GUI,        GUI_NAMES,    nullptr              },
    {GROUP_COMMANDS,   TILE_NAMES,   tools_register_tile  },
    {GROUP_COMMANDS,   ROUTE_NAMES,  tools_register_route },
    {GROUP_COMMANDS,   FETCH_NAMES,  tools_register_fetch },
    {GROUP_COMMANDS,   GUIDE_NAMES,  tools_register_guide },
};

bool names_hold(const char *const *names, const char *word) {
    for (; *names; names++)
        if (strcmp(*names, word) == 0)
            return true;
    return false;
}

void set_version(CLI::App &app) {
    app.set_version_flag("--version", "torvanel " TORVANEL_VERSION);
}

} // namespace

void tools_build_app(CLI::App &app, void (*register_render)(CLI::App &), void (*register_gui)(CLI::App &)) {
    set_version(app);
    for (const command_group &g : GROUPS) {
        void (*add)(CLI::App &) = g.kind == GROUP_RENDER ? register_render : g.kind == GROUP_GUI ? register_gui : g.add;
        if (add)
            add(app);
    }
    tools_help_register(app);
    app.require_subcommand(0, 1);
}

bool tools_build_command(CLI::App &app, const char *word) {
    const command_group *found = nullptr;
    for (const command_group &g : GROUPS)
        if (word && g.kind == GROUP_COMMANDS && names_hold(g.names, word))
            found = &g;
    if (word && !found)
        return false;
    set_version(app);
    if (found) {
        // The program's own options stand as in the whole command line, so
        // that an option of it given after the command is taken the same way.
        for (const command_group &g : GROUPS)
            if (g.kind == GROUP_GPS_OPTION)
                g.add(app);
        found->add(app);
        tools_help_footers(app);
    }
    app.require_subcommand(0, 1);
    return true;
}

int tools_run_app(CLI::App &app, int argc, char **argv, int (*no_command)()) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // One clear line on stderr and status 2 for every usage error.
        fprintf(stderr, "torvanel: %s (see torvanel --help)\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        // A command that failed in a library call still ends with one clear line.
        fprintf(stderr, "torvanel: %s\n", e.what());
        return 1;
    }
    if (app.get_subcommands().empty() && no_command)
        return no_command();
    return 0;
}
