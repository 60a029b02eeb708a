// `torvanel import INPUT --out DIR [--bbox W,S,E,N] [--memory SIZE]`: an OpenStreetMap file
// to tile files and the name index, all or nothing. The new map is built in a
// fresh directory beside DIR (".import-<name of DIR>-XXXXXX"), which also
// gets hard links to every file of DIR the import does not replace; when the
// import succeeded, the two directories swap their names in one step
// (renameat2 with RENAME_EXCHANGE) and the old one is removed. A kill at any
// moment leaves either the old map or the new one under DIR, never a new
// index with old tiles. The directory of a running import is locked (flock);
// the next import into the same place removes those of killed runs.
#include "tools/commands.h"

#include "core/config.h"
#include "core/system.h"
#include "import/import_map.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// `torvanel drive` (drive_cmd.cpp) comes with the importer.
void tools_register_drive(CLI::App &app);

namespace {
tool_dirs import_dirs;
std::string import_input;
std::string import_out;
std::string import_bbox;
bool import_quiet = false;
std::string import_scratch = "auto";
std::string import_memory;
char import_tmp[CONFIG_PATHLEN]; // the directory the import is built in while it runs
constexpr const char *IMPORT_PREFIX = ".import-";

// Removes a directory with everything below it (symbolic links are removed,
// never followed).
void remove_tree(const std::string &dir) {
    if (DIR *dp = opendir(dir.c_str())) {
        while (dirent *e = readdir(dp)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            std::string p = dir + "/" + e->d_name;
            struct stat st;
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(p);
            else
                unlink(p.c_str());
        }
        closedir(dp);
    }
    rmdir(dir.c_str());
}

// Also runs at exit, whatever ends the import.
void cleanup_tmp() {
    if (import_tmp[0])
        remove_tree(import_tmp);
    import_tmp[0] = 0;
}

[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "torvanel: import: %s\n", msg.c_str());
    cleanup_tmp();
    exit(1);
}

// Build directories of earlier imports into the same place whose run is
// over (killed): nobody holds their lock any more. Those of a running import
// stay. Also takes the ones the importer once made inside DIR itself.
void remove_leftovers(const std::string &in, const std::string &prefix) {
    DIR *dp = opendir(in.c_str());
    if (!dp)
        return;
    std::vector<std::string> dead;
    while (dirent *e = readdir(dp)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()))
            continue;
        std::string p = in + "/" + e->d_name;
        int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            dead.push_back(p);
        close(fd);
    }
    closedir(dp);
    for (const std::string &p : dead)
        remove_tree(p);
}

bool copy_file(const std::string &from, const std::string &to, mode_t mode) {
    FILE *in = fopen(from.c_str(), "rb");
    if (!in)
        return false;
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    bool ok = out != nullptr;
    char buf[65536];
    for (size_t n; ok && (n = fread(buf, 1, sizeof buf, in)) > 0;)
        ok = fwrite(buf, 1, n, out) == n;
    ok = ok && !ferror(in);
    fclose(in);
    if (out)
        ok = fclose(out) == 0 && ok;
    else if (fd >= 0)
        close(fd);
    return ok;
}

// Gives the build directory everything of the old directory that the import
// did not write itself: files as hard links (copies where a link is not
// possible), symbolic links as they are, directories entry by entry.
bool mirror(const std::string &from, const std::string &to, bool top, std::string *err) {
    DIR *dp = opendir(from.c_str());
    if (!dp) {
        *err = "cannot read " + from + ": " + strerror(errno);
        return false;
    }
    bool ok = true;
    while (dirent *e = readdir(dp)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        if (top && !strncmp(e->d_name, IMPORT_PREFIX, strlen(IMPORT_PREFIX)))
            continue;
        std::string f = from + "/" + e->d_name, t = to + "/" + e->d_name;
        struct stat st, have;
        if (lstat(t.c_str(), &have) == 0)
            continue; // written by this import
        if (lstat(f.c_str(), &st) != 0)
            continue; // gone meanwhile
        bool done = true;
        if (S_ISDIR(st.st_mode)) {
            done = mkdir(t.c_str(), st.st_mode & 07777) == 0 && mirror(f, t, false, err);
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlink(f.c_str(), target, sizeof target - 1);
            done = n >= 0 && (target[n] = 0, symlink(target, t.c_str()) == 0);
        } else if (S_ISREG(st.st_mode)) {
            done = link(f.c_str(), t.c_str()) == 0 || copy_file(f, t, st.st_mode);
        } else {
            fprintf(stderr, "torvanel: import: %s is not a file or directory: left out\n", f.c_str());
        }
        if (!done) {
            if (err->empty())
                *err = "cannot keep " + f + ": " + strerror(errno);
            ok = false;
            break;
        }
    }
    closedir(dp);
    return ok;
}

