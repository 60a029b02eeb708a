// `torvanel import INPUT --out DIR [--bbox W,S,E,N]`: an OpenStreetMap file
// to tile files and the name index. Everything is written into a temporary
// directory inside DIR and moved into place only when the import succeeded,
// so a failed import leaves no half-written file under a real name.
#include "tools/commands.h"

#include "core/config.h"
#include "core/system.h"
#include "tools/import_map.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

// `torvanel drive` (import_drive.cpp) comes with the importer.
void tools_register_drive(CLI::App &app);

namespace {
tool_dirs import_dirs;
std::string import_input;
std::string import_out;
std::string import_bbox;
bool import_quiet = false;
char import_tmp[CONFIG_PATHLEN]; // the temporary directory while an import runs

void remove_tree(const char *dir) {
    if (!dir[0])
        return;
    if (DIR *dp = opendir(dir)) {
        while (dirent *e = readdir(dp)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            std::string p = std::string(dir) + "/" + e->d_name;
            unlink(p.c_str());
        }
        closedir(dp);
    }
    rmdir(dir);
}

// Also runs at exit, whatever ends the import.
void cleanup_tmp() {
    remove_tree(import_tmp);
    import_tmp[0] = 0;
}

// The output directory when this run created it: a failed import removes it
// again (rmdir only takes it while it is empty).
std::string created_out;

[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "torvanel: import: %s\n", msg.c_str());
    cleanup_tmp();
    if (!created_out.empty())
        rmdir(created_out.c_str());
    exit(1);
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
    if (!import_bbox.empty() && !parse_bbox(import_bbox, &opt))
        fail("--bbox wants W,S,E,N in degrees with W < E and S < N: " + import_bbox);
    if (access(import_input.c_str(), R_OK) != 0)
        fail("cannot read " + import_input + ": " + strerror(errno));
    std::string out = import_out;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (out.size() + 32 >= CONFIG_PATHLEN)
        fail("output directory path too long: " + out);
    tools_start(import_dirs);
    if (!dir_exist(out.c_str())) {
        if (config_mkdirs(out.c_str()) != 0)
            fail("cannot create " + out + ": " + strerror(errno));
        created_out = out;
    }
    snprintf(import_tmp, sizeof import_tmp, "%s/.import-XXXXXX", out.c_str());
    if (!mkdtemp(import_tmp)) {
        int e = errno;
        import_tmp[0] = 0;
        fail("cannot write to " + out + ": " + strerror(e));
    }
    atexit(cleanup_tmp);
    snprintf(datapath, sizeof datapath, "%s/", import_tmp);

    imp_stats st;
    std::string err;
    if (imp_run(import_input.c_str(), opt, &st, &err) != 0)
        fail(err);

    // Everything was written: move the files into place.
    std::vector<std::string> names;
    if (DIR *dp = opendir(import_tmp)) {
        while (dirent *e = readdir(dp))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.emplace_back(e->d_name);
        closedir(dp);
    }
    for (const std::string &n : names) {
        std::string from = std::string(import_tmp) + "/" + n, to = out + "/" + n;
        if (rename(from.c_str(), to.c_str()) != 0)
            fail("cannot move " + n + " into " + out + ": " + strerror(errno));
    }
    cleanup_tmp();
    printf("{\"ways\":%ld,\"pieces\":%ld,\"nodes\":%ld,\"areas\":%ld,\"area_pieces\":%ld,\"places\":%ld,\"pois\":%ld,"
           "\"index\":%ld,\"tiles\":%ld}\n",
           st.ways, st.pieces, st.nodes, st.areas, st.area_pieces, st.places, st.pois, st.index, st.tiles);
}
} // namespace

void tools_register_import(CLI::App &app) {
    CLI::App *imp = app.add_subcommand("import", "turn an OpenStreetMap file into tile files and the name index");
    tools_add_dir_options(imp, &import_dirs);
    imp->add_option("INPUT", import_input, ".osm, .osm.bz2, .osm.gz or .osm.pbf file")->required();
    imp->add_option("--out", import_out, "directory for the tile files and search.mapidx")->required();
    imp->add_option("--bbox", import_bbox, "only what lies in W,S,E,N (degrees)");
    imp->add_flag("--quiet", import_quiet, "no progress lines on stderr");
    imp->callback(run_import);
    tools_register_drive(app);
}
