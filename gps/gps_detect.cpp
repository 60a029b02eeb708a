// Receiver detection: serial candidates by glob, each listened to at the
// rates of the baud table; a gpsd by its greeting.
#include "gps/gps_detect.h"

#include "core/system.h"
#include "platform/serial.h"
#include "platform/tcp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// Finds a receiver by building a fresh candidate list on each search and probing its entries one
// by one until one answers. gps_detect_next drives this: it turns the configuration into device
// strings, sends each to the serial or the gpsd probe by its prefix, and writes the first that
// answers to the caller's buffer. The serial probe sets a rate and feeds what it reads into a line
// assembler, whose checksum test decides. The only state kept between searches is the caller's
// cursor, an index into a list that may have changed since.
const gps_detect_config gps_detect_default = {
    {"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*", nullptr},
    "localhost",
    GPS_GPSD_PORT,
    GPS_DETECT_LISTEN_MS,
    nullptr,
};

namespace {

// Indexes into the baud table in the order they are tried: the NMEA rate
// 4800 first, then the rates receivers are usually set to.
constexpr int PROBE_ORDER[GPS_SERIAL_BAUDCNT] = {2, 3, 5, 7, 6, 4, 1, 0};

int hexval(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Listens at the rate already set; 1 when a valid line came, 0 at the
// deadline, -1 when the device went, -2 when keep_alive gave up.
int listen_for_nmea(int fd, int ms, int (*keep_alive)()) {
    // The assembler outlives the single reads, so a sentence split over several of them is still
    // recognised.
    gps_detect_line line;
    line.len = -1;
    long long deadline = now_ms() + ms;
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0)
            return 0;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
        if (r < 0 && errno != EINTR)
            return -1;
        if (keep_alive && keep_alive())
            return -2;
        if (r <= 0)
            continue;
        if (p.revents & (POLLERR | POLLNVAL))
            return -1;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        // A hang-up counts only once read returns nothing, so bytes that arrived before it are
        // still examined.
        if (n == 0 && (p.revents & POLLHUP))
            return -1;
        if (n > 0 && gps_detect_feed(&line, buf, static_cast<int>(n)))
            return 1;
    }
}

} // namespace

int gps_nmea_checksum_ok(const char *line) {
    if (!line || line[0] != '$')
        return 0;
    // The checksum is the XOR of the characters between '$' and '*', both excluded.
    unsigned sum = 0;
    int i = 1;
    for (; line[i] && line[i] != '*'; i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        // Bytes outside printable ASCII, typical of a wrong baud rate, reject the line at once.
        if (c < 0x20 || c > 0x7e)
            return 0;
        sum ^= c;
    }
    // At least a talker and a sentence name before the checksum.
    if (line[i] != '*' || i < 6)
        return 0;
    int h = hexval(line[i + 1]), l = hexval(line[i + 2]);
    if (h < 0 || l < 0 || line[i + 3])
        return 0;
    // The first digit is the high half: "4A" gives 4 * 16 + 10 = 74.
    return static_cast<unsigned>(h * 16 + l) == sum ? 1 : 0;
}

int gps_detect_feed(gps_detect_line *l, const char *bytes, int n) {
    for (int i = 0; i < n; i++) {
        char c = bytes[i];
        // A '$' restarts the line even in the middle of another, so a sentence after a truncated
        // one is not lost.
        if (c == '$') {
            l->len = 0;
            l->text[l->len++] = c;
        } else if (c == '\r' || c == '\n') {
            int done = 0;
            if (l->len > 0) {
                l->text[l->len] = 0;
                done = gps_nmea_checksum_ok(l->text);
            }
            l->len = -1;
            // Returns at once; bytes left after this line end are not looked at.
            if (done)
                return 1;
        } else if (l->len >= 0) {
            // The text array has one byte more than this limit, for the terminator. An overlong
            // line is dropped and the rest of it ignored until the next '$'.
            if (l->len >= GPS_DETECT_LINELEN)
                l->len = -1;
            else
                l->text[l->len++] = c;
        }
    }
    return 0;
}

