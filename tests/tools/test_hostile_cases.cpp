// Hostile inputs through the command line, one row each: a map server that
// answers with a tile of another place, trickles, sends for ever or is cut
// off by a kill; a temporary name that already is a link to a decoy; a FIFO
// or a device as a replayed log; setting lines and directories too long for
// their buffers; sizes that do not fit an int. Every row checks the exit
// status, what the command said, and that nothing outside the command's own
// files changed (the decoy least of all).
#include "../shell_run.h"

#include "core/config.h"
#include "core/system.h"
#include "map/map_loadsave.h"
#include "search/favorites.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// The trailing slash is needed because file names are appended to this string directly.
const std::string SAMPLE = std::string(TORVANEL_SOURCE_DIR) + "/data/sample/";
// The file names count whole degrees from 180: 7.42 + 180 gives 187 and 43.73 + 180 gives 223. By
// the same sum 10.5,50.5 below gives 190 and 230.
const char *MONACO_TILE = "mlon187lat223.mapdata"; // the sample's tile, at 7.42,43.73
const char *OTHER_TILE = "mlon190lat230.mapdata";  // the tile at 10.5,50.5
// Recognisable text rather than an empty file, so that a truncation of the decoy shows as clearly
// as an overwrite.
const std::string DECOY_TEXT = "root:x:0:0:decoy:/root:/bin/sh\n";