// A size in bytes: digits with an optional K, M or G (powers of 1024).
bool parse_size(const std::string &s, size_t *out) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    if (end == s.c_str() || errno || s[0] == '-')
        return false;
    unsigned shift = 0;
    if (*end == 'K' || *end == 'k')
        shift = 10;
    else if (*end == 'M' || *end == 'm')
        shift = 20;
    else if (*end == 'G' || *end == 'g')
        shift = 30;
    if (shift)
        end++;
    if (*end || v == 0 || v > (~0ull >> (shift + 1)))
        return false;
    *out = static_cast<size_t>(v << shift);
    return true;
}

bool parse_bbox(const std::string &s, imp_options *o) {
    double v[4];
    int used = 0;
    if (sscanf(s.c_str(), "%lf,%lf,%lf,%lf%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 ||
        used != static_cast<int>(s.size()))
        return false;
    if (!(v[0] >= -180 && v[2] <= 180 && v[1] >= -90 && v[3] <= 90 && v[0] < v[2] && v[1] < v[3]))
        return false;
    o->bbox = true;
    o->w = v[0];
    o->s = v[1];
    o->e = v[2];
    o->n = v[3];
    return true;
}

void run_import() {
    imp_options opt;
    opt.progress = !import_quiet;
    opt.scratch = import_scratch == "memory" ? 1 : import_scratch == "file" ? 2 : 0;
    if (!import_memory.empty() && !parse_size(import_memory, &opt.memory))
        fail("--memory wants a size such as 512M or 2G: " + import_memory);
    if (!import_bbox.empty() && !parse_bbox(import_bbox, &opt))
        fail("--bbox wants W,S,E,N in degrees with W < E and S < N: " + import_bbox);
    if (access(import_input.c_str(), R_OK) != 0)
        fail("cannot read " + import_input + ": " + strerror(errno));
    std::string out = import_out;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    struct stat ost;
    bool existed = stat(out.c_str(), &ost) == 0;
    if (existed && !S_ISDIR(ost.st_mode))
        fail("cannot create " + out + ": it is not a directory");
    if (existed) {
        // A symbolic link to the map directory keeps pointing at it: the
        // swap happens where the link leads.
        char real[PATH_MAX];
        if (!realpath(out.c_str(), real))
            fail("cannot resolve " + out + ": " + strerror(errno));
        out = real;
    }
    if (out == "/" || out.size() + 32 >= CONFIG_PATHLEN)
        fail("output directory path too long or the root: " + out);
    size_t slash = out.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
    std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
    tools_start(import_dirs);
    if (!dir_exist(parent.c_str()) && config_mkdirs(parent.c_str()) != 0)
        fail("cannot create " + out + ": " + strerror(errno));
    std::string prefix = std::string(IMPORT_PREFIX) + base + "-";
    remove_leftovers(parent, prefix);
    if (existed)
        remove_leftovers(out, IMPORT_PREFIX);
    // A DIR that is a mount point cannot be swapped, and a parent that may
    // not be written cannot hold the build directory: then it goes inside
    // DIR and the files are moved in one by one, the index last.
    struct stat pst;
    bool inside = existed && stat(parent.c_str(), &pst) == 0 && pst.st_dev != ost.st_dev;
    auto make_tmp = [](const std::string &in, const std::string &pre) {
        snprintf(import_tmp, sizeof import_tmp, "%s/%sXXXXXX", in.c_str(), pre.c_str());
        if (mkdtemp(import_tmp))
            return true;
        import_tmp[0] = 0;
        return false;
    };
    bool made = inside ? make_tmp(out, IMPORT_PREFIX) : make_tmp(parent, prefix);
    if (!made && existed && !inside && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        inside = true;
        made = make_tmp(out, IMPORT_PREFIX);
    }
    if (!made)
        fail("cannot write to " + (inside ? out : parent) + ": " + strerror(errno));
    atexit(cleanup_tmp);
    // mkdtemp makes it private; it becomes the map directory with the mode
    // the old one had (or that a new one gets).
    mode_t mask = umask(0);
    umask(mask);
    if (chmod(import_tmp, existed ? (ost.st_mode & 07777) : (0777 & ~mask)) != 0)
        fail(std::string("cannot set the mode of ") + import_tmp + ": " + strerror(errno));
    // Held until the process ends: the mark of a running import.
    int lock = open(import_tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        fail(std::string("cannot lock ") + import_tmp + ": " + strerror(errno));
    snprintf(datapath, sizeof datapath, "%s/", import_tmp);

    imp_stats st;
    std::string err;
    if (imp_run(import_input.c_str(), opt, &st, &err) != 0)
        fail(err);

    std::vector<std::string> written; // tile files first, the index last
    if (DIR *dp = opendir(import_tmp)) {
        while (dirent *e = readdir(dp))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                written.emplace_back(e->d_name);
        closedir(dp);
    }
    std::sort(written.begin(), written.end(), [](const std::string &a, const std::string &b) {
        bool ia = a.rfind("search.", 0) == 0, ib = b.rfind("search.", 0) == 0;
        return ia != ib ? ib : a < b;
    });
    auto one_by_one = [&]() {
        for (const std::string &n : written) {
            std::string from = std::string(import_tmp) + "/" + n, to = out + "/" + n;
            if (rename(from.c_str(), to.c_str()) != 0)
                fail("cannot move " + n + " into " + out + ": " + strerror(errno));
        }
    };
    if (!existed) {
        if (rename(import_tmp, out.c_str()) != 0)
            fail("cannot move the new map to " + out + ": " + strerror(errno));
        import_tmp[0] = 0;
    } else if (inside) {
        one_by_one();
        cleanup_tmp();
    } else {
        if (!mirror(out, import_tmp, true, &err))
            fail(err);
        if (renameat2(AT_FDCWD, import_tmp, AT_FDCWD, out.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != ENOSYS && errno != EBUSY && errno != EXDEV)
                fail("cannot move the new map to " + out + ": " + strerror(errno));
            // A file system without the exchange: file by file, the index last.
            one_by_one();
        }
        // The build directory's name now holds the old map (or, after the
        // moves, the links to it).
        cleanup_tmp();
    }
    printf(
        "{\"ways\":%ld,\"pieces\":%ld,\"nodes\":%ld,\"areas\":%ld,\"area_pieces\":%ld,\"places\":%ld,\"pois\":%ld,"
        "\"index\":%ld,\"addresses\":%ld,\"tiles\":%ld,\"closed\":%ld,\"destination\":%ld,\"barriers\":%ld,"
        "\"turns\":%ld,\"ignored_access\":%ld,\"ignored_maxspeed\":%ld,\"ignored_turns\":%ld,\"via_way_turns\":%ld}\n",
        st.ways, st.pieces, st.nodes, st.areas, st.area_pieces, st.places, st.pois, st.index, st.addresses, st.tiles,
        st.closed, st.destination, st.barriers, st.turns, st.bad_access, st.bad_maxspeed, st.bad_turns,
        st.via_way_turns);
}
} // namespace

void tools_register_import(CLI::App &app) {
    CLI::App *imp = app.add_subcommand("import", "turn an OpenStreetMap file into tile files and the name index");
    tools_add_dir_options(imp, &import_dirs);
    imp->add_option("INPUT", import_input, ".osm, .osm.bz2, .osm.gz or .osm.pbf file")->required();
    imp->add_option("--out", import_out, "directory for the tile files and search.mapidx")->required();
    imp->add_option("--bbox", import_bbox, "only what lies in W,S,E,N (degrees)");
    imp->add_flag("--quiet", import_quiet, "no progress lines on stderr");
    imp->add_option("--scratch", import_scratch,
                    "where node locations and way and area pieces wait: memory, file (deleted files beside the new "
                    "map) or auto (in files above 32 MB of input)")
        ->check(CLI::IsMember({"auto", "memory", "file"}));
    imp->add_option("--memory", import_memory,
                    "memory the import may use, such as 512M or 2G (default 1G); an import whose densest cells do "
                    "not fit stops with the old map kept");
    imp->callback(run_import);
    tools_register_drive(app);
}
