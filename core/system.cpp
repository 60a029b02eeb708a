// Trace, fatal stop, buffer cursors, bounded swap, existence tests.
#include "core/system.h"

#include "core/config.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {
bool trace_on = false;
bool trace_env_checked = false;
FILE *trace_file = nullptr;
char logfile[LOGFILE_NAMELEN];
struct stat file_stat;
struct stat dir_stat;
} // namespace

void d_trace_enable(bool on) {
    trace_on = on;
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
        trace_on = env && *env && strcmp(env, "0") != 0;
        trace_env_checked = true;
    }
    snprintf(logfile, sizeof logfile, "%slogfile.txt", logpath);
    if (trace_file) {
        fclose(trace_file);
        trace_file = nullptr;
    }
    // An earlier run's trace is gone after every start; a missing directory
    // makes this fail silently.
    unlink(logfile);
    if (trace_on)
        trace_file = fopen(logfile, "w");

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
    if ((dir_stat.st_mode & 0xF000) != 0x4000)
        return nullptr;
    return &dir_stat;
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