// A map server on loopback in python, one mode per run: "tile" serves the
// file whatever is asked for, "trickle" one body byte every 0.2 s, "endless"
// 8 KiB every 50 ms without end, "half" half the file and then nothing.
const char *SERVER_PY = R"(import os, socket, sys, time
mode, path = sys.argv[1], sys.argv[2]
body = open(path, 'rb').read() if path != '-' else b''
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(8)
os.write(1, b'%d\n' % s.getsockname()[1])  # one write: the reader stops at the first
while True:
    c, _ = s.accept()
    req = b''
    while b'\n\n' not in req:
        d = c.recv(4096)
        if not d:
            break
        req += d
    head = b'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % len(body)
    try:
        if mode == 'tile':
            c.sendall(head + body)
        elif mode == 'trickle':
            c.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
            while True:
                c.sendall(b'x')
                time.sleep(0.2)
        elif mode == 'endless':
            c.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
            while True:
                c.sendall(b'x' * 8192)
                time.sleep(0.05)
        elif mode == 'half':
            c.sendall(head + body[:len(body) // 2])
            time.sleep(60)
    except OSError:
        pass
    c.close()
)";

// A file that cannot be opened reads as an empty string, so a missing result fails the comparison
// with its expected text instead of throwing. Links are followed here, which is why snapshot()
// deals with them before it calls this.
std::string read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole contents, so a later case may overwrite what an earlier one left. The stream
// is closed on return, hence the bytes are in the file before the command starts.
void write_all(const fs::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every entry under root: a file by its bytes, a link by its target, anything else by a mark.
std::map<std::string, std::string> snapshot(const fs::path &root) {
    // The sorted order of this map is relied on by forget(), which removes a whole folder as one
    // run of neighbouring keys.
    std::map<std::string, std::string> s;
    // The iterator does not descend into linked folders, and root itself gets no entry. Keys are
    // relative to root, such as "data/x", the form in which may_change names them.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string(); // a link is named, not followed
        // The link test has to come first: is_directory() and is_regular_file() look at the
        // target, so a link to the decoy would be recorded as a plain file and its replacement by
        // a copy would go unnoticed.
        if (it->is_symlink())
            s[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            s[rel] = "dir";
        else if (it->is_regular_file())
            s[rel] = "file:" + read_all(it->path());
        else
            s[rel] = "other"; // a FIFO is never opened: that would wait for a writer
    }
    return s;
}

// Runs SERVER_PY as a child process for as long as the object lives. The script lets the system
// pick the port and reports it through a pipe, so no port has to be guessed beforehand.
struct python_server {
    pid_t pid = -1;
    int port = 0;
    // Returns once the script has written its port, which it does after listen(), so a client may
    // connect at once without polling. The file argument "-" gives an empty body, for the modes
    // that make up their own.
    void start(const fs::path &script, const char *mode, const std::string &file) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The pipe becomes the script's standard output. Both original descriptors can then be
            // closed, since the duplicate stays open across the exec.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execlp("python3", "python3", script.c_str(), mode, file.c_str(), static_cast<char *>(nullptr));
            // Reached when the exec fails. _exit() skips the exit handlers and stdio buffers
            // copied from the test process, which would otherwise run or be flushed a second time.
            _exit(127);
        }
        // The parent's copy of the write end must go before the read: while it is open, a script
        // that dies early would give no end of file and the read would wait for ever.
        close(fds[1]);
        char buf[16] = "";
        // One byte is held back so that the zeroed buffer stays terminated for atoi(). An end of
        // file or an error gives port 0, which the check below reports.
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        port = n > 0 ? atoi(buf) : 0;
        ASSERT_GT(port, 0) << "the python server did not start";
    }
    // SIGKILL ends the script even in the middle of its endless loops or its sleep, and waitpid()
    // then reaps it. The test on pid matters: kill() with the initial -1 would signal every
    // process the user may signal.
    ~python_server() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Gives each test a folder of its own holding data, cfg, log, the decoy and the server script. The
// decoy lies beside the three folders the command is given, so a change to it means that a link
// was followed or a path was left.
class Hostile : public ::testing::Test {
  public:
    fs::path root;
    // Destroyed after TearDown() has removed root. That order does no harm, because the script has
    // read its file into memory before it reports its port.
    python_server server;

    void SetUp() override {
        const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The process id and the test name together keep tests that run at the same time out of
        // each other's folders.
        root = fs::temp_directory_path() / ("tv_hostile_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(root);
        for (const char *d : {"data", "cfg", "log"})
            fs::create_directories(root / d);
        write_all(root / "decoy", DECOY_TEXT);
        write_all(root / "server.py", SERVER_PY);
    }
    void TearDown() override { fs::remove_all(root); }

    // A value that starts with '/' is taken as it is, which lets a case read the sample folder;
    // other values are placed under root, so the default becomes root/data.
    std::string dirs(const std::string &data = "data") const {
        return " --config-dir '" + (root / "cfg").string() + "' --log-dir '" + (root / "log").string() +
               "' --data-dir '" + (data[0] == '/' ? data : (root / data).string()) + "'";
    }
    // The port is read at the time of the call, so the server must have been started, or its port
    // copied into the fixture, before a case's setup runs.
    std::string server_opt() const { return " --map-server 127.0.0.1:" + std::to_string(server.port); }
    fs::path data(const char *name) const { return root / "data" / name; }
    // An empty tile file: a header of zeros, as the store creates one.
    void old_tile(const char *name) { write_all(data(name), std::string(MAP_LS_HEADERSIZE, '\0')); }
};

// The executable under test with a time limit, so that a command that would
// never end fails its row instead of hanging the test.
std::string tv(const std::string &args) {
    // At the limit timeout ends the command and returns 124, a status that no row expects, so a
    // hang shows up as a wrong status.
    return "timeout 30 '" + std::string(TORVANEL_BINARY) + "' " + args;
}

// One row: what is set up, the shell command, and what must come of it.
struct hostile_case {
    const char *name;
    // Called just before the command runs, not when the table is built, so it can rely on files
    // that the preceding cases left behind.
    std::function<std::string(Hostile &)> setup; // prepares the files; the shell command (through tv())
    int status;
    const char *out_has;   // "" for no check
    const char *out_lacks; // "" for no check
    const char *err_has;   // "" for no check
    // Entries under root the command may create, change or remove; one
    // ending in '/' stands for everything below it.
    std::vector<std::string> may_change;
};

// Drops a permitted entry from a snapshot. The name must not be empty, since its last character
// decides between one entry and a folder's contents.
void forget(std::map<std::string, std::string> *s, const std::string &m) {
    if (m.back() != '/') {
        s->erase(m);
        return;
    }
    // Keys with a common prefix are neighbours in the sorted map, so the walk starts at the first
    // key not below m and stops at the first without the prefix. With "log/" it removes "log/a"
    // but keeps "log", so the folder itself must still be there.
    for (auto it = s->lower_bound(m); it != s->end() && it->first.compare(0, m.size(), m) == 0;)
        it = s->erase(it);
}

// Runs the cases in order on the same root without cleaning up between them, so their order is
// part of the test. The checks are EXPECTs: a failed case is reported and the following ones still
// run.
void run_cases(Hostile &fx, const std::vector<hostile_case> &cases) {
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = c.setup(fx);
        // Taken after the setup, so the prepared files and links count as the starting state and
        // not as changes made by the command.
        auto before = snapshot(fx.root);
        shell_result r = shell_run(cmd);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (*c.out_has) {
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        }
        if (*c.out_lacks) {
            EXPECT_EQ(r.out.find(c.out_lacks), std::string::npos) << r.out;
        }
        if (*c.err_has) {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        }
        auto after = snapshot(fx.root);
        // Permitted names are removed from both snapshots, so creating, changing and removing them
        // are all accepted alike.
        for (auto *s : {&before, &after})
            for (const std::string &m : c.may_change)
                forget(s, m);
        // The first loop finds entries that vanished or differ, the second those that are new.
        // Testing count() first keeps after[k] from inserting an empty entry for a vanished name.
        std::string changed;
        for (const auto &[k, v] : before)
            if (!after.count(k) || after[k] != v)
                changed += " " + k;
        for (const auto &[k, v] : after)
            if (!before.count(k))
                changed += " " + k;
        EXPECT_EQ(changed, "") << "changed outside the command's own files";
        // Compared with the constant and not with the snapshot, so damage done during a setup is
        // caught too.
        EXPECT_EQ(read_all(fx.root / "decoy"), DECOY_TEXT);
    }
}

// The server answers whatever path is asked for with the Monaco tile, so one server provides both
// the misplaced tile of the first case and the right one of the third.
TEST_F(Hostile, DownloadsThatMustNotReplaceTheTile) {
    server.start(root / "server.py", "tile", SAMPLE + MONACO_TILE);
    std::string part = std::string("data/") + MONACO_TILE + ".part";
    std::vector<hostile_case> cases = {
        {"a valid tile of another place is refused, the old one kept",
         [](Hostile &f) {
             f.old_tile(OTHER_TILE);
             return tv("fetch --lon 10.5 --lat 50.5 --timeout 5" + f.server_opt() + f.dirs());
         }, 1,
         "\"result\":\"wrong-cell\"", "",
         "", {}                                        },
        {"the other place's tile under this name fails the check",
         [](Hostile &f) {
             // Puts by hand the very file that the download refused in the first case, to show
             // that the check on disk finds the same mismatch.
             fs::copy_file(SAMPLE + MONACO_TILE, f.data(OTHER_TILE), fs::copy_options::overwrite_existing);
             return tv("tile check '" + (f.root / "data").string() + "'" + f.dirs());
         }, 1,
         "starts outside the cell",   "\"errors\":0",
         "", {}                                        },
        {"a stale partial download that is a link is removed, not followed",
         [&](Hostile &f) {
             fs::remove(f.data(OTHER_TILE));
             f.old_tile(MONACO_TILE);
             // Opening this name for writing without care would go through the link and overwrite
             // the decoy. The link may disappear here, so part is among the permitted changes.
             fs::create_symlink(f.root / "decoy", f.root / part);
             return tv("fetch --lon 7.42 --lat 43.73 --timeout 5" + f.server_opt() + f.dirs());
         }, 0,
         "\"result\":\"ok\"",         "",
         "", {std::string("data/") + MONACO_TILE, part}},
    };
    run_cases(*this, cases);
    EXPECT_EQ(read_all(data(MONACO_TILE)), read_all(SAMPLE + MONACO_TILE));
    // symlink_status() looks at the name itself, so a link left behind is found even if its target
    // were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / part)));
}

// Two separate limits are tested. A byte every 0.2 s is about 5 bytes a second, far below 1024, so
// the rate limit ends "trickle". 8192 bytes every 0.05 s is about 160 KiB a second, which passes
// the rate limit, so the deadline has to end "endless".
TEST_F(Hostile, TransfersThatNeverEndAreEnded) {
    struct {
        const char *mode, *opts, *why;
    } servers[] = {
        {"trickle", " --timeout 1",              "fewer than 1024 bytes in 1 s"},
        {"endless", " --timeout 5 --deadline 1", "not finished within 1 s"     },
    };
    for (const auto &s : servers) {
        SCOPED_TRACE(s.mode);
        // Local to the loop, so each mode's server is killed before the next one starts. The
        // fixture's own server is not started here; it just lends its port to server_opt().
        python_server srv;
        srv.start(root / "server.py", s.mode, "-");
        server.port = srv.port;
        std::string opts = s.opts;
        std::vector<hostile_case> cases = {
            {"stalled, the old tile kept",
             [&](Hostile &f) {
                 f.old_tile(MONACO_TILE);
                 return tv("fetch --lon 7.42 --lat 43.73" + opts + f.server_opt() + f.dirs());
             }, 1,
             s.why,
             "", "",
             {}},
        };
        run_cases(*this, cases);
    }
}

TEST_F(Hostile, AKilledDownloadLeavesAWarningThatTheNextDownloadOrDefragClears) {
    // This mode announces the full length, sends half the body and then sleeps for 60 s, which
    // leaves a long stretch in which the download is certainly unfinished.
    server.start(root / "server.py", "half", SAMPLE + MONACO_TILE);
    std::string part = std::string("data/") + MONACO_TILE + ".part";
    std::vector<hostile_case> cases = {
        {"killed mid-download: the old tile stays, the check warns and passes",
         [&](Hostile &f) {
             f.old_tile(MONACO_TILE);
             // The shell line polls until this file has bytes in it, at most 200 times 0.05 s or
             // about 10 s, and then kills the download. The commands are joined by semicolons, so
             // the status of the row is that of the final tile check and not that of the killed
             // process.
             std::string p = (f.root / part).string();
             // Started directly (not through tv()), so that the kill reaches the download itself.
             return "'" + std::string(TORVANEL_BINARY) + "' fetch --lon 7.42 --lat 43.73" + f.server_opt() + f.dirs() +
                    " & pid=$!; i=0; while [ ! -s '" + p +
                    "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; kill -9 $pid; wait $pid; " +
                    tv("tile check '" + (f.root / "data").string() + "'" + f.dirs());
         }, 0,
         "partial download",   "",
         "", {part}                                    },
        {"tile defrag removes the partial download",
         [&](Hostile &f) {
             // Nothing is prepared here: the partial file has to be the one left by the killed
             // download of the case before.
             EXPECT_TRUE(fs::exists(f.root / part));
             return tv("tile defrag '" + (f.root / "data").string() + "'" + f.dirs());
         }, 0,
         "\"defragmented\":1", "",
         "", {part, std::string("data/") + MONACO_TILE}},
    };
    run_cases(*this, cases);
    EXPECT_FALSE(fs::exists(root / part));
}

// The links at the .tmp names are not among the permitted changes, so they must still stand,
// unaltered, after a successful write. This is stricter than the .part case above, where the link
// may be removed.
TEST_F(Hostile, WritersNeverFollowALinkAtTheirTemporaryName) {
    std::string log = std::string(TORVANEL_SOURCE_DIR) + "/tests/data/nmea/bu353s4.log";
    auto link_tmp = [](Hostile &f, const fs::path &target) {
        fs::create_symlink(f.root / "decoy", target.string() + ".tmp");
    };
    std::vector<hostile_case> cases = {
        {"render -o",
         [&](Hostile &f) {
             link_tmp(f, f.root / "out.png");
             return tv("render --lon 7.42 --lat 43.73 --scale 0.002 --size 64x64 -o '" + (f.root / "out.png").string() +
                       "'" + f.dirs(SAMPLE));
         }, 0,
         "\"width\":64", "",
         "", {"out.png"}                                  },
        {"nmea2gpx -o",
         [&](Hostile &f) {
             link_tmp(f, f.root / "out.gpx");
             return tv("nmea2gpx '" + log + "' -o '" + (f.root / "out.gpx").string() + "'" + f.dirs());
         }, 0,
         "\"points\":",  "",
         "", {"out.gpx"}                                  },
        {"index rebuild",
         [&](Hostile &f) {
             // The rebuild works on a copy, so the sample's own index stays as it is and its size
             // can serve as the expected result below.
             fs::copy_file(SAMPLE + "search.mapidx", f.data("search.mapidx"));
             link_tmp(f, f.data("search.mapidx"));
             link_tmp(f, f.data("search.mapkeys"));
             return tv("index rebuild" + f.dirs());
         }, 0,
         "",             "",
         "", {"data/search.mapidx", "data/search.mapkeys"}},
    };
    run_cases(*this, cases);
    // A PNG file starts with a byte outside ASCII followed by the letters PNG, hence the offset of
    // 1.
    EXPECT_EQ(read_all(root / "out.png").substr(1, 3), "PNG");
    EXPECT_NE(read_all(root / "out.gpx").find("<trkpt"), std::string::npos);
    EXPECT_EQ(fs::file_size(data("search.mapidx")), fs::file_size(SAMPLE + "search.mapidx"));
}

// The configuration and the favourites are written by the window at its
// exit: their writers, called here in the process, with the same link.
TEST_F(Hostile, SettingsWritersNeverFollowALinkAtTheirTemporaryName) {
    config_reset();
    config_set_override((root / "cfg").c_str(), (root / "data").c_str(), (root / "log").c_str());
    config_dirs_init();
    for (const char *name : {"config.txt", "favorites.txt"})
        fs::create_symlink(root / "decoy", root / "cfg" / (std::string(name) + ".tmp"));
    // Room for the longest path plus the longest temporary suffix. The open call fills in the name
    // it used, and the commit needs that same name to put the file in place.
    char tmp[CONFIG_PATHLEN + FILE_TMPSUFFIXMAX];
    std::string cfg = (root / "cfg/config.txt").string();
    FILE *f = config_open_replace(cfg.c_str(), tmp, sizeof tmp);
    ASSERT_NE(f, nullptr);
    fputs("view_lon=1.000000\n", f);
    EXPECT_EQ(config_commit_file(f, tmp, cfg.c_str()), 0);
    fav_reset();
    fav_add(-1, fav_entry{
                    {7.42f, 43.73f},
                    "Port"
    });
    EXPECT_EQ(fav_save((root / "cfg/favorites.txt").c_str()), 0);
    fav_reset();
    config_reset();
    EXPECT_EQ(read_all(root / "decoy"), DECOY_TEXT);
    // The exact text shows that the commit delivered what was written through the stream, while
    // the check above shows that none of it reached the decoy.
    EXPECT_EQ(read_all(root / "cfg/config.txt"), "view_lon=1.000000\n");
    EXPECT_NE(read_all(root / "cfg/favorites.txt").find(":Port\n"), std::string::npos);
}

TEST_F(Hostile, ReplayDevicesLongLinesLongDirectoriesAndBigSizes) {
    fs::path fifo = root / "fifo";
    // A plain open for reading would block on this until a writer came; the row would then end
    // with the time limit's 124 instead of the expected 1.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string to = " --to 7.4260,43.7400";
    // The folder is not created here, and the rows that use it permit no changes, so the command
    // must refuse the path without making the folder.
    std::string long_dir = (root / std::string(120, 'd')).string();
    std::vector<hostile_case> cases = {
        {"a FIFO without a writer as a replayed log",
         [&](Hostile &f) { return tv("guide --gps 'file:sim," + fifo.string() + "'" + to + f.dirs(SAMPLE)); },
         1,                                                                                                       "",
         "",                                                                                                                      "not a regular file",
         {}                                                                                                                                                   },
        {"/dev/zero as a replayed log",
         [&](Hostile &f) { return tv("guide --gps file:sim,/dev/zero" + to + f.dirs(SAMPLE)); },
         1,                                                                                                       "",
         "",                                                                                                                      "not a regular file",
         {}                                                                                                                                                   },
        {"a config.txt line longer than the buffer is not split into settings",
         [](Hostile &f) {
             // "x=" and CONFIG_LINELEN - 3 letters make CONFIG_LINELEN - 1 characters, just what a
             // buffer of that size holds beside its terminating zero. The text gpx_homepage= would
             // thus begin the next piece and look like a line of its own. The view_lon line shows
             // that reading resumes at the real line end.
             write_all(f.root / "cfg/config.txt",
                       "x=" + std::string(CONFIG_LINELEN - 3, 'a') + "gpx_homepage=INJECTED\nview_lon=3.5\n");
             return tv("config show" + f.dirs());
         },                                                                                                    0,
         "\"view_lon\":3.500000",                                                                                     "INJECTED",
         "",                                                                                                                                                {}},
        {"a favorites.txt line longer than the buffer is not split into entries",
         [](Hostile &f) {
             fs::remove(f.root / "cfg/config.txt");
             // The name alone is as long as the buffer, so the line cannot fit. The expected list
             // holds the entry Kept and no other: the overlong line is dropped whole, its valid
             // beginning included.
             write_all(f.root / "cfg/favorites.txt", "1.000000 # 2.000000 :" + std::string(FAV_LINELEN, 'n') +
                                                         "3.000000 # 4.000000 :INJECTED\n5.000000 # 6.000000 :Kept\n");
             return tv("config show" + f.dirs());
         },                                                                                                    0,
         "\"favorites\":[{\"lon\":5.000000,\"lat\":6.000000,\"name\":\"Kept\"}]",                                     "",
         "",                                                                                                                                                {}},
        {"--data-dir too long for its file names",
         [&](Hostile &f) { return tv("fetch --lon 7.42 --lat 43.73" + f.dirs(long_dir)); },
         2,                                                                                                       "",
         "",                                                                                                                      "--data-dir is too long",
         {}                                                                                                                                                   },
        {"a datapath in config.txt too long for its file names",
         [&](Hostile &f) {
             // The same path as in the case before, now coming from the settings. The options are
             // spelled out because dirs() would add a --data-dir of its own.
             write_all(f.root / "cfg/config.txt", "datapath=" + long_dir + "\n");
             return tv("fetch --lon 7.42 --lat 43.73 --config-dir '" + (f.root / "cfg").string() + "' --log-dir '" +
                       (f.root / "log").string() + "'");
         },                                                                                                    2,
         "",                                                                                                          "",
         "datapath in config.txt is too long",                                                                                                              {}},
        {"a width beyond an int",
         [](Hostile &f) {
             // Removes the overlong datapath of the case before, so that the status 2 has to come
             // from --size.
             fs::remove(f.root / "cfg/config.txt");
             // 4294967297 is 2^32 + 1, which cut to 32 bits would be 1: a size of 1x10 would look
             // valid and an image would be written. No change is permitted, so big.png must not
             // appear.
             return tv("render --lon 7.42 --lat 43.73 --scale 0.002 --size 4294967297x10 -o '" +
                       (f.root / "big.png").string() + "'" + f.dirs(SAMPLE));
         },                                                                                                    2,
         "",                                                                                                          "",
         "--size",                                                                                                                                          {}},
        {"a height beyond an int",
         [](Hostile &f) {
             return tv("render --lon 7.42 --lat 43.73 --scale 0.002 --size 10x4294967297 -o '" +
                       (f.root / "big.png").string() + "'" + f.dirs(SAMPLE));
         },                                                                                                    2,
         "",                                                                                                          "",
         "--size",                                                                                                                                          {}},
    };
    run_cases(*this, cases);
}

TEST_F(Hostile, FailingSpeechIsSaidOnStderr) {
    std::string nmea = (root / "drive.nmea").string();
    // The recording is made before the cases run, so it belongs to the first snapshot and the
    // replay must leave it unchanged.
    shell_result d = shell_run(
        tv("drive --out '" + nmea + "' --start 7.4197,43.7374 --to 7.4250,43.7390 --seconds 120" + dirs(SAMPLE)));
    ASSERT_EQ(d.status, 0) << d.err;
    // The standard program false does nothing but exit with a failure, so speech breaks at its
    // first use. The row still expects status 0 and the spoken text on stdout: guidance goes on
    // without the voice.
    write_all(root / "cfg/config.txt", "speech_program=false\n");
    std::vector<hostile_case> cases = {
        {"a speech program that fails",
         [&](Hostile &f) {
             return tv("guide --speech --gps 'file:sim," + nmea + "' --to 7.4250,43.7390" + f.dirs(SAMPLE));
         }, 0,
         "\"say\":", "",
         "speech switched off: false failed", {"log/"}},
    };
    run_cases(*this, cases);
}

} // namespace
