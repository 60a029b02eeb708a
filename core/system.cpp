// Trace, fatal stop, buffer cursors, bounded swap, existence tests.
#include "core/system.h"

#include "core/config.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Holds the process-wide trace state and the low-level helpers for buffers, files and time.
// d_print_init decides from the switch or the environment whether to open the trace file, and
// d_printf writes only while that file is open, so messages before it are dropped. The file
// helpers form a sequence: file_create_beside yields a descriptor and name, file_write_all can
// fill it, and file_commit_beside puts it in the target's place.
bool trace_on = false;
bool trace_env_checked = false;
FILE *trace_file = nullptr;
char logfile[LOGFILE_NAMELEN];
// Each existence test has a record of its own, so a result of file_exist survives a call of
// dir_exist.
struct stat file_stat;
struct stat dir_stat;
} // namespace

void d_trace_enable(bool on) {
    trace_on = on;
    // Marks the environment as already consulted, so d_print_init keeps this choice over
    // TORVANEL_TRACE.
    trace_env_checked = true;
}

bool d_trace_active() {
    return trace_file != nullptr;
}

void system_reset() {
    if (trace_file)
        fclose(trace_file);
    trace_file = nullptr;
    trace_on = false;
    trace_env_checked = false;
    logfile[0] = 0;
}

