// Runs commands as a user would from a shell, for the end-to-end tests of the
// torvanel executable and of the tools that read its output (gpsbabel,
// xmllint): exit status, standard output and standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct shell_result {
    int status;      // exit status; -1 when the command did not exit normally
    std::string out; // standard output (with standard error too when merged)
    std::string err; // standard error, unless merged
};

// Runs cmdline through the shell. With merge, standard error goes into out.
inline shell_result shell_run(const std::string &cmdline, bool merge = false) {
    shell_result r{-1, "", ""};
    char errname[] = "/tmp/tv_stderr_XXXXXX";
    int fd = merge ? -1 : mkstemp(errname);
    if (!merge && fd < 0)
        return r;
    if (fd >= 0)
        close(fd);
    std::string cmd = cmdline + (merge ? " 2>&1" : std::string(" 2>'") + errname + "'");
    FILE *p = popen(cmd.c_str(), "r");
    if (p) {
        char buf[1 << 16];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    if (!merge) {
        if (FILE *e = fopen(errname, "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, e)) > 0)
                r.err.append(buf, n);
            fclose(e);
        }
        unlink(errname);
    }
    return r;
}

// Runs the torvanel executable under test with the given arguments.
inline shell_result torvanel_run(const std::string &args, bool merge = false) {
    return shell_run(std::string("'") + TORVANEL_BINARY + "' " + args, merge);
}
