// Tile download over HTTP.
//
// Sections: the server setting - the reply scan and body writer - the tile
// check - the download.
//
// The request (every line ends with a single line feed):
//   GET /rurazudod/map/mlon193lat232.mapdata HTTP/1.0
//   User-Agent: gtorvanel map-dl Version:0.0.1
//   Host: maps.example.org
//   <empty line>
// A reply the download takes (HTTP/1.0 or 1.1, the connection closed by the
// server at the end):
//   HTTP/1.1 200 OK\r\n
//   Content-Length: 1405952\r\n      (optional; checked against the body when sent)
//   ...\r\n
//   \r\n
//   <the tile file, byte for byte>
//
// The tile file is replaced only when the server has closed the connection
// after the whole announced body, and the body is a tile file whose header
// the reader accepts and whose records lie in the tile asked for; in every
// other case the old file stays and the temporary file is deleted. The
// temporary file is "<tile path>.part", a name of its own (a tile rebuild
// uses ".tmp"): a stale one left by a killed download is removed before the
// next download creates the name anew, and the tile reader keeps the tile
// unwritten while the name exists during a download.
#include "map/map_webload.h"

#include "core/config.h"
#include "core/hooks.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_coord.h"
#include "map/map_loadsave.h"
#include "map/map_rules.h"
#include "platform/shell.h"
#include "platform/tcp.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

char map_web_host[MAP_WEB_HOSTLEN] = "localhost";
char map_web_port[MAP_WEB_PORTLEN] = "80";
int map_web_stall_ms = MAP_WEB_STALL_MS;
int map_web_deadline_ms = MAP_WEB_DEADLINE_MS;
int map_web_cancel_hint = 0;
map_web_outcome map_web_last;

namespace {

struct result_def {
    int result;
    const char *name;
};
constexpr result_def result_names[] = {
    {MAP_WEB_OK,        "ok"           },
    {MAP_WEB_NOCONNECT, "no-connection"},
    {MAP_WEB_REFUSED,   "refused"      },
    {MAP_WEB_BADREPLY,  "bad-reply"    },
    {MAP_WEB_SHORT,     "cut-short"    },
    {MAP_WEB_NOTTILE,   "not-a-tile"   },
    {MAP_WEB_STALLED,   "stalled"      },
    {MAP_WEB_RECVERR,   "receive-error"},
    {MAP_WEB_FILEERR,   "file-error"   },
    {MAP_WEB_BUSY,      "busy"         },
    {MAP_WEB_WRONGCELL, "wrong-cell"   },
    {MAP_WEB_CANCELLED, "cancelled"    },
};
static_assert(sizeof result_names / sizeof result_names[0] == MAP_WEB_RESULT_COUNT);

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// True when [p, end) begins with the lower-case name, compared case-insensitively.
bool starts_with_ci(const char *p, const char *end, const char *name) {
    for (; *name; name++, p++)
        if (p >= end || lower(*p) != *name)
            return false;
    return true;
}

int running = 0; // a download runs (the window handles events meanwhile)
int cancel = 0;  // the user asked the running download to stop

} // namespace

void map_webload_reset() {
    snprintf(map_web_host, sizeof map_web_host, "%s", MAP_WEB_DEFAULT_HOST);
    snprintf(map_web_port, sizeof map_web_port, "%s", MAP_WEB_DEFAULT_PORT);
    map_web_stall_ms = MAP_WEB_STALL_MS;
    map_web_deadline_ms = MAP_WEB_DEADLINE_MS;
    map_web_cancel_hint = 0;
    cancel = 0;
    map_web_last = map_web_outcome{};
    map_web_last.announced = -1;
    map_web_last.rules_result = -1;
}

// ---------------------------------------------------------------- the server setting

