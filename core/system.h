// The trace call, the fatal stop, the buffer cursors with which the tile
// format writes and reads its records, a bounded swap, two existence tests and
// the monotonic clock.
// The trace is off unless switched on (d_trace_enable, or TORVANEL_TRACE=1 in
// the environment); when on it writes to "logfile.txt" in the log directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

constexpr int MEMSWAP_MAX = 32;       // largest count memswap accepts
constexpr int LOGFILE_NAMELEN = 128;  // trace file path, terminator included
constexpr int FILE_TMPSUFFIXMAX = 12; // what file_create_beside adds to a name, terminator included

// --- start and reset
// Starts the trace: forms "<logpath>logfile.txt", deletes an old one, emits the banner.
void d_print_init();
// Switches the trace on or off; takes effect at the next d_print_init.
void d_trace_enable(bool on);
// True while trace output is being written.
bool d_trace_active();
// Closes the trace file and forgets the switch (tests).
void system_reset();

// --- trace and fatal stop
// Formats the message into the trace file when the trace is active; else nothing.
void d_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// There is no call chain to print: it writes nothing.
void d_print_backtrace();
// Ends the process through exit() with the status. The only fatal stop.
[[noreturn]] void errorexit(int status);

// --- buffer cursors (raw bytes, host order, no alignment demands)
// Copies n bytes to dst; returns dst + n.
uint8_t *mempush(uint8_t *dst, const void *src, size_t n);
// Copies n bytes from src; returns src + n.
const uint8_t *mempop(const uint8_t *src, void *dst, size_t n);
// Copies the zero-terminated string at src with its terminator to dst, stores
// length + 1 in *len; returns src past the terminator.
const uint8_t *memstrpop(const uint8_t *src, char *dst, int *len);
// Exchanges n bytes of a and b; n above MEMSWAP_MAX is fatal (status -1).
void memswap(void *a, void *b, int n);

// --- files written whole
// Creates a new, empty file beside target for writing its next contents:
// "<target>.tmp", or "<target>.tmp.XXXXXX" when that name is taken (a file
// left by a run cut short, or a link). The name is always created new
// (O_CREAT | O_EXCL | O_NOFOLLOW), so nothing that already exists there is
// followed or truncated. The descriptor (read-write, close-on-exec, 0644
// under the umask) with its name in tmpname, or -1 with errno set
// (ENAMETOOLONG when the name does not fit tmplen).
int file_create_beside(const char *target, char *tmpname, size_t tmplen);
// Syncs and closes fd and renames tmpname over target. 0, or -1 with errno
// set: the temporary file is removed and target is left as it was.
int file_commit_beside(int fd, const char *tmpname, const char *target);

// --- reading at an offset
// Reads up to n bytes of fd at off (a read cut by a signal is tried again):
// the count read, 0 at the end, -1 on error.
ssize_t file_read_at(int fd, void *buf, size_t n, int64_t off);
// The size of the open file fd in bytes, -1 when it cannot be asked.
int64_t file_size_of(int fd);
// Writes all n bytes of buf to fd, at offset at (pwrite) or, for at < 0, at
// the file position; a write cut by a signal goes on. False when a write
// fails (errno says why; ENOSPC for a write that took nothing).
bool file_write_all(int fd, const void *buf, size_t n, int64_t at = -1);

// --- existence tests (the record stays valid until the next call of the same function)
// The stat record of path when it exists (file or directory), else nullptr.
struct stat *file_exist(const char *path);
// The stat record of path when it is a directory, else nullptr.
struct stat *dir_exist(const char *path);

// --- clock
// Milliseconds of the monotonic clock (an arbitrary start; never steps back), for timeouts.
long long now_ms();