void d_printf(const char *fmt, ...) {
    if (!trace_file)
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    localtime_r(&ts.tv_sec, &t);
    fprintf(trace_file, "%02d:%02d:%02d.%03ld ", t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(trace_file, fmt, ap);
    va_end(ap);
    // Looks at the format, not the expanded text: a newline that arrives through an argument does
    // not suppress the one added here.
    size_t n = strlen(fmt);
    if (n == 0 || fmt[n - 1] != '\n')
        fputc('\n', trace_file);
    // Flushed at every line so that the trace is complete when the process dies.
    fflush(trace_file);
}

void d_print_backtrace() {}

void errorexit(int status) {
    d_printf("errorexit(%d)", status);
    exit(status);
}

void d_print_init() {
    if (!trace_env_checked) {
        const char *env = getenv("TORVANEL_TRACE");
        // Anything but an unset, empty or "0" value switches the trace on.
        trace_on = env && *env && strcmp(env, "0") != 0;
        trace_env_checked = true;
    }
    snprintf(logfile, sizeof logfile, "%slogfile.txt", logpath);
    // A repeated start closes the earlier stream before its file is unlinked and created again.
    if (trace_file) {
        fclose(trace_file);
        trace_file = nullptr;
    }
    // An earlier run's trace is gone after every start; a missing directory
    // makes this fail silently, and without a log directory (one refused as
    // too long) there is no trace file at all.
    if (logpath[0])
        unlink(logfile);
    if (trace_on && logpath[0]) {
        // Created new: a link put in its place is not followed.
        int fd = open(logfile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        trace_file = fd >= 0 ? fdopen(fd, "w") : nullptr;
        // When fdopen fails no stream owns the descriptor, so it is closed here; otherwise fclose
        // closes it with the stream.
        if (fd >= 0 && !trace_file)
            close(fd);
    }

    d_printf("\n");
    d_printf("************************************************************");
    d_printf("*               Starting                                   *");
    d_printf("************************************************************");
    d_printf("float: %zu, char: %zu, int16: %zu, int32: %zu, int64: %zu", sizeof(float), sizeof(char), sizeof(int16_t),
             sizeof(int32_t), sizeof(int64_t));
    d_printf("long long: %zu, long: %zu, int: %zu (%d..%d), short: %zu", sizeof(long long), sizeof(long), sizeof(int),
             INT_MIN, INT_MAX, sizeof(short));
    d_printf("\nTest for Backtraces:");
    d_printf("seems not to work\n");
}

uint8_t *mempush(uint8_t *dst, const void *src, size_t n) {
    memcpy(dst, src, n);
    return dst + n;
}

const uint8_t *mempop(const uint8_t *src, void *dst, size_t n) {
    memcpy(dst, src, n);
    return src + n;
}

const uint8_t *memstrpop(const uint8_t *src, char *dst, int *len) {
    // The count includes the terminator: "ab" stores 3 in *len and moves the cursor by 3. The
    // source must be terminated and dst must have room for it all.
    size_t n = strlen(reinterpret_cast<const char *>(src)) + 1;
    memcpy(dst, src, n);
    *len = static_cast<int>(n);
    return src + n;
}

void memswap(void *a, void *b, int n) {
    if (n > MEMSWAP_MAX) {
        d_printf("memswap maximum memory size of 32 bytes overrun size:%d", n);
        errorexit(-1);
    }
    // A negative n would become a huge size_t in the copies below.
    if (n <= 0)
        return;
    unsigned char tmp[MEMSWAP_MAX];
    memcpy(tmp, a, n);
    memmove(a, b, n);
    memcpy(b, tmp, n);
}

struct stat *file_exist(const char *path) {
    if (!path || stat(path, &file_stat) != 0)
        return nullptr;
    return &file_stat;
}

struct stat *dir_exist(const char *path) {
    if (!path || stat(path, &dir_stat) != 0)
        return nullptr;
    // On Linux these are the file type mask and the directory type of st_mode. Since stat follows
    // links, a link to a directory passes.
    if ((dir_stat.st_mode & 0xF000) != 0x4000)
        return nullptr;
    return &dir_stat;
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 345678901 ns give 2345.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ssize_t file_read_at(int fd, void *buf, size_t n, int64_t off) {
    for (;;) {
        ssize_t r = pread(fd, buf, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR)
            continue;
        // A short count is passed on as it is; a caller that needs all n bytes has to ask again
        // from the new offset.
        return r;
    }
}

bool file_write_all(int fd, const void *buf, size_t n, int64_t at) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = at >= 0 ? pwrite(fd, p, n, static_cast<off_t>(at)) : write(fd, p, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            // A write that returns 0 sets no errno, so one is supplied for the caller.
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        // After 60 of 100 bytes at offset 4096, the next turn writes 40 at 4156. A negative at
        // stays untouched, since it selects writing at the file position.
        if (at >= 0)
            at += w;
    }
    return true;
}

int64_t file_size_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int file_create_beside(const char *target, char *tmpname, size_t tmplen) {
    static unsigned counter = 0;
    if (!target || !*target || tmplen == 0) {
        errno = EINVAL;
        return -1;
    }
    // The first try uses the plain name, the other 63 a tagged one.
    for (int attempt = 0; attempt < 64; attempt++) {
        int n;
        if (attempt == 0) {
            n = snprintf(tmpname, tmplen, "%s.tmp", target);
        } else {
            // A name of its own: the clock, the process and a counter mixed.
            timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            // The counter changes the mix even when two tries of one process read the same clock
            // value.
            uint64_t v = static_cast<uint64_t>(ts.tv_nsec) * 2654435761u ^ static_cast<uint64_t>(getpid()) << 20 ^
                         static_cast<uint64_t>(++counter) * 0x9e3779b97f4a7c15ull;
            char tag[7];
            // Takes six base-36 digits, lowest first: a v of 37 gives "bbaaaa".
            for (int i = 0; i < 6; i++, v /= 36)
                tag[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[v % 36];
            tag[6] = 0;
            n = snprintf(tmpname, tmplen, "%s.tmp.%s", target, tag);
        }
        // A truncated name would denote a different file, so it is refused. Tagged names are 7
        // characters longer, so a buffer that fits the plain name can still fail here.
        if (n < 0 || static_cast<size_t>(n) >= tmplen) {
            tmpname[0] = 0;
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(tmpname, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        // Only a name already taken, by a file or a link, is worth another try; other errors would
        // come back under a new name.
        if (errno != EEXIST && errno != ELOOP) {
            int e = errno;
            // An empty name keeps the caller from acting on a file that was not created here.
            tmpname[0] = 0;
            errno = e;
            return -1;
        }
    }
    tmpname[0] = 0;
    errno = EEXIST;
    return -1;
}

int file_commit_beside(int fd, const char *tmpname, const char *target) {
    // The data is synced before the rename, so the target's name does not move to contents that
    // failed to reach the disk.
    int err = fsync(fd) == 0 ? 0 : errno;
    // The descriptor is closed even after a failed sync, so the caller must not use it again
    // whatever the result. The first error is the one kept.
    if (close(fd) != 0 && err == 0)
        err = errno;
    // Both names lie in one directory, so the rename replaces the target in one step.
    if (err == 0 && rename(tmpname, target) != 0)
        err = errno;
    if (err == 0)
        return 0;
    unlink(tmpname);
    // unlink may change errno, so the saved error is put back after it.
    errno = err;
    return -1;
}
