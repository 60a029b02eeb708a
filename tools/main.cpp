// torvanel-draw: every command of torvanel, the navigator window and `render`
// among them; `torvanel` hands those two over to it.
#include "tools/commands.h"

int main(int argc, char **argv) {
    // Named here, so that the help and the manual page say "torvanel" however it was started.
    CLI::App app{"torvanel: offline vector map viewer and GPS navigator", "torvanel"};
    tools_build_app(app, tools_register_render, tools_register_gui);
    return tools_run_app(app, argc, argv, tools_gui_default);
}