int gps_detect_candidates(const gps_detect_config *cfg, char (*out)[GPS_DEVICELEN], int max) {
    if (!cfg)
        cfg = &gps_detect_default;
    int n = 0;
    // Holds resolved paths, so a by-id link and the /dev/ttyUSB0 it points to count as one device.
    // The name found first is kept, which makes the pattern order matter.
    char seen[GPS_DETECT_MAX][PATH_MAX];
    int seen_n = 0;
    for (int k = 0; k < GPS_DETECT_PATTERNS && cfg->patterns[k] && n < max; k++) {
        glob_t g;
        // A pattern without a match also returns non-zero, and the search goes on with the next
        // one.
        if (glob(cfg->patterns[k], 0, nullptr, &g) != 0) {
            globfree(&g);
            continue;
        }
        for (size_t i = 0; i < g.gl_pathc && n < max && seen_n < GPS_DETECT_MAX; i++) {
            const char *path = g.gl_pathv[i];
            char real[PATH_MAX];
            struct stat st;
            if (!realpath(path, real) || stat(real, &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
            bool dup = false;
            for (int s = 0; s < seen_n; s++)
                dup = dup || strcmp(seen[s], real) == 0;
            // The device string must hold the path with a rate after it.
            if (dup || strlen(path) + 16 >= GPS_DEVICELEN)
                continue;
            snprintf(seen[seen_n++], PATH_MAX, "%s", real);
            snprintf(out[n++], GPS_DEVICELEN, "serial:%s", path);
        }
        globfree(&g);
    }
    if (cfg->gpsd_host && n < max) {
        // A colon in the host means an IPv6 address; the brackets keep its colons apart from the
        // one before the port.
        if (strchr(cfg->gpsd_host, ':'))
            snprintf(out[n++], GPS_DEVICELEN, "gpsd:[%s]:%d", cfg->gpsd_host, cfg->gpsd_port);
        else
            snprintf(out[n++], GPS_DEVICELEN, "gpsd:%s:%d", cfg->gpsd_host, cfg->gpsd_port);
    }
    return n;
}

int gps_detect_probe_serial(const char *path, const gps_detect_config *cfg) {
    if (!cfg)
        cfg = &gps_detect_default;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        d_printf("%s:%d detect: %s cannot be opened (%s)", "gps_detect", __LINE__, path, strerror(errno));
        return 0;
    }
    struct termios old;
    // Saves the settings for the restore at the end; a character device that is not a terminal
    // fails here and is passed over.
    if (tcgetattr(fd, &old) != 0) {
        close(fd);
        return 0;
    }
    int found = 0;
    for (int k = 0; k < GPS_SERIAL_BAUDCNT && !found; k++) {
        int idx = PROBE_ORDER[k];
        if (cfg->progress)
            cfg->progress(path, gps_serial_baudratearray[idx]);
        // A rate that cannot be set is skipped, and the others still get their turn.
        if (serial_set_raw(fd, gps_serial_baudratearray[idx]) != 0)
            continue;
        // What arrived at the old rate says nothing about this one.
        tcflush(fd, TCIFLUSH);
        int r = listen_for_nmea(fd, cfg->listen_ms, cfg->keep_alive);
        if (r == -2)
            found = -1;
        // A vanished device ends the loop with found still 0, so the caller moves on to the next
        // candidate; only -2 becomes -1.
        if (r < 0)
            break;
        if (r > 0)
            found = gps_serial_baudratearray[idx];
    }
    tcsetattr(fd, TCSANOW, &old);
    close(fd);
    d_printf("%s:%d detect: %s %s %d", "gps_detect", __LINE__, path, found > 0 ? "answers at" : "silent,", found);
    return found;
}

int gps_detect_probe_gpsd(const char *host, int port) {
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    if (!host)
        return 0;
    // Taken before the connect, so both share one budget: a connect of 300 ms leaves 700 ms for
    // the greeting.
    long long deadline = now_ms() + GPS_DETECT_GPSD_MS;
    int fd = tcp_connect(host, service, GPS_DETECT_GPSD_MS);
    if (fd < 0)
        return 0;
    // gpsd greets every client with its VERSION object.
    int ok = 0;
    char buf[512];
    size_t have = 0;
    while (!ok) {
        long long left = deadline - now_ms();
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        have += static_cast<size_t>(n);
        buf[have] = 0;
        // Searches everything received so far, since the greeting may arrive in pieces.
        ok = strstr(buf, "\"class\":\"VERSION\"") != nullptr;
        if (have >= sizeof buf - 1)
            break;
    }
    tcp_close(fd);
    return ok;
}

int gps_detect_next(const gps_detect_config *cfg, int *cursor, char *out, int outlen) {
    if (!cfg)
        cfg = &gps_detect_default;
    char cand[GPS_DETECT_MAX][GPS_DEVICELEN];
    int n = gps_detect_candidates(cfg, cand, GPS_DETECT_MAX);
    // With four candidates and a cursor of 1 the order is 2, 3, 0, 1, so the receiver found last
    // is tried last.
    int start = cursor && *cursor >= 0 ? *cursor + 1 : 0;
    for (int k = 0; k < n; k++) {
        int i = (start + k) % n;
        const char *c = cand[i];
        if (strncmp(c, "serial:", 7) == 0) {
            int baud = gps_detect_probe_serial(c + 7, cfg);
            // Giving up ends the whole search, not just this candidate.
            if (baud < 0)
                return 0;
            if (!baud)
                continue;
            snprintf(out, static_cast<size_t>(outlen), "%s,%d", c, baud);
        } else {
            if (cfg->progress)
                cfg->progress(c, 0);
            if (!gps_detect_probe_gpsd(cfg->gpsd_host, cfg->gpsd_port))
                continue;
            snprintf(out, static_cast<size_t>(outlen), "%s", c);
        }
        if (cursor)
            *cursor = i;
        return 1;
    }
    return 0;
}
