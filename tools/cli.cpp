// The command line of both programs: `torvanel`, which runs the commands that
// draw nothing, and `torvanel-draw`, which runs every command, the window and
// `render` among them. Both build it here, in one order, so that the help of
// a command is the same in either.
#include "tools/commands.h"

#include <cstdio>
#include <exception>

void tools_build_app(CLI::App &app, void (*register_render)(CLI::App &), void (*register_gui)(CLI::App &)) {
    app.set_version_flag("--version", "torvanel " TORVANEL_VERSION);
    tools_register_config(app);
    tools_register_import(app);
    tools_register_search(app);
    if (register_render)
        register_render(app);
    tools_register_nmea(app);
    tools_add_gps_option(app);
    if (register_gui)
        register_gui(app);
    tools_register_tile(app);
    tools_register_route(app);
    tools_register_fetch(app);
    tools_register_guide(app);
    tools_help_register(app);
    app.require_subcommand(0, 1);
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
