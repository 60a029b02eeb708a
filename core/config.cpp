// Working directories and the configuration file.
#include "core/config.h"

#include "core/hooks.h"
#include "core/system.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char configpath[CONFIG_PATHLEN];
char datapath[CONFIG_PATHLEN];
char logpath[CONFIG_PATHLEN];
int app_status = 0;

namespace {
char override_dir[3][CONFIG_PATHLEN]; // config, data, log
char override_gps[CONFIG_DEVICELEN];  // device of this run; empty: none
char file_gps[CONFIG_DEVICELEN];      // the device the configuration had before the override
// datapath and logpath as the configuration file (or the built-in value) has
// them: what config_save writes while a directory of this run is in use.
char file_dir[3][CONFIG_PATHLEN];
char dir_problem[CONFIG_PATHLEN + 96]; // the first directory refused as too long; empty: none

void copy_dir(char *dst, const char *src) {
    snprintf(dst, CONFIG_PATHLEN, "%s", src);
    config_dir_slash(dst);
}

} // namespace

void config_dir_slash(char *dst) {
    // A directory always ends with its separator so that a file name can be appended.
    size_t n = strlen(dst);
    if (n > 0 && dst[n - 1] != '/') {
        if (n + 1 < CONFIG_PATHLEN) {
            dst[n] = '/';
            dst[n + 1] = 0;
        } else {
            dst[n - 1] = '/';
        }
    }
}

void config_create_dir(const char *path) {
    if (dir_exist(path))
        return;
    char tmp[CONFIG_PATHLEN];
    snprintf(tmp, sizeof tmp, "%s", path);
    size_t n = strlen(tmp);
    if (n > 0)
        tmp[n - 1] = 0;
    d_printf("create config dir:%s", tmp);
    config_mkdirs(tmp);
}

namespace {
void rtrim_spaces(char *s) {
    size_t n = strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = 0;
}
} // namespace

int config_set_override(const char *configdir, const char *datadir, const char *logdir) {
    const char *dirs[3] = {configdir, datadir, logdir};
    const char *options[3] = {"--config-dir", "--data-dir", "--log-dir"};
    int rc = 0;
    for (int i = 0; i < 3; i++) {
        override_dir[i][0] = 0;
        if (!dirs[i] || !*dirs[i])
            continue;
        if (!config_dir_fits(dirs[i])) {
            config_dir_refuse(options[i], dirs[i]);
            rc = -1;
            continue;
        }
        copy_dir(override_dir[i], dirs[i]);
    }
    return rc;
}

int config_dir_fits(const char *dir) {
    size_t n = strlen(dir);
    size_t with_slash = n + (n > 0 && dir[n - 1] != '/' ? 1 : 0);
    return with_slash < static_cast<size_t>(CONFIG_DIRMAX) ? 1 : 0;
}

void config_dir_refuse(const char *what, const char *dir) {
    d_printf("config: %s '%s' is too long; refused", what, dir);
    if (dir_problem[0])
        return;
    // The directory itself is not repeated: it may be far longer than the line.
    snprintf(dir_problem, sizeof dir_problem, "%s is too long (%zu bytes; at most %d, so that its file names fit)",
             what, strlen(dir), CONFIG_DIRMAX - 2);
}

const char *config_dir_problem() {
    return dir_problem;
}

void config_set_gps_override(const char *device) {
    snprintf(override_gps, sizeof override_gps, "%s", device ? device : "");
}

int config_gps_override_active() {
    return override_gps[0] ? 1 : 0;
}

void config_reset() {
    for (auto &d : override_dir)
        d[0] = 0;
    override_gps[0] = 0;
    file_gps[0] = 0;
    for (auto &d : file_dir)
        d[0] = 0;
    dir_problem[0] = 0;
    configpath[0] = datapath[0] = logpath[0] = 0;
    app_status = 0;
}

void config_builtin_dir(const char *role, char *out, int outlen) {
    const char *env = nullptr;
    const char *fallback = nullptr;
    const char *sub = nullptr;
    if (strcmp(role, "config") == 0) {
        env = "XDG_CONFIG_HOME", fallback = ".config", sub = "torvanel/";
    } else if (strcmp(role, "data") == 0) {
        env = "XDG_DATA_HOME", fallback = ".local/share", sub = "torvanel/map/";
    } else {
        env = "XDG_STATE_HOME", fallback = ".local/state", sub = "torvanel/log/";
    }
    const char *base = getenv(env);
    // XDG: a relative value is invalid and is ignored.
    if (base && base[0] == '/') {
        snprintf(out, outlen, "%s%s%s", base, base[strlen(base) - 1] == '/' ? "" : "/", sub);
        return;
    }
    const char *home = getenv("HOME");
    if (!home || !*home)
        home = "/tmp";
    snprintf(out, outlen, "%s%s%s/%s", home, home[strlen(home) - 1] == '/' ? "" : "/", fallback, sub);
}

