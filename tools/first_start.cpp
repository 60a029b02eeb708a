// The first start of an installed navigator, and the checks of what the
// window and the drawing commands need: a readable map data directory and
// the font.
#include "tools/commands.h"

#include "core/config.h"
#include "core/install_dirs.h"
#include "core/system.h"
#include "platform/gfx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The tile files (and the name index, when asked) of a directory, by name.
std::vector<std::string> map_files(const char *dir, bool with_index) {
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        bool tile = n > 8 && strcmp(e->d_name + n - 8, ".mapdata") == 0;
        if (tile || (with_index && strcmp(e->d_name, "search.mapidx") == 0))
            out.emplace_back(e->d_name);
    }
    closedir(d);
    return out;
}

// Copies a file whole through a temporary beside the target; false (errno set) on failure.
bool copy_file(const std::string &from, const std::string &to) {
    FILE *in = config_fopen_read(from.c_str());
    if (!in)
        return false;
    char tmp[CONFIG_PATHLEN + 8];
    FILE *out = config_open_replace(to.c_str(), tmp, sizeof tmp);
    if (!out) {
        int e = errno;
        fclose(in);
        errno = e;
        return false;
    }
    char buf[1 << 16];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
        ok = fwrite(buf, 1, n, out) == n;
    ok = ok && !ferror(in);
    int e = errno;
    fclose(in);
    if (!ok) {
        fclose(out);
        if (tmp[0])
            unlink(tmp);
        errno = e ? e : EIO;
        return false;
    }
    return config_commit_file(out, tmp, to.c_str()) == 0;
}

bool same_dir(const char *a, const char *b) {
    char ra[4096], rb[4096];
    return realpath(a, ra) && realpath(b, rb) && strcmp(ra, rb) == 0;
}
} // namespace

void tools_first_start() {
    config_dirs_init();
    char cfg[CONFIG_PATHLEN];
    config_getfilename(cfg, sizeof cfg);
    char sample[INSTALL_PATHLEN];
    if (file_exist(cfg) || install_sample_dir(sample, sizeof sample) != 0)
        return;
    bool on_sample = same_dir(datapath, sample);
    if (!on_sample && map_files(datapath, false).empty()) {
        std::vector<std::string> files = map_files(sample, true);
        if (!dir_exist(datapath))
            config_mkdirs(datapath);
        on_sample = !files.empty();
        for (const std::string &f : files) {
            if (!copy_file(std::string(sample) + f, std::string(datapath) + f)) {
                fprintf(stderr, "torvanel: cannot copy the sample map into \"%s\": %s\n", datapath, strerror(errno));
                on_sample = false;
                break;
            }
        }
    }
    // The sample's settings put the view on it; another map keeps the built-in view.
    if (on_sample && file_exist((std::string(sample) + "config.txt").c_str()) &&
        !copy_file(std::string(sample) + "config.txt", cfg))
        fprintf(stderr, "torvanel: cannot write \"%s\": %s\n", cfg, strerror(errno));
}

bool tools_data_dir_readable() {
    if (dir_exist(datapath) && access(datapath, R_OK | X_OK) != 0) {
        fprintf(stderr, "torvanel: cannot read the map data directory \"%s\": %s\n", datapath, strerror(errno));
        return false;
    }
    return true;
}

void tools_check_font() {
    if (!file_exist(GFX_FONT_FILE))
        fprintf(stderr,
                "torvanel: the font %s is missing (Debian package fonts-dejavu-core): text is drawn in a fallback "
                "face\n",
                GFX_FONT_FILE);
}
