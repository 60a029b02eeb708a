// torvanel: the commands that draw nothing (route, search, import, ...) run
// here, in a program that does not map the window and drawing libraries;
// everything else (the navigator window, `render`, the help of all commands,
// options given before the command) is handed over to torvanel-draw, which
// knows every command.
#include "core/install_dirs.h"
#include "tools/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
constexpr const char *DRAW_PROGRAM = "torvanel-draw";

[[noreturn]] void hand_over(char **argv) {
    char path[4096];
    if (install_program_path(DRAW_PROGRAM, path, sizeof path) != 0) {
        fprintf(stderr, "torvanel: cannot find %s beside this program or in its libexec/torvanel/ directory\n",
                DRAW_PROGRAM);
        _exit(1);
    }
    execv(path, argv);
    fprintf(stderr, "torvanel: cannot start %s: %s\n", path, strerror(errno));
    _exit(1);
}
} // namespace

int main(int argc, char **argv) {
    CLI::App app{"torvanel: offline vector map viewer and GPS navigator", "torvanel"};
    // Only --version alone or a command of this program as the first word
    // runs here, and only what that needs is built.
    const bool version = argc == 2 && strcmp(argv[1], "--version") == 0;
    if (!tools_build_command(app, version ? nullptr : argc > 1 ? argv[1] : ""))
        hand_over(argv);
    return tools_run_app(app, argc, argv, nullptr);
}
