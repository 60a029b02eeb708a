// Download of tile files from the map server: one HTTP/1.0 GET per tile
// file over TCP, the reply's header scanned for its status and length, the
// body streamed into "<tile path>.part", and that file moved over the tile
// file only when the server has closed the connection after a whole, valid
// tile file of the cell asked for. The module owns the map server setting,
// the time limits of a transfer, its cancel request and the outcome of the
// last download.
#pragma once

#include <cstdint>

constexpr int MAP_WEB_HOSTLEN = 128;                                     // host name, terminator included
constexpr int MAP_WEB_PORTLEN = 8;                                       // port as decimal text, terminator included
constexpr int MAP_WEB_SERVERLEN = MAP_WEB_HOSTLEN + MAP_WEB_PORTLEN + 3; // "[host]:port"
constexpr int MAP_WEB_PREFIXLEN = 256;                                   // progress prefix, terminator included
constexpr int MAP_WEB_BUFSIZE =
    262144; // receive buffer (chosen by bench/map_download); a receive asks for one byte less
constexpr int MAP_WEB_POLL_US = 10000;                // longest wait for bytes in one receive
constexpr int MAP_WEB_REQUESTLEN = 4096;              // request text, terminator included
constexpr int MAP_WEB_HEADMAX = 8192;                 // longest reply header accepted, bytes
constexpr int64_t MAP_WEB_BODYMAX = int64_t{1} << 40; // largest Content-Length accepted
constexpr int MAP_WEB_STALL_MS = 30000;               // default: no byte for this long ends a transfer
constexpr int MAP_WEB_STALL_BYTES = 1024;             // fewer bytes than this in a stall period end it too
constexpr int MAP_WEB_DEADLINE_MS = 600000;           // default: longest time a whole transfer may take
constexpr int MAP_WEB_EVENT_MS = 100;                 // the window handles one event this often
constexpr const char *MAP_WEB_PARTSUFFIX = ".part";   // "<tile path>.part": the body while it arrives
constexpr const char *MAP_WEB_DEFAULT_HOST = "localhost";
constexpr const char *MAP_WEB_DEFAULT_PORT = "80";
constexpr const char *MAP_WEB_PATH = "/rurazudod/map/"; // request path in front of the tile file name
constexpr const char *MAP_WEB_VERSION = "0.0.1";        // sent in the User-Agent header

// The outcome of one download. One table gives each its name
// (map_web_result_name) for machine-readable output.
enum map_web_result {
    MAP_WEB_OK = 0,    // the tile file was replaced by the downloaded one
    MAP_WEB_NOCONNECT, // the host was not resolved or took no connection
    MAP_WEB_REFUSED,   // the server answered with a status other than 200
    MAP_WEB_BADREPLY,  // no status line, a header too long, a bad Content-Length, more body than announced
    MAP_WEB_SHORT,     // the body never started, or fewer bytes than announced arrived
    MAP_WEB_NOTTILE,   // the body is not a tile file whose header the reader accepts
    MAP_WEB_STALLED,   // too few bytes within the stall limit, or the whole transfer over its deadline
    MAP_WEB_RECVERR,   // the connection failed while receiving (a reset)
    MAP_WEB_FILEERR,   // the temporary file could not be written or moved into place
    MAP_WEB_BUSY,      // another download is running (asked for from inside it)
    MAP_WEB_WRONGCELL, // a valid tile file, but of another tile than the one asked for
    MAP_WEB_CANCELLED, // the user cancelled the download
    MAP_WEB_RESULT_COUNT
};

// Where a reply stands while it is fed chunk by chunk.
enum map_webreply_state {
    MAP_WEBR_HEADER = 0, // the header is being collected
    MAP_WEBR_BODY,       // a 200 reply: body bytes go to the temporary file
    MAP_WEBR_REFUSED,    // a complete header with another status: the rest is ignored
    MAP_WEBR_FAILED,     // the reply is unusable (result and why say so)
};

