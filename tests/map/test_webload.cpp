// The tile download: the reply scan fed every way a reply can be cut into
// chunks, the map server setting, and whole downloads from a scripted server
// on loopback that answers well, refuses, cuts short, lies, stalls and resets.
// After each download the tile file is the old one or the whole new one, and
// neither its ".part" nor a ".tmp" is left.
#include "core/hooks.h"
#include "map/map_webload.h"
#include "platform/tcp.h"
#include "support/web_server.h"
#include "tile_helpers.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- the reply scan

struct scan_case {
    const char *name;
    std::string reply;
    int result; // after the server closed
    int http_status;
    int64_t announced;
    std::string body; // written to the file
};

std::string big_header() {
    std::string h = "HTTP/1.0 200 OK\r\n";
    while (h.size() < 3 * MAP_WEB_HEADMAX)
        h += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    return h + "\r\nbody";
}

const std::vector<scan_case> &scan_cases() {
    static const std::vector<scan_case> cases = {
        {"length and body",            "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nABCDE",                     MAP_WEB_OK,       200, 5,  "ABCDE"     },
        {"no length",                  "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nA\r\n\r\nB",                        MAP_WEB_OK,       200, -1, "A\r\n\r\nB"},
        {"no reason phrase",           "HTTP/1.0 200\r\n\r\nXY",                                                MAP_WEB_OK,       200, -1, "XY"        },
        {"header names in any case",   "HTTP/1.0 200 OK\r\ncontent-length:  3 \r\n\r\nabc",                     MAP_WEB_OK,       200, 3,  "abc"       },
        {"empty body",                 "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",                          MAP_WEB_OK,       200, 0,  ""          },
        {"403",                        "HTTP/1.0 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope",               MAP_WEB_REFUSED,  403, 4,  ""          },
 // A "200 " further down the header or in the page does not make a 404 a success.
        {"404 that mentions 200",      "HTTP/1.0 404 Not Found\r\nX-Note: 200 OK\r\n\r\n<p>200 </p>\r\n\r\nzz",
         MAP_WEB_REFUSED,                                                                                                         404, -1, ""          },
        {"fewer bytes than announced", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nABC",                      MAP_WEB_SHORT,    200, 10,
         "ABC"                                                                                                                                         },
        {"more bytes than announced",  "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nABC",                       MAP_WEB_BADREPLY, 200, 2,  ""          },
        {"closed inside the header",   "HTTP/1.0 200 OK\r\nContent-Len",                                        MAP_WEB_SHORT,    0,   -1, ""          },
        {"closed without a byte",      "",                                                                      MAP_WEB_SHORT,    0,   -1, ""          },
        {"no status line",             "\x01\x02garbage 200 \r\n\r\nbody",                                      MAP_WEB_BADREPLY, 0,   -1, ""          },
        {"line feeds only",            "HTTP/1.0 200 OK\n\nbody",                                               MAP_WEB_SHORT,    0,   -1, ""          },
        {"length overflows",           "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nx",   MAP_WEB_BADREPLY,
         200,                                                                                                                          -1, ""          },
        {"length not a number",        "HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\nx",                     MAP_WEB_BADREPLY, 200, -1, ""          },
        {"length negative",            "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nx",                        MAP_WEB_BADREPLY, 200, -1, ""          },
        {"two lengths",                "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nx",    MAP_WEB_BADREPLY, 200, 1,
         ""                                                                                                                                            },
        {"header without end",         big_header(),                                                            MAP_WEB_BADREPLY, 0,   -1, ""          },
    };
    return cases;
}

struct scan_outcome {
    int result;
    int http_status;
    int64_t announced;
    std::string body;
};

// Feeds the reply in the chunks that start at the given offsets.
scan_outcome feed(const std::string &reply, const std::vector<size_t> &cuts) {
    int fd = memfd_create("body", MFD_CLOEXEC);
    static map_webreply r;
    map_webreply_init(&r, fd);
    for (size_t i = 0; i < cuts.size(); i++) {
        size_t from = cuts[i], to = i + 1 < cuts.size() ? cuts[i + 1] : reply.size();
        // The download hands over at most MAP_WEB_BUFSIZE - 1 bytes at once.
        for (size_t p = from; p < to; p += MAP_WEB_BUFSIZE - 1) {
            size_t n = std::min<size_t>(to - p, MAP_WEB_BUFSIZE - 1);
            int st = map_webreply_feed(&r, reply.data() + p, static_cast<int>(n));
            if (st == MAP_WEBR_FAILED || st == MAP_WEBR_REFUSED)
                goto done; // the download stops reading here as well
        }
    }
    map_webreply_end(&r);
done:
    scan_outcome o{r.result, r.http_status, r.announced, ""};
    off_t len = lseek(fd, 0, SEEK_END);
    o.body.resize(static_cast<size_t>(len));
    if (len > 0 && pread(fd, o.body.data(), o.body.size(), 0) != len)
        o.body = "<read failed>";
    close(fd);
    // A failed reply keeps nothing worth having: its body counts as empty.
    if (o.result != MAP_WEB_OK && o.result != MAP_WEB_SHORT)
        o.body.clear();
    return o;
}

