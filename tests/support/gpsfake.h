// gpsfake, and the gpsd it starts, replaying a real NMEA log on a loopback
// port for the tests of the gpsd source: one pass over the log, a sentence
// every 50 ms, in a process group of its own so that its gpsd ends with it.
#pragma once

#include "files.h"
#include "ports.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

struct gpsfake_run {
    pid_t pid = -1;      // the process group's leader; -1: not running
    std::string errfile; // gpsfake's output, for the messages of a failed test
};

// True when gpsfake and gpsd are installed; else *why says which packages give them.
inline bool gpsfake_available(std::string *why) {
    if (access("/usr/bin/gpsfake", X_OK) == 0 && access("/usr/sbin/gpsd", X_OK) == 0)
        return true;
    *why = "gpsfake or gpsd is not installed (Debian packages gpsd-clients, gpsd)";
    return false;
}

// Starts gpsfake on the port with the log; its control socket and its output
// ("gpsfake.err") go into dir. Does not wait for the port.
inline void gpsfake_spawn(gpsfake_run *g, int port, const std::string &log, const std::string &dir) {
    g->errfile = dir + "/gpsfake.err";
    std::string portstr = std::to_string(port);
    g->pid = fork();
    if (g->pid == 0) {
        setpgid(0, 0);
        setenv("TMPDIR", dir.c_str(), 1);
        int fd = open(g->errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execl("/usr/bin/gpsfake", "gpsfake", "-q", "-1", "-c", "0.05", "-P", portstr.c_str(), log.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    if (g->pid > 0)
        setpgid(g->pid, g->pid);
}

// True (and the run marked ended) when gpsfake has exited.
inline bool gpsfake_exited(gpsfake_run *g) {
    int st;
    if (g->pid > 0 && waitpid(g->pid, &st, WNOHANG) == g->pid)
        g->pid = -1;
    return g->pid <= 0;
}

// Starts gpsfake and waits (at most 20 s) until its gpsd takes connections.
// False with *why when it cannot run here (not installed, or it exited), and
// a failed test besides when it runs but the port never opened.
inline bool gpsfake_start(gpsfake_run *g, int port, const std::string &log, const std::string &dir, std::string *why) {
    if (!gpsfake_available(why))
        return false;
    gpsfake_spawn(g, port, log, dir);
    if (wait_listening(port, 20000, [g] { return gpsfake_exited(g); }))
        return true;
    if (g->pid <= 0)
        *why = "gpsfake cannot run here: " + read_file(g->errfile);
    else
        ADD_FAILURE() << (*why = "gpsfake did not open port " + std::to_string(port) + ": " + read_file(g->errfile));
    return false;
}

// Ends gpsfake and its gpsd: asked to end, killed if it has not after two
// seconds. Nothing when it is not running.
inline void gpsfake_stop(gpsfake_run *g) {
    if (g->pid <= 0)
        return;
    kill(-g->pid, SIGTERM);
    int st;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waitpid(g->pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-g->pid, SIGKILL);
            waitpid(g->pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-g->pid, SIGKILL); // a gpsd left behind in the group
    g->pid = -1;
}