// The reply scan and body writer of one download (pure: bytes in, file out).
struct map_webreply {
    int state;                  // map_webreply_state
    int result;                 // map_web_result once decided, else MAP_WEB_OK
    int http_status;            // status code of the status line, 0 until read
    int64_t announced;          // Content-Length, -1 when none was sent
    int64_t written;            // body bytes written to the temporary file
    int fd;                     // where the body goes (owned by the caller)
    int hlen;                   // header bytes collected in head
    char head[MAP_WEB_HEADMAX]; // the header text so far (not terminated)
    char why[96];               // short reason of a failure, terminated
};

// The outcome of the last download (for `torvanel fetch` and tests).
struct map_web_outcome {
    int result;        // map_web_result
    int http_status;   // 0 when no status line was read
    int64_t bytes;     // body bytes received
    int64_t announced; // -1 when no length was announced
    char why[96];      // short reason of a failure, terminated; empty on success
    int rules_result;  // map_web_result of the tile's rule file (fetched after a tile that came whole)
};

extern char map_web_host[MAP_WEB_HOSTLEN]; // map server host name or address
extern char map_web_port[MAP_WEB_PORTLEN]; // its port, decimal text
extern int map_web_stall_ms;               // stall limit of a transfer and of the connection set-up
extern int map_web_deadline_ms;            // limit of a whole transfer, connection set-up included
extern int map_web_cancel_hint;            // 1: the progress line says how to cancel (the window sets it)
extern map_web_outcome map_web_last;       // the last download's outcome

// --- start and reset
// The default server, the default limits, no cancel request, no outcome (tests).
void map_webload_reset();

// --- the map server setting
// Sets host and port from "HOST[:PORT]" ("[v6addr]:PORT" or a bare IPv6
// address for IPv6; the port defaults to 80): 0 when taken, -1 when the text
// is not a usable server (empty, too long, blanks or control characters in the
// host, a port outside 1 to 65535), the setting unchanged then.
int map_web_set_server(const char *text);
// The setting as "HOST:PORT" ("[v6addr]:PORT"), truncated to size.
void map_web_get_server(char *out, int size);

// --- names
// The name of a result ("ok", "refused", ...); "unknown" outside the table.
const char *map_web_result_name(int result);

// --- the reply scan (pure; the fuzz target and the tests feed it directly)
// Starts a reply whose body (of a 200 reply) is appended to fd.
void map_webreply_init(map_webreply *r, int fd);
// Takes the next len bytes of the reply; returns the state afterwards.
int map_webreply_feed(map_webreply *r, const char *chunk, int len);
// The server closed the connection: decides the result of a reply still in
// its header or body (a short body, a header without end) and returns it.
int map_webreply_end(map_webreply *r);
// Gives the transfer up with that result (an earlier failure stays).
void map_webreply_abort(map_webreply *r, int result, const char *why);
// Checks that the open file fd is a tile file whose header the reader
// accepts: 1 when it is, else 0 with the reason in why (at least 96 bytes).
int map_web_check_tile(int fd, char *why);
// Checks that the tile file fd holds tile (tile_x, tile_y): every way of a
// record that reads starts in the record's cell, and its areas, places and
// POIs lie in the tile. 1 when nothing says otherwise, else 0 with the
// reason in why (at least 96 bytes).
int map_web_check_cell(int fd, int tile_x, int tile_y, char *why);

// --- the download
// Downloads the tile file fname into path (prefix: progress text, may be
// nullptr). Flushes and empties the map cache around it; the result, with
// details in map_web_last. The tile file is replaced only on MAP_WEB_OK.
// (map_webload_with_rules below also fetches the tile's rule file.)
int map_webload(const char *fname, const char *path, const char *prefix);
// The same, and after a tile that came whole its rule file (map_rules.h)
// beside it, a second request; without one on the server the tile is left
// without rules. The result is the tile's; the rule file's is in
// map_web_last.rules_result.
int map_webload_with_rules(const char *fname, const char *path, const char *prefix);
// 1 while a download runs, else 0.
int map_web_running();
// Asks the running download to stop (the old tile stays); it ends at its next
// look at the window, within MAP_WEB_EVENT_MS. Nothing when none runs.
void map_web_cancel_request();
// 1 when the last download was cancelled: a refresh of several tiles stops then.
int map_web_cancelled();
