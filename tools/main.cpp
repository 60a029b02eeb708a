// The torvanel executable: the navigator and its command-line tools.
#include "tools/commands.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    // Named here, so that the help and the manual page say "torvanel" however it was started.
    CLI::App app{"torvanel: offline vector map viewer and GPS navigator", "torvanel"};
    app.set_version_flag("--version", "torvanel " TORVANEL_VERSION);
    tools_register_config(app);
    tools_register_import(app);
    tools_register_search(app);
    tools_register_render(app);
    tools_register_nmea(app);
    tools_add_gps_option(app);
    tools_register_gui(app);
    tools_register_tile(app);
    tools_register_route(app);
    tools_register_fetch(app);
    tools_register_guide(app);
    tools_help_register(app);
    app.require_subcommand(0, 1);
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
    if (app.get_subcommands().empty())
        return tools_gui_default();
    return 0;
}