void expect_outcome(const scan_case &c, const scan_outcome &o) {
    EXPECT_EQ(o.result, c.result) << map_web_result_name(o.result);
    EXPECT_EQ(o.http_status, c.http_status);
    EXPECT_EQ(o.announced, c.announced);
    if (c.result == MAP_WEB_OK || c.result == MAP_WEB_SHORT) {
        EXPECT_EQ(o.body, c.body);
    }
}

TEST(WebReply, EveryCaseWholeSplitInTwoAtEveryByteAndByteByByte) {
    for (const scan_case &c : scan_cases()) {
        SCOPED_TRACE(c.name);
        expect_outcome(c, feed(c.reply, {0}));
        // A split at every byte: the header's end, a "200 " or a header name
        // may straddle the two chunks.
        size_t limit = std::min<size_t>(c.reply.size(), 600);
        for (size_t k = 1; k < limit; k++) {
            SCOPED_TRACE(k);
            expect_outcome(c, feed(c.reply, {0, k}));
        }
        if (c.reply.size() < 600) {
            std::vector<size_t> each;
            for (size_t k = 0; k < c.reply.size(); k++)
                each.push_back(k);
            expect_outcome(c, feed(c.reply, each));
        }
    }
}

// ---------------------------------------------------------------- the setting and the names

TEST(WebSetting, ServerTextsTakenOrRefused) {
    struct row {
        const char *text;
        int ok;
        const char *host;
        const char *port;
        const char *written;
    };
    const row rows[] = {
        {"maps.example.org",  0,  "maps.example.org", "80",    "maps.example.org:80"},
        {"127.0.0.1:8080",    0,  "127.0.0.1",        "8080",  "127.0.0.1:8080"     },
        {"[::1]:8081",        0,  "::1",              "8081",  "[::1]:8081"         },
        {"[::1]",             0,  "::1",              "80",    "[::1]:80"           },
        {"fe80::1",           0,  "fe80::1",          "80",    "[fe80::1]:80"       },
        {"host:08080",        0,  "host",             "8080",  "host:8080"          },
        {"",                  -1, nullptr,            nullptr, nullptr              },
        {":80",               -1, nullptr,            nullptr, nullptr              },
        {"host:",             -1, nullptr,            nullptr, nullptr              },
        {"host:0",            -1, nullptr,            nullptr, nullptr              },
        {"host:65536",        -1, nullptr,            nullptr, nullptr              },
        {"host:8o",           -1, nullptr,            nullptr, nullptr              },
        {"ho st",             -1, nullptr,            nullptr, nullptr              },
        {"host\r\nX-Evil: 1", -1, nullptr,            nullptr, nullptr              },
        {"host/path",         -1, nullptr,            nullptr, nullptr              },
        {"[::1",              -1, nullptr,            nullptr, nullptr              },
        {"[::1]x",            -1, nullptr,            nullptr, nullptr              },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        map_webload_reset();
        ASSERT_EQ(map_web_set_server("before:1234"), 0);
        EXPECT_EQ(map_web_set_server(r.text), r.ok);
        char out[MAP_WEB_SERVERLEN];
        map_web_get_server(out, sizeof out);
        if (r.ok == 0) {
            EXPECT_STREQ(map_web_host, r.host);
            EXPECT_STREQ(map_web_port, r.port);
            EXPECT_STREQ(out, r.written);
            // The written form reads back as the same setting.
            ASSERT_EQ(map_web_set_server(out), 0);
            EXPECT_STREQ(map_web_host, r.host);
        } else {
            EXPECT_STREQ(out, "before:1234");
        }
    }
    std::string longhost(MAP_WEB_HOSTLEN, 'a');
    EXPECT_EQ(map_web_set_server(longhost.c_str()), -1);
    map_webload_reset();
    EXPECT_STREQ(map_web_host, "localhost");
    EXPECT_STREQ(map_web_port, "80");
}