int map_web_set_server(const char *text) {
    if (!text)
        return -1;
    char host[MAP_WEB_HOSTLEN];
    const char *port = MAP_WEB_DEFAULT_PORT;
    size_t n = strlen(text);
    const char *hb = text, *he = text + n;
    if (text[0] == '[') {
        // "[v6addr]" or "[v6addr]:port"
        const char *close = strchr(text, ']');
        if (!close)
            return -1;
        hb = text + 1;
        he = close;
        if (close[1] == ':')
            port = close + 2;
        else if (close[1] != 0)
            return -1;
    } else {
        const char *colon = strchr(text, ':');
        // More than one colon: a bare IPv6 address, the port is the default.
        if (colon && !strchr(colon + 1, ':')) {
            he = colon;
            port = colon + 1;
        }
    }
    size_t hl = static_cast<size_t>(he - hb);
    if (hl == 0 || hl >= sizeof host)
        return -1;
    for (const char *p = hb; p < he; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The host goes into the request's Host line: nothing that could end
        // the line or start another field there.
        if (c <= ' ' || c == 0x7f || c == '/' || c == '[' || c == ']')
            return -1;
    }
    size_t pl = strlen(port);
    if (pl == 0 || pl >= MAP_WEB_PORTLEN)
        return -1;
    long v = 0;
    for (const char *p = port; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        v = v * 10 + (*p - '0');
    }
    if (v < 1 || v > 65535)
        return -1;
    memcpy(host, hb, hl);
    host[hl] = 0;
    snprintf(map_web_host, sizeof map_web_host, "%s", host);
    snprintf(map_web_port, sizeof map_web_port, "%ld", v);
    return 0;
}

void map_web_get_server(char *out, int size) {
    bool v6 = strchr(map_web_host, ':') != nullptr;
    snprintf(out, static_cast<size_t>(size), v6 ? "[%s]:%s" : "%s:%s", map_web_host, map_web_port);
}

const char *map_web_result_name(int result) {
    for (const result_def &d : result_names)
        if (d.result == result)
            return d.name;
    return "unknown";
}

// ---------------------------------------------------------------- the reply scan and body writer

void map_webreply_init(map_webreply *r, int fd) {
    r->state = MAP_WEBR_HEADER;
    r->result = MAP_WEB_OK;
    r->http_status = 0;
    r->announced = -1;
    r->written = 0;
    r->fd = fd;
    r->hlen = 0;
    r->why[0] = 0;
}

namespace {

void fail(map_webreply *r, int result, const char *why) {
    r->state = MAP_WEBR_FAILED;
    r->result = result;
    snprintf(r->why, sizeof r->why, "%s", why);
}

// Status line: "HTTP/" version SP three digits (SP reason | end of line).
bool parse_status(map_webreply *r, const char *p, const char *end) {
    if (!starts_with_ci(p, end, "http/"))
        return false;
    const char *sp = static_cast<const char *>(memchr(p, ' ', static_cast<size_t>(end - p)));
    if (!sp || end - sp < 4)
        return false;
    int code = 0;
    for (int i = 1; i <= 3; i++) {
        if (sp[i] < '0' || sp[i] > '9')
            return false;
        code = code * 10 + (sp[i] - '0');
    }
    if (end - sp > 4 && sp[4] != ' ' && sp[4] != '\r')
        return false;
    r->http_status = code;
    return true;
}

// "Content-Length:" with optional blanks around a decimal number.
bool parse_length(map_webreply *r, const char *p, const char *end) {
    p += 15;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        end--;
    if (p == end)
        return false;
    int64_t v = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        if (v > MAP_WEB_BODYMAX)
            return false;
    }
    // Two different lengths leave the true one unknown.
    if (r->announced >= 0 && r->announced != v)
        return false;
    r->announced = v;
    return true;
}

