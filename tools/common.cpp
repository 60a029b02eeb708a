// Options and helpers shared by the subcommands.
#include "tools/commands.h"

#include "app/app_config.h"
#include "core/config.h"
#include "core/system.h"

#include <cstdio>
#include <cstdlib>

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

namespace {
// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes there
// are not one: overlong forms, surrogates and code points above U+10FFFF count
// as invalid.
int utf8_seq(const unsigned char *p) {
    unsigned c = p[0];
    int n;
    unsigned min;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, min = 0x80, c &= 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, min = 0x800, c &= 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, min = 0x10000, c &= 0x07;
    else
        return 0;
    for (int i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}
} // namespace

void json_string(std::string &out, const char *s) {
    out += '"';
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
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
        int n = utf8_seq(p);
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