TEST(WebSetting, ResultNamesAreDistinct) {
    for (int i = 0; i < MAP_WEB_RESULT_COUNT; i++) {
        EXPECT_STRNE(map_web_result_name(i), "unknown") << i;
        for (int k = 0; k < i; k++)
            EXPECT_STRNE(map_web_result_name(i), map_web_result_name(k));
    }
    EXPECT_STREQ(map_web_result_name(MAP_WEB_OK), "ok");
    EXPECT_STREQ(map_web_result_name(MAP_WEB_RESULT_COUNT), "unknown");
}

// ---------------------------------------------------------------- whole downloads

std::vector<std::string> status_lines;
int max_app_status = 0;
int updates = 0;
void record_status(const char *text, int) {
    status_lines.push_back(text ? text : "");
}
int record_update() {
    updates++;
    if (app_status > max_app_status)
        max_app_status = app_status;
    return 0;
}

class WebLoad : public MapStoreTest {
  protected:
    std::string path, name, tmp, part, old_bytes, new_bytes;
    web_server server;

    void SetUp() override {
        MapStoreTest::SetUp();
        map_webload_reset();
        ASSERT_NE(server.port(), 0);
        ASSERT_EQ(map_web_set_server(("127.0.0.1:" + std::to_string(server.port())).c_str()), 0);
        map_web_stall_ms = 5000;
        status_lines.clear();
        max_app_status = updates = 0;
        hooks_set_status(record_status);
        hooks_set_update(record_update);
        path = path_of(TILE_X0, TILE_Y0);
        tmp = path + ".tmp";
        part = path + ".part";
        name = path.substr(dir.size());
        // The new tile: cells 0 and 5 at version 2, built aside.
        std::string aside = dir + "new.mapdata";
        map_lsstat *ls = map_ls_statget(aside.c_str());
        ASSERT_EQ(save_version(ls, 0, 2), 1);
        ASSERT_EQ(save_version(ls, 5, 2), 1);
        map_ls_statclose(ls);
        new_bytes = read_file(aside);
        unlink(aside.c_str());
        // The old tile: cell 0 at version 1.
        ls = map_ls_statget(path.c_str());
        ASSERT_EQ(save_version(ls, 0, 1), 1);
        map_ls_statclose(ls);
        old_bytes = read_file(path);
        map_clear();
    }
    void TearDown() override {
        hooks_set_status(nullptr);
        hooks_set_update(nullptr);
        map_webload_reset();
        MapStoreTest::TearDown();
    }

    std::string reply_200(bool with_length = true) {
        std::string h = "HTTP/1.0 200 OK\r\nServer: scripted\r\n";
        if (with_length)
            h += "Content-Length: " + std::to_string(new_bytes.size()) + "\r\n";
        return h + "\r\n";
    }

    // One download against the script; checks that the tile is the old or
    // the new file as expected and that no temporary file is left.
    int fetch(const web_script &s, bool expect_new) {
        server.serve(s);
        int r = map_webload(name.c_str(), path.c_str(), "p ");
        server.wait();
        EXPECT_EQ(read_file(path) == (expect_new ? new_bytes : old_bytes), true)
            << "the tile file is neither the expected old nor new one";
        EXPECT_FALSE(file_exist(tmp.c_str()));
        EXPECT_FALSE(file_exist(part.c_str()));
        EXPECT_EQ(r, map_web_last.result);
        EXPECT_EQ(app_status, 0);
        return r;
    }
};