// The header [head, head + len) ends with CR LF CR LF: read its status line
// and length, and open the temporary file for a 200 reply.
void header_done(map_webreply *r, int len) {
    const char *p = r->head, *end = r->head + len - 4;
    const char *lf = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end + 2 - p)));
    const char *line_end = lf ? lf : end;
    if (!parse_status(r, p, line_end)) {
        fail(r, MAP_WEB_BADREPLY, "no status line");
        return;
    }
    for (p = line_end + 1; p < end; p = line_end + 1) {
        lf = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        line_end = lf ? lf : end;
        if (starts_with_ci(p, line_end, "content-length:") && !parse_length(r, p, line_end)) {
            fail(r, MAP_WEB_BADREPLY, "bad Content-Length");
            return;
        }
    }
    if (r->http_status != 200) {
        r->state = MAP_WEBR_REFUSED;
        r->result = MAP_WEB_REFUSED;
        snprintf(r->why, sizeof r->why, "server answered %d", r->http_status);
        return;
    }
    r->state = MAP_WEBR_BODY;
}

void body(map_webreply *r, const char *p, int n) {
    if (n <= 0)
        return;
    if (r->announced >= 0 && r->written + n > r->announced) {
        fail(r, MAP_WEB_BADREPLY, "more body bytes than announced");
        return;
    }
    if (!file_write_all(r->fd, p, static_cast<size_t>(n))) {
        char why[96];
        snprintf(why, sizeof why, "cannot write the temporary file: %s", strerror(errno));
        fail(r, MAP_WEB_FILEERR, why);
        return;
    }
    r->written += n;
}

} // namespace

int map_webreply_feed(map_webreply *r, const char *chunk, int len) {
    if (len <= 0)
        return r->state;
    if (r->state == MAP_WEBR_BODY) {
        body(r, chunk, len);
        return r->state;
    }
    if (r->state != MAP_WEBR_HEADER)
        return r->state;
    // Collect the header; its end may straddle two chunks, so the search for
    // CR LF CR LF starts three bytes before the new ones.
    int room = MAP_WEB_HEADMAX - r->hlen;
    int take = len < room ? len : room;
    int from = r->hlen > 3 ? r->hlen - 3 : 0;
    memcpy(r->head + r->hlen, chunk, static_cast<size_t>(take));
    r->hlen += take;
    for (int i = from; i + 4 <= r->hlen; i++) {
        if (r->head[i] == '\r' && r->head[i + 1] == '\n' && r->head[i + 2] == '\r' && r->head[i + 3] == '\n') {
            int hend = i + 4;
            int used = hend - (r->hlen - take); // bytes of this chunk that belong to the header
            r->hlen = hend;
            header_done(r, hend);
            if (r->state == MAP_WEBR_BODY)
                body(r, chunk + used, len - used);
            return r->state;
        }
    }
    if (r->hlen == MAP_WEB_HEADMAX) {
        char why[96];
        snprintf(why, sizeof why, "reply header longer than %d bytes", MAP_WEB_HEADMAX);
        fail(r, MAP_WEB_BADREPLY, why);
    }
    return r->state;
}

int map_webreply_end(map_webreply *r) {
    switch (r->state) {
    case MAP_WEBR_HEADER:
        if (r->hlen == 0)
            fail(r, MAP_WEB_SHORT, "connection closed without a reply");
        else
            fail(r, MAP_WEB_SHORT, "connection closed inside the reply header");
        break;
    case MAP_WEBR_BODY:
        if (r->announced >= 0 && r->written < r->announced) {
            char why[96];
            snprintf(why, sizeof why, "transfer cut short (%lld of %lld bytes)", static_cast<long long>(r->written),
                     static_cast<long long>(r->announced));
            fail(r, MAP_WEB_SHORT, why);
            break;
        }
        break;
    default:
        break;
    }
    return r->result;
}

void map_webreply_abort(map_webreply *r, int result, const char *why) {
    if (r->state != MAP_WEBR_FAILED)
        fail(r, result, why);
}

// ---------------------------------------------------------------- the tile check