int config_mkdirs(const char *path) {
    char tmp[CONFIG_PATHLEN];
    snprintf(tmp, sizeof tmp, "%s", path);
    size_t n = strlen(tmp);
    while (n > 1 && tmp[n - 1] == '/')
        tmp[--n] = 0;
    if (n == 0)
        return -1;
    for (char *p = tmp + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        if (mkdir(tmp, 0755) != 0 && errno != EEXIST)
            return -1;
        *p = '/';
    }
    if (mkdir(tmp, 0755) != 0 && errno != EEXIST)
        return -1;
    return dir_exist(tmp) ? 0 : -1;
}

FILE *config_open_replace(const char *path, char *tmpname, int tmplen) {
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe is written directly (a rename would replace it);
        // a pipe without a reader fails at once instead of waiting for one.
        tmpname[0] = 0;
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        FILE *f = fdopen(fd, "w");
        if (!f)
            close(fd);
        return f;
    }
    int fd = file_create_beside(path, tmpname, static_cast<size_t>(tmplen));
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        int e = errno;
        close(fd);
        unlink(tmpname);
        errno = e;
    }
    return f;
}

int config_commit_file(FILE *f, const char *tmpname, const char *path) {
    bool ok = ferror(f) == 0 && fflush(f) == 0;
    int err = ok ? 0 : errno;
    if (ok && tmpname[0] && fsync(fileno(f)) != 0) {
        ok = false;
        err = errno;
    }
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!tmpname[0]) {
        errno = err;
        return ok ? 0 : -1;
    }
    if (!ok || rename(tmpname, path) != 0) {
        if (ok)
            err = errno;
        unlink(tmpname);
        errno = err ? err : EIO;
        return -1;
    }
    return 0;
}

void config_getfilename(char *out, int outlen) {
    snprintf(out, outlen, "%sconfig.txt", configpath);
}

const char *config_override_dir(int role) {
    return override_dir[role];
}
const char *config_override_gps() {
    return override_gps;
}
char *config_file_dir(int role) {
    return file_dir[role];
}
char *config_file_gps() {
    return file_gps;
}

void config_dirs_init() {
    char dir[CONFIG_PATHLEN];
    char *paths[3] = {configpath, datapath, logpath};
    const char *roles[3] = {"config", "data", "log"};
    for (int i = 0; i < 3; i++) {
        if (override_dir[i][0]) {
            snprintf(paths[i], CONFIG_PATHLEN, "%s", override_dir[i]);
        } else {
            config_builtin_dir(roles[i], dir, sizeof dir);
            if (!config_dir_fits(dir)) {
                // Never a cut name: the directory stays unset and the start is refused.
                char what[48];
                snprintf(what, sizeof what, "the built-in %s directory", roles[i]);
                config_dir_refuse(what, dir);
                dir[0] = 0;
            }
            snprintf(paths[i], CONFIG_PATHLEN, "%s", dir);
        }
    }
    // The log directory must exist before the trace can be written into it.
    config_create_dir(logpath);
    d_print_init();
    config_create_dir(configpath);
    config_create_dir(logpath);
}

FILE *config_fopen_read(const char *path) {
    // Opened without waiting: a pipe or a device under the name is refused
    // at once instead of blocking until something writes to it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        d_printf("%s is not a regular file: not read", path);
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "r");
    if (!f)
        close(fd);
    return f;
}

int config_getline(FILE *f, char *buf, int size, const char *path, int nr) {
    if (!fgets(buf, size, f))
        return 0;
    size_t n = strlen(buf);
    if ((n > 0 && buf[n - 1] == '\n') || n + 1 < static_cast<size_t>(size))
        return 1; // a whole line, or the last one of the file without its line feed
    // The buffer is full: the line fits only when its line feed or the end of the file follows.
    int c = getc(f);
    if (c == EOF || c == '\n')
        return 1;
    while (c != EOF && c != '\n')
        c = getc(f);
    char msg[CONFIG_PATHLEN + 96];
    snprintf(msg, sizeof msg, "%s: line %d longer than %d bytes, ignored", path, nr, size - 1);
    d_printf("config: %s", msg);
    status_report(msg, -1);
    return -1;
}

int config_read(const char *fname, void (*apply)(const char *key, const char *value)) {
    FILE *f = config_fopen_read(fname);
    if (!f)
        return -1;
    char line[CONFIG_LINELEN];
    int rc, nr = 0;
    while ((rc = config_getline(f, line, sizeof line, fname, ++nr)) != 0) {
        if (rc < 0)
            continue;
        char *lf = strchr(line, '\n');
        if (lf) {
            // The CR of a CR LF line end belongs to the line end, not to the value.
            if (lf > line && lf[-1] == '\r')
                lf--;
            *lf = 0;
        }
        if (line[0] == 0)
            continue;
        char *key = line;
        while (*key && isspace(static_cast<unsigned char>(*key)))
            key++;
        char *eq = strchr(line, '=');
        if (!eq)
            continue;
        *eq = 0;
        char *value = eq + 1;
        while (*value == ' ')
            value++;
        rtrim_spaces(key);
        rtrim_spaces(value);
        if (value[0] == 0)
            continue;
        for (char *k = key; *k; k++)
            *k = static_cast<char>(tolower(static_cast<unsigned char>(*k)));
        apply(key, value);
    }
    fclose(f);
    return 0;
}
