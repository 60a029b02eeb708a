// Options and helpers shared by the subcommands.
#include "tools/commands.h"

#include "app/app_config.h"
#include "core/config.h"
#include "core/system.h"
#include "core/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

// The options write straight into the fields of dirs, so the struct must outlive the parse; an
// option that is not given leaves its field as it was.
void tools_add_dir_options(CLI::App *cmd, tool_dirs *dirs) {
    cmd->add_option("--config-dir", dirs->config_dir, "configuration directory");
    cmd->add_option("--data-dir", dirs->data_dir, "map data directory");
    cmd->add_option("--log-dir", dirs->log_dir, "log directory");
    cmd->add_flag("--trace", dirs->trace, "write the trace to logfile.txt in the log directory");
}

void tools_exit_on_dir_problem() {
    if (config_dir_problem()[0]) {
        fprintf(stderr, "torvanel: %s\n", config_dir_problem());
        exit(2);
    }
}

void tools_start(const tool_dirs &dirs, bool create_data) {
    if (dirs.trace)
        d_trace_enable(true);
    // The overrides must be in place before config_init and config_load use the directories. The
    // problem check runs on both sides of those two calls: first for a directory refused on the
    // command line, then for one that shows up while the configuration is read.
    config_set_override(dirs.config_dir.c_str(), dirs.data_dir.c_str(), dirs.log_dir.c_str());
    tools_exit_on_dir_problem();
    config_init();
    config_load();
    tools_exit_on_dir_problem();
    if (!tools_data_dir_readable())
        exit(1);
    // The map data directory is created at start-up when it is missing.
    if (create_data && !dir_exist(datapath))
        config_mkdirs(datapath);
}

bool tools_map_data_present() {
    DIR *dp = opendir(datapath);
    if (!dp)
        return false;
    bool found = false;
    while (dirent *e = readdir(dp)) {
        size_t n = strlen(e->d_name);
        // The shortest name accepted is "mlon.mapdata". The test n > 8 comes before the suffix
        // test, so that d_name + n - 8 cannot point before the name.
        if (!strncmp(e->d_name, "mlon", 4) && n > 8 && !strcmp(e->d_name + n - 8, ".mapdata")) {
            found = true;
            break;
        }
    }
    closedir(dp);
    return found;
}

// Appends to out and keeps what it already holds, so a caller can build an object piece by piece.
void json_string(std::string &out, const char *s) {
    out += '"';
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    const unsigned char *end = p + strlen(s);
    while (*p) {
        switch (*p) {
        case '"':
            out += "\\\"";
            p++;
            continue;
        case '\\':
            out += "\\\\";
            p++;
            continue;
        case '\n':
            out += "\\n";
            p++;
            continue;
        case '\r':
            out += "\\r";
            p++;
            continue;
        case '\t':
            out += "\\t";
            p++;
            continue;
        default:
            break;
        }
        if (*p < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", *p);
            out += buf;
            p++;
            continue;
        }
        // JSON text is UTF-8: a byte that starts no valid sequence (names
        // from outside files may hold any bytes) becomes U+FFFD.
        int n = utf8_valid(p, end);
        if (n == 0) {
            out += "\\ufffd";
            p++;
            continue;
        }
        out.append(reinterpret_cast<const char *>(p), n);
        p += n;
    }
    out += '"';
}