int map_web_check_tile(int fd, char *why) {
    struct stat st;
    int64_t len = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    if (len < MAP_LS_HEADERSIZE) {
        snprintf(why, 96, "not a tile file (%lld bytes, shorter than a header)", static_cast<long long>(len));
        return 0;
    }
    map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
    size_t got = 0;
    while (got < static_cast<size_t>(MAP_LS_HEADERSIZE)) {
        ssize_t n = pread(fd, lsrw_data + got, MAP_LS_HEADERSIZE - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < static_cast<size_t>(MAP_LS_HEADERSIZE)) {
        snprintf(why, 96, "cannot read the temporary file");
        return 0;
    }
    static map_lsentry cells[MAP_LS_CELLS], freelist[MAP_LS_FREEMAX];
    map_ls_header_unpack(lsrw_data, cells, freelist);
    int problems = map_ls_header_check(cells, freelist, len, nullptr, nullptr);
    if (problems) {
        snprintf(why, 96, "not a tile file (%d problems in its header)", problems);
        return 0;
    }
    why[0] = 0;
    return 1;
}

int map_web_check_cell(int fd, int tile_x, int tile_y, char *why) {
    static map_lsentry cells[MAP_LS_CELLS], freelist[MAP_LS_FREEMAX];
    map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
    if (pread(fd, lsrw_data, MAP_LS_HEADERSIZE, 0) != MAP_LS_HEADERSIZE) {
        snprintf(why, 96, "cannot read the temporary file");
        return 0;
    }
    map_ls_header_unpack(lsrw_data, cells, freelist);
    auto in_tile = [&](map_pos p) {
        map_ipos ip = map_pos2ipos(p);
        return ip.x / MAP_LSHASHFACTOR == tile_x && ip.y / MAP_LSHASHFACTOR == tile_y;
    };
    for (int nr = 0; nr < MAP_LS_CELLS; nr++) {
        const map_lsentry &e = cells[nr];
        if (e.pos == 0)
            continue;
        map_ls_hashdatacheck(e.size);
        if (pread(fd, lshash_data, static_cast<size_t>(e.size), e.pos) != e.size)
            continue; // the header check has placed every record inside the file
        map_ls_error err;
        map_hash *mh = map_ls_data2hash_err(lshash_data, e.size, &err);
        if (!mh)
            continue; // a damaged record loses its own cell only, as when it is read
        mh->pos = {tile_x * MAP_LSHASHFACTOR + nr / MAP_LSHASHFACTOR,
                   tile_y * MAP_LSHASHFACTOR + nr % MAP_LSHASHFACTOR};
        map_pos off{NAN, NAN};
        if (const map_way *w = map_ls_stray_way(mh))
            off = w->p[0];
        for (const map_area *a = mh->areas; a && std::isnan(off.lon); a = a->next)
            if (a->p_cnt > 0 && !in_tile(a->p[0]))
                off = a->p[0];
        for (const map_place *pl = mh->places; pl && std::isnan(off.lon); pl = pl->next)
            if (!in_tile(pl->pos))
                off = pl->pos;
        for (const map_poi *po = mh->pois; po && std::isnan(off.lon); po = po->next)
            if (!in_tile(po->pos))
                off = po->pos;
        ml_free(mh);
        if (!std::isnan(off.lon)) {
            snprintf(why, 96, "a tile of another place: cell %d holds data at %.4f,%.4f", nr,
                     static_cast<double>(off.lon), static_cast<double>(off.lat));
            return 0;
        }
    }
    why[0] = 0;
    return 1;
}

// ---------------------------------------------------------------- the download

namespace {

void keep_alive() {
    main_wnd_update();
}

void show_progress(const char *prefix, const map_webreply *r) {
    char msg[MAP_WEB_PREFIXLEN + 96];
    const char *hint = map_web_cancel_hint ? "  (Esc or tap here: cancel)" : "";
    if (r->announced >= 0)
        snprintf(msg, sizeof msg, "%s%d/%dkb loaded%s", prefix, static_cast<int>(r->written / 1024),
                 static_cast<int>(r->announced / 1024), hint);
    else
        snprintf(msg, sizeof msg, "%s%dkb loaded%s", prefix, static_cast<int>(r->written / 1024), hint);
    status_report(msg, 0);
}

// Moves the checked temporary file over the tile file: synced and closed
// first, so that after a crash the tile is the old file or the whole new one.
bool replace_tile(int fd, const char *tmp, const char *path) {
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok && rename(tmp, path) == 0;
}

// Step 5 and 6 of a download: receives the reply into r until the server
// closes, the reply is unusable, a receive fails, the transfer stalls (no
// byte, or fewer than MAP_WEB_STALL_BYTES, within the stall limit), runs
// past its deadline or is cancelled; shows the progress once per wall-clock
// second and lets the window handle one event every MAP_WEB_EVENT_MS.
void receive(int sock, map_webreply *r, const char *pre, long long started) {
    static char buf[MAP_WEB_BUFSIZE];
    long long last_byte = now_ms(), period_start = last_byte, last_event = last_byte;
    int64_t period_bytes = 0;
    time_t last_second = time(nullptr);
    int got = 0;
    char why[64];
    for (;;) {
        got = tcp_get_wait(sock, MAP_WEB_BUFSIZE - 1, buf, MAP_WEB_POLL_US);
        if (got < 0)
            break;
        long long t = now_ms();
        if (got > 0) {
            last_byte = t;
            period_bytes += got;
            int st = map_webreply_feed(r, buf, got);
            if (st == MAP_WEBR_FAILED || st == MAP_WEBR_REFUSED)
                break; // nothing more of this reply can be used
        }
        int stall_s = (map_web_stall_ms + 999) / 1000;
        if (t - last_byte >= map_web_stall_ms) {
            snprintf(why, sizeof why, "no data for %d s", stall_s);
            map_webreply_abort(r, MAP_WEB_STALLED, why);
            break;
        }
        if (t - period_start >= map_web_stall_ms) {
            // A trickle that keeps the connection alive is a stall too.
            if (period_bytes < MAP_WEB_STALL_BYTES) {
                snprintf(why, sizeof why, "fewer than %d bytes in %d s", MAP_WEB_STALL_BYTES, stall_s);
                map_webreply_abort(r, MAP_WEB_STALLED, why);
                break;
            }
            period_start = t;
            period_bytes = 0;
        }
        if (t - started >= map_web_deadline_ms) {
            snprintf(why, sizeof why, "not finished within %d s", (map_web_deadline_ms + 999) / 1000);
            map_webreply_abort(r, MAP_WEB_STALLED, why);
            break;
        }
        if (t - last_event >= MAP_WEB_EVENT_MS) {
            last_event = t;
            time_t sec = time(nullptr);
            if (sec != last_second) {
                last_second = sec;
                show_progress(pre, r);
            }
            main_wnd_update();
            if (cancel) {
                map_webreply_abort(r, MAP_WEB_CANCELLED, "cancelled");
                break;
            }
        }
    }
    tcp_close(sock);
    if (got == TCP_GET_CLOSED) {
        map_webreply_end(r);
    } else if (got == TCP_GET_ERROR) {
        d_printf("%s:%d tcp_get returned something different than the expected. len_:%d", "map_webload", 299, got);
        map_webreply_abort(r, MAP_WEB_RECVERR, "connection failed while receiving");
    }
}

// One file from the server to path, through path.part: received, checked (a
// tile file of the cell asked for, or with rules set a rule file) and moved
// into place. The outcome is in *r.
bool check_rules(int fd, char *why);
void rules_names(const char *fname, const char *path, char *rname, char *rpath);

void fetch_file(const char *fname, const char *path, const char *pre, map_webreply *rp, bool rules, long long started) {
    map_webreply &r = *rp;
    char tmp[MAP_LS_FNAMELEN + 8];
    map_webreply_init(&r, -1);
    // The tile's numbers, for the check that the file is the one asked for.
    int tile_x = 0, tile_y = 0;
    char tail[16] = "";
    bool named =
        !rules && sscanf(fname, "mlon%dlat%d%15s", &tile_x, &tile_y, tail) == 3 && strcmp(tail, MAP_LS_SUFFIX) == 0;
    bool fits = snprintf(tmp, sizeof tmp, "%s%s", path, MAP_WEB_PARTSUFFIX) < static_cast<int>(sizeof tmp);

    int sock = fits ? tcp_connect(map_web_host, map_web_port, map_web_stall_ms, keep_alive) : -1;
    if (!fits) {
        snprintf(r.why, sizeof r.why, "the tile path is too long");
        r.result = MAP_WEB_FILEERR;
    } else if (sock < 0) {
        d_printf("map_webload: could not load file '%s' from web", fname);
        char server[MAP_WEB_SERVERLEN];
        map_web_get_server(server, sizeof server);
        snprintf(r.why, sizeof r.why, "no connection to %s", server);
        r.result = MAP_WEB_NOCONNECT;
    } else {
        char req[MAP_WEB_REQUESTLEN];
        bool v6 = strchr(map_web_host, ':') != nullptr;
        char hostfield[MAP_WEB_HOSTLEN + 2];
        snprintf(hostfield, sizeof hostfield, v6 ? "[%s]" : "%s", map_web_host);
        int rl = snprintf(req, sizeof req, "GET %s%s HTTP/1.0\nUser-Agent: gtorvanel map-dl Version:%s\nHost: %s\n\n",
                          MAP_WEB_PATH, fname, MAP_WEB_VERSION, hostfield);
        if (rl >= static_cast<int>(sizeof req))
            rl = static_cast<int>(sizeof req) - 1;
        tcp_send(sock, req, rl);

        // No tile file may be open while its replacement is written.
        map_save_all();
        map_clear();
        // An interrupted rebuild is resolved first: its ".tmp" copy would
        // otherwise be put back over the new file at the next opening. A
        // stale partial download (or anything else under the name) goes, and
        // the name is created new, so nothing already there is followed. The
        // temporary file exists from here to the end, which keeps the tile
        // reader from writing the tile file meanwhile.
        int fd = -1;
        if (!rules && map_ls_recover(path) < 0) {
            d_printf("map_webload: interrupted rebuild of '%s' could not be resolved", path);
            snprintf(r.why, sizeof r.why, "an interrupted rebuild of the tile file is in the way");
            r.result = MAP_WEB_FILEERR;
        } else if ((unlink(tmp) != 0 && errno != ENOENT) ||
                   (fd = open(tmp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)) < 0) {
            d_printf("map_webload: cannot create '%s': %s", tmp, strerror(errno));
            snprintf(r.why, sizeof r.why, "cannot create the temporary file: %s", strerror(errno));
            r.result = MAP_WEB_FILEERR;
        }
        if (fd < 0) {
            tcp_close(sock);
        } else {
            r.fd = fd;
            receive(sock, &r, pre, started);
            if (r.result == MAP_WEB_OK) {
                char why[96];
                if (!(rules ? check_rules(fd, why) : map_web_check_tile(fd, why))) {
                    r.result = MAP_WEB_NOTTILE;
                    snprintf(r.why, sizeof r.why, "%s", why);
                } else if (named && !map_web_check_cell(fd, tile_x, tile_y, why)) {
                    r.result = MAP_WEB_WRONGCELL;
                    snprintf(r.why, sizeof r.why, "%s", why);
                } else {
                    int rfd = fd;
                    fd = -1;
                    if (!replace_tile(rfd, tmp, path)) {
                        r.result = MAP_WEB_FILEERR;
                        snprintf(r.why, sizeof r.why, "cannot move the file into place: %s", strerror(errno));
                    }
                }
            }
            if (fd >= 0)
                close(fd);
            unlink(tmp);
        }
    }
}

// The rule file's name and path beside a tile's.
void rules_names(const char *fname, const char *path, char *rname, char *rpath) {
    int x = 0, y = 0;
    sscanf(fname, "mlon%dlat%d", &x, &y);
    map_rules_filename_only(rname, MAP_RULES_NAMELEN, x, y);
    size_t dir = strlen(path) - strlen(fname);
    snprintf(rpath, MAP_RULES_NAMELEN, "%.*s%s", static_cast<int>(dir), path, rname);
}

// A downloaded rule file reads whole.
bool check_rules(int fd, char *why) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size > MAP_RULES_BYTES_MAX) {
        snprintf(why, 96, "not a rule file (size)");
        return false;
    }
    size_t len = static_cast<size_t>(st.st_size);
    std::vector<uint8_t> buf(len);
    if (len && pread(fd, buf.data(), len, 0) != static_cast<ssize_t>(len)) {
        snprintf(why, 96, "cannot read the temporary file");
        return false;
    }
    map_rules rules{};
    if (map_rules_parse(buf.data(), len, &rules, why, 96) < 0)
        return false;
    map_rules_free(&rules);
    return true;
}