TEST_F(WebLoad, WholeFileReplacesTheTileAndIsReadAtOnce) {
    // The old file is open in the cache before the download.
    EXPECT_EQ(load_version(path, 0), 1);
    int fds = count_open_fds();
    web_script s{
        {{0, reply_200() + new_bytes.substr(0, 1000)}, {20, new_bytes.substr(1000)}},
        WEB_END_CLOSE
    };
    EXPECT_EQ(fetch(s, true), MAP_WEB_OK);
    EXPECT_EQ(server.wait(), "GET /rurazudod/map/mlon193lat232.mapdata HTTP/1.0\nUser-Agent: gtorvanel map-dl "
                             "Version:0.0.1\nHost: 127.0.0.1\n\n");
    EXPECT_EQ(map_web_last.bytes, static_cast<int64_t>(new_bytes.size()));
    EXPECT_EQ(map_web_last.announced, static_cast<int64_t>(new_bytes.size()));
    EXPECT_EQ(max_app_status, 1);
    EXPECT_GT(updates, 0);
    // No record of the old file survives: the next look-ups read the new one,
    // including the cell only it has.
    map_hash *mh = map_hash_geti(tile_cell(5).x, tile_cell(5).y, 1);
    ASSERT_NE(mh, nullptr);
    ASSERT_NE(mh->ways, nullptr);
    EXPECT_EQ(mh->ways->id, 2);
    EXPECT_EQ(load_version(path, 0), 2);
    map_clear();
    EXPECT_EQ(count_open_fds(), fds - 1); // the old file's handle is gone too
    ASSERT_FALSE(status_lines.empty());
    EXPECT_EQ(status_lines.back(), "");
}

TEST_F(WebLoad, WithoutLengthTheCloseEndsTheFile) {
    web_script s{
        {{0, reply_200(false)}, {10, new_bytes}},
        WEB_END_CLOSE
    };
    EXPECT_EQ(fetch(s, true), MAP_WEB_OK);
    EXPECT_EQ(map_web_last.announced, -1);
}

TEST_F(WebLoad, HeaderSplitAtEveryByteStillStartsTheBody) {
    std::string h = reply_200();
    for (size_t k = 1; k < h.size(); k++) {
        SCOPED_TRACE(k);
        web_script s{
            {{0, h.substr(0, k)}, {3, h.substr(k) + new_bytes}},
            WEB_END_CLOSE
        };
        ASSERT_EQ(fetch(s, true), MAP_WEB_OK);
        // Back to the old file for the next split.
        write_file(path, old_bytes);
    }
}

TEST_F(WebLoad, EveryFailureKeepsTheOldTile) {
    std::string h = reply_200();
    std::string wrong_len = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(new_bytes.size() + 10) + "\r\n\r\n";
    std::string short_len = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(new_bytes.size() - 10) + "\r\n\r\n";
    std::string junk(200000, 'x');
    struct row {
        const char *name;
        web_script script;
        int result;
        const char *status_part;
    };
    const row rows[] = {
        {"403",                             {{{0, "HTTP/1.0 403 Forbidden\r\n\r\nno"}}, WEB_END_CLOSE},       MAP_WEB_REFUSED, "server answered 403"    },
        {"404",
         {{{0, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}}, WEB_END_CLOSE},
         MAP_WEB_REFUSED,                                                                                                      "server answered 404"    },
        {"cut short",                       {{{0, h + new_bytes.substr(0, 70000)}}, WEB_END_CLOSE},           MAP_WEB_SHORT,   "cut short"              },
        {"200 and no body",
         {{{0, "HTTP/1.0 200 OK\r\nContent-Length: 5"}}, WEB_END_CLOSE},
         MAP_WEB_SHORT,                                                                                                        "inside the reply header"},
        {"length larger than the body",     {{{0, wrong_len + new_bytes}}, WEB_END_CLOSE},                    MAP_WEB_SHORT,   "cut short"              },
        {"length smaller than the body",
         {{{0, short_len + new_bytes}}, WEB_END_CLOSE},
         MAP_WEB_BADREPLY,                                                                                                     "more body bytes"        },
        {"body not a tile",
         {{{0, "HTTP/1.0 200 OK\r\n\r\n" + junk}}, WEB_END_CLOSE},
         MAP_WEB_NOTTILE,                                                                                                      "not a tile file"        },
        {"truncated tile without length",
         {{{0, reply_200(false) + new_bytes.substr(0, new_bytes.size() - 1)}}, WEB_END_CLOSE},
         MAP_WEB_NOTTILE,                                                                                                      "not a tile file"        },
        {"megabytes of header without end",
         {{{0, std::string(2 << 20, 'h') + "\r\n\r\n"}}, WEB_END_CLOSE},
         MAP_WEB_BADREPLY,                                                                                                     "header longer"          },
        {"reset",                           {{{0, h + new_bytes.substr(0, 50000)}, {10, ""}}, WEB_END_RESET}, MAP_WEB_RECVERR, "webload error"          },
        {"nothing at all",                  {{}, WEB_END_CLOSE},                                              MAP_WEB_SHORT,   "without a reply"        },
    };
    int fds = count_open_fds();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        status_lines.clear();
        EXPECT_EQ(fetch(r.script, false), r.result)
            << map_web_result_name(map_web_last.result) << ": " << map_web_last.why;
        ASSERT_FALSE(status_lines.empty());
        EXPECT_NE(status_lines.back().find(r.status_part), std::string::npos) << status_lines.back();
        EXPECT_EQ(status_lines.back().rfind("p ", 0), 0u) << "the progress prefix leads the failure";
        EXPECT_EQ(load_version(path, 0), 1);
        map_clear();
    }
    EXPECT_EQ(count_open_fds(), fds);
}

