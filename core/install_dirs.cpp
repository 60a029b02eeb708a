// The installed program's read-only files, found by its own path.
#include "core/install_dirs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Finds installed directories and programs relative to the running executable instead of a fixed
// prefix. program_dir gives the starting directory, the lookups append candidate suffixes and test
// them on disk, and put copies the first hit out whole or fails. install_sample_dir builds on the
// result of install_share_dir. Nothing is cached, so a path set by install_set_program counts from
// the next lookup.
std::string program_override;

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory of the running program, its links resolved; "" when unknown.
std::string program_dir() {
    char buf[PATH_MAX];
    if (!program_override.empty()) {
        if (!realpath(program_override.c_str(), buf))
            return "";
    } else {
        // readlink writes no terminator, so one byte is held back for the zero stored below.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return "";
        buf[n] = 0;
    }
    char *slash = strrchr(buf, '/');
    if (!slash)
        return "";
    return std::string(buf, static_cast<size_t>(slash - buf));
}

int put(const std::string &s, char *out, int outlen) {
    // The sign is tested before the cast, which would turn a negative outlen into a huge size. Ten
    // characters need an outlen of 11.
    if (outlen <= 0 || s.size() + 1 > static_cast<size_t>(outlen))
        return -1;
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}
} // namespace

void install_set_program(const char *path) {
    program_override = path ? path : "";
}

int install_share_dir(char *out, int outlen) {
    std::string dir = program_dir();
    if (dir.empty())
        return -1;
    // PREFIX/bin/torvanel and PREFIX/libexec/torvanel/PROGRAM.
    for (const char *up : {"/../", "/../../"}) {
        // From /opt/bin the first suffix reaches /opt/share/; from /opt/libexec/torvanel the
        // second one does.
        std::string share = dir + up + "share/";
        if (!is_dir(share + "torvanel"))
            continue;
        char real[PATH_MAX];
        if (!realpath(share.c_str(), real))
            return -1;
        // realpath removes the ".." parts and also the trailing slash, so the slash is added
        // again.
        return put(std::string(real) + "/", out, outlen);
    }
    return -1;
}

int install_program_path(const char *name, char *out, int outlen) {
    std::string dir = program_dir();
    if (dir.empty())
        return -1;
    for (const char *at : {"/", "/../libexec/torvanel/"}) {
        std::string path = dir + at + name;
        struct stat st;
        // Directories can pass the X_OK test too, hence the check for a regular file.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0)
            return put(path, out, outlen);
    }
    return -1;
}

int install_sample_dir(char *out, int outlen) {
    char share[PATH_MAX];
    if (install_share_dir(share, sizeof share) != 0)
        return -1;
    std::string sample = std::string(share) + "torvanel/sample/";
    if (!is_dir(sample))
        return -1;
    return put(sample, out, outlen);
}
