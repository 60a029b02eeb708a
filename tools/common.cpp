// Options and helpers shared by the subcommands.
#include "tools/commands.h"

#include "core/config.h"
#include "core/system.h"

#include <cstdio>

void tools_add_dir_options(CLI::App *cmd, tool_dirs *dirs) {
    cmd->add_option("--config-dir", dirs->config_dir, "configuration directory");
    cmd->add_option("--data-dir", dirs->data_dir, "map data directory");
    cmd->add_option("--log-dir", dirs->log_dir, "log directory");
    cmd->add_flag("--trace", dirs->trace, "write the trace to logfile.txt in the log directory");
}

void tools_start(const tool_dirs &dirs) {
    if (dirs.trace)
        d_trace_enable(true);
    config_set_override(dirs.config_dir.c_str(), dirs.data_dir.c_str(), dirs.log_dir.c_str());
    config_init();
    config_load();
    // The map data directory is created at start-up when it is missing.
    if (!dir_exist(datapath))
        config_mkdirs(datapath);
}

void json_string(std::string &out, const char *s) {
    out += '"';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (*p < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", *p);
                out += buf;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
    out += '"';
}