TEST_F(WebLoad, StalledServerIsGivenUp) {
    map_web_stall_ms = 300;
    web_script s{{{0, reply_200() + new_bytes.substr(0, 5000)}}, WEB_END_STALL};
    EXPECT_EQ(fetch(s, false), MAP_WEB_STALLED);
    EXPECT_NE(status_lines.back().find("no data for 1 s"), std::string::npos) << status_lines.back();
    // A server that takes the connection and never answers.
    web_script silent{{}, WEB_END_STALL};
    EXPECT_EQ(fetch(silent, false), MAP_WEB_STALLED);
}

TEST_F(WebLoad, RefusedConnectionReleasesTheSocketAndKeepsTheTile) {
    // A port nobody listens on: bind one, then close it.
    int fds = count_open_fds();
    {
        web_server gone;
        ASSERT_EQ(map_web_set_server(("127.0.0.1:" + std::to_string(gone.port())).c_str()), 0);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(map_webload(name.c_str(), path.c_str(), nullptr), MAP_WEB_NOCONNECT);
        EXPECT_EQ(count_open_fds(), fds);
    }
    EXPECT_EQ(read_file(path), old_bytes);
    EXPECT_NE(status_lines.back().find("no connection to 127.0.0.1:"), std::string::npos) << status_lines.back();
    // A block changed in the cache is written, not dropped, when the cache is cleared.
    map_hash *mh = make_cell_block(tile_cell(7).x, tile_cell(7).y, 3);
    mh->status |= MAP_HASH_S_CHANGED;
    ASSERT_GE(map_hash_add(mh), 0);
    EXPECT_EQ(map_webload(name.c_str(), path.c_str(), nullptr), MAP_WEB_NOCONNECT);
    EXPECT_EQ(load_version(path, 7), 3);
    EXPECT_EQ(load_version(path, 0), 1);
    map_clear();
    EXPECT_EQ(tcp_connect("name.that.does.not.resolve.invalid", "80"), -1);
    EXPECT_EQ(count_open_fds(), fds);
}

TEST_F(WebLoad, ProgressOncePerSecondWithTheAnnouncedLength) {
    // 204800 bytes announced: the second figure is 200. The body arrives over
    // a little more than a second, then the server cuts it short.
    std::string h = "HTTP/1.0 200 OK\r\nContent-Length: 204800\r\n\r\n";
    web_script s{
        {{0, h + std::string(3000, 'a')}, {700, std::string(3000, 'b')}, {700, std::string(3000, 'c')}},
        WEB_END_CLOSE
    };
    EXPECT_EQ(fetch(s, false), MAP_WEB_SHORT);
    bool seen = false;
    for (const std::string &l : status_lines)
        if (l.find("/200kb loaded") != std::string::npos) {
            EXPECT_EQ(l.rfind("p ", 0), 0u) << l;
            seen = true;
        }
    EXPECT_TRUE(seen);
    EXPECT_LE(status_lines.size(), 6u); // at most one per second, plus the end
}

TEST_F(WebLoad, InterruptedRebuildCopyIsNeverOverwritten) {
    // A rebuild cut short: the complete old file waits as ".tmp", the tile
    // path holds only a fresh zero header. A failing download must give the
    // old file back instead of writing over its copy.
    ASSERT_EQ(rename(path.c_str(), tmp.c_str()), 0);
    write_file(path, std::string(MAP_LS_HEADERSIZE, '\0'));
    EXPECT_EQ(fetch({{{0, "HTTP/1.0 404 Not Found\r\n\r\n"}}, WEB_END_CLOSE}, false), MAP_WEB_REFUSED);
    EXPECT_EQ(load_version(path, 0), 1);
    map_clear();
    // The same start and a successful download: the new file wins.
    ASSERT_EQ(rename(path.c_str(), tmp.c_str()), 0);
    write_file(path, std::string(MAP_LS_HEADERSIZE, '\0'));
    EXPECT_EQ(fetch({{{0, reply_200() + new_bytes}}, WEB_END_CLOSE}, true), MAP_WEB_OK);
    // A stale partial download is removed by the next download, and the old
    // tile stays when the new download fails too.
    write_file(path, old_bytes);
    write_file(part, new_bytes.substr(0, MAP_LS_HEADERSIZE / 2));
    EXPECT_EQ(fetch({{{0, "HTTP/1.0 403 Forbidden\r\n\r\n"}}, WEB_END_CLOSE}, false), MAP_WEB_REFUSED);
}