// One download: the tile file fname to path, or with rules_of (the tile's
// name) its rule file.
int webload(const char *fname, const char *path, const char *prefix, const char *rules_of) {
    // The window handles events while a download runs; a refresh asked for
    // from there must not start a second one on top of it.
    if (running) {
        d_printf("map_webload: a download is running; '%s' not loaded", fname);
        return MAP_WEB_BUSY;
    }
    running = 1;
    cancel = 0;
    long long started = now_ms();
    char pre[MAP_WEB_PREFIXLEN];
    snprintf(pre, sizeof pre, "%s", prefix ? prefix : "");
    d_printf("map_webload started");
    main_wnd_enable(0);
    app_status = 1;
    map_web_last = map_web_outcome{};
    map_web_last.announced = -1;

    char msg[MAP_WEB_PREFIXLEN + 160];
    static map_webreply r;
    fetch_file(fname, path, pre, &r, rules_of != nullptr, started);
    // The next look-ups open the new file. Blocks changed meanwhile (or, when
    // no connection was made, before) are written first, not dropped.
    map_save_all();
    map_clear();
    app_status = 0;
    main_wnd_enable(1);

    map_web_last.result = r.result;
    map_web_last.http_status = r.http_status;
    map_web_last.bytes = r.written;
    map_web_last.announced = r.announced;
    snprintf(map_web_last.why, sizeof map_web_last.why, "%s", r.result == MAP_WEB_OK ? "" : r.why);
    if (r.result == MAP_WEB_OK) {
        d_printf("map_webload finished to %s", path);
        status_report("webload finished", -1);
        status_report(nullptr, -1);
    } else if (r.result == MAP_WEB_RECVERR) {
        d_printf("map_webload error");
        snprintf(msg, sizeof msg, "%swebload error", pre);
        status_report(msg, -1);
    } else {
        d_printf("map_webload '%s' failed: %s", fname, r.why);
        snprintf(msg, sizeof msg, "%swebload failed: %s", pre, r.why);
        status_report(msg, -1);
    }
    running = 0;
    return r.result;
}

} // namespace

int map_web_running() {
    return running;
}

void map_web_cancel_request() {
    if (running)
        cancel = 1;
}

int map_web_cancelled() {
    return map_web_last.result == MAP_WEB_CANCELLED ? 1 : 0;
}

int map_webload(const char *fname, const char *path, const char *prefix) {
    return webload(fname, path, prefix, nullptr);
}

int map_webload_with_rules(const char *fname, const char *path, const char *prefix) {
    int res = webload(fname, path, prefix, nullptr);
    if (res != MAP_WEB_OK)
        return res;
    // The tile's routing rules come with it; a server without them (or a rule
    // file that does not read) leaves the tile without rules, never with the
    // old tile's.
    map_web_outcome tile = map_web_last;
    char rname[MAP_RULES_NAMELEN], rpath[MAP_RULES_NAMELEN];
    rules_names(fname, path, rname, rpath);
    int rr = webload(rname, rpath, prefix, fname);
    if (rr != MAP_WEB_OK) {
        d_printf("map_webload: no rules for '%s' (%s): %s", fname, map_web_result_name(rr), map_web_last.why);
        unlink(rpath);
    }
    map_rules_reset();
    map_web_last = tile;
    map_web_last.rules_result = rr;
    return res;
}