TEST_F(WebLoad, ReaderKeepsOffTheTileWhileTheDownloadRuns) {
    // The window's handlers may load cells during a download; the tile file
    // they open then must not be written (the file is about to be replaced).
    static std::string *p = &path;
    static int damaged = -1;
    hooks_set_update([]() {
        if (damaged < 0 && file_exist((*p + ".part").c_str())) {
            map_lsstat *ls = map_ls_statget(p->c_str());
            damaged = ls->damaged;
        }
        return 0;
    });
    damaged = -1;
    web_script s{
        {{0, reply_200()}, {1100, new_bytes}},
        WEB_END_CLOSE
    };
    EXPECT_EQ(fetch(s, true), MAP_WEB_OK);
    EXPECT_EQ(damaged, 1);
}

TEST_F(WebLoad, ACancelFromTheWindowEndsATrickleAtOnce) {
    // A trickle that would keep the transfer alive for minutes; the window
    // cancels at its first look (Escape, a tap on the progress line, Ctrl+Q).
    map_web_cancel_request(); // outside a download: nothing to cancel, nothing kept
    web_script s{{{0, reply_200()}}, WEB_END_CLOSE};
    for (int i = 0; i < 40; i++)
        s.steps.push_back({100, "x"});
    hooks_set_update([]() {
        map_web_cancel_request();
        return 0;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(s, false), MAP_WEB_CANCELLED);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(map_web_cancelled(), 1);
    EXPECT_FALSE(map_web_running());
}

TEST_F(WebLoad, NestedRefreshIsRefused) {
    static std::string *n = &name, *p = &path;
    static int nested = -1;
    nested = -1;
    hooks_set_update([]() {
        if (nested < 0)
            nested = map_webload(n->c_str(), p->c_str(), nullptr);
        return 0;
    });
    web_script s{
        {{0, reply_200()}, {1100, new_bytes}},
        WEB_END_CLOSE
    };
    EXPECT_EQ(fetch(s, true), MAP_WEB_OK);
    EXPECT_EQ(nested, MAP_WEB_BUSY);
}

TEST_F(WebLoad, ProcessKilledDuringTheDownloadKeepsTheOldTile) {
    // A child downloads; the server sends half of the body and waits; the
    // child is killed while its temporary file grows.
    server.serve({{{0, reply_200() + new_bytes.substr(0, new_bytes.size() / 2)}}, WEB_END_STALL});
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        map_webload(name.c_str(), path.c_str(), nullptr);
        _exit(0);
    }
    struct stat st {};
    for (int i = 0; i < 500 && !(stat(part.c_str(), &st) == 0 && st.st_size > 0); i++)
        usleep(10000);
    EXPECT_GT(st.st_size, 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    server.wait();
    EXPECT_EQ(read_file(path), old_bytes);
    // The partial download stays under ".part": the tile opens as the old
    // file, and the next download removes it and replaces the tile.
    EXPECT_TRUE(file_exist(part.c_str()));
    EXPECT_EQ(load_version(path, 0), 1);
    EXPECT_EQ(read_file(path), old_bytes);
    map_clear();
    EXPECT_EQ(fetch({{{0, reply_200() + new_bytes}}, WEB_END_CLOSE}, true), MAP_WEB_OK);
}

TEST_F(WebLoad, IPv6ServerByAddress) {
    web_server v6(true);
    if (v6.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_EQ(map_web_set_server(("[::1]:" + std::to_string(v6.port())).c_str()), 0);
    v6.serve({{{0, reply_200() + new_bytes}}, WEB_END_CLOSE});
    EXPECT_EQ(map_webload(name.c_str(), path.c_str(), nullptr), MAP_WEB_OK);
    EXPECT_NE(v6.wait().find("\nHost: [::1]\n\n"), std::string::npos);
    EXPECT_EQ(read_file(path), new_bytes);
}

} // namespace
