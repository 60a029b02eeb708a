// End-to-end: `torvanel search` and `torvanel index rebuild`.
#include "../core/config_fixture.h"
#include "../shell_run.h"
#include "app/app_bind.h"

#include "search/search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using CmdResult = shell_result;

// The executable with its standard error merged into out.
CmdResult run(const std::string &args) {
    // With both streams in one string, an expected empty output also shows that nothing was
    // written to standard error.
    return torvanel_run(args, true);
}

// The whole program's modules back to their start state.
struct SearchCmd : ConfigDirs {
    void reset_modules() override { app_reset_all(); }
};

// Lays down a raw index file, rebuilds it and then searches it, so the later queries read what the
// rebuild left behind.
TEST_F(SearchCmd, RebuildThenSearchPrintsJsonLines) {
    std::string dirs = " --config-dir " + (root / "cfg").string() + " --data-dir " + (root / "data").string() +
                       " --log-dir " + (root / "log").string();
    // A NUL inside a plain string literal would end it when it is appended, so the separator is a
    // std::string of length one.
    std::string nul(1, '\0');
    // An entry is name, NUL, info text, NUL, then id, longitude and latitude up to a line feed.
    // The third one has an empty info text and quotes in its name.
    write(root / "data" / "search.mapidx", "Vaduz" + nul + "town, Vaduz" + nul + "240109228 9.521570 47.141030\n" +
                                               "Balzers" + nul + "village" + nul + "1 9.5 47.06\n" + "Va \"quoted\"" +
                                               nul + "" + nul + "2 9.0 47.0\n");
    CmdResult r = run("index rebuild" + dirs);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "{\"entries\":3}\n");
    // The town before the POI, each with its kind; the distance with --near.
    r = run("search --max 5 va" + dirs);
    ASSERT_EQ(r.status, 0) << r.out;
    // Kind and town both come out of the info text: "town, Vaduz" gives kind town and town Vaduz,
    // while an empty text gives kind poi. The latitude 47.141030 comes back as 47.141029 because
    // single-precision floats near 47 lie about 0.000004 apart. The quotes in the name must be
    // escaped to keep the line valid JSON.
    EXPECT_EQ(r.out, "{\"name\":\"Vaduz\",\"kind\":\"town\",\"town\":\"Vaduz\",\"info\":\"town, "
                     "Vaduz\",\"id\":240109228,\"lon\":9.521570,\"lat\":47.141029}\n"
                     "{\"name\":\"Va \\\"quoted\\\"\",\"kind\":\"poi\",\"town\":\"\",\"info\":\"\",\"id\":2,\"lon\":9."
                     "000000,\"lat\":47.000000}\n");
    // Upper case and only the start of the name still find Balzers. The position given is the
    // entry's own, hence the distance 0.000.
    r = run("search --near 9.5,47.06 BALZ" + dirs);
    EXPECT_EQ(r.out, "{\"name\":\"Balzers\",\"kind\":\"village\",\"town\":\"\",\"info\":\"village\",\"id\":1,\"lon\":9."
                     "500000,\"lat\":47.060001,\"km\":0.000}\n");
    // The same query gave two lines above, so a single line here is the work of the limit.
    r = run("search --max 1 va" + dirs);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    // A query without a hit is a success with no output; status 2 is kept for queries and options
    // that cannot be used.
    r = run("search nothing" + dirs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(SearchCmd, BadQueriesAndOptionsGetOneLine) {
    std::string dirs = " --config-dir " + (root / "cfg").string() + " --data-dir " + (root / "data").string() +
                       " --log-dir " + (root / "log").string();
    std::string nul(1, '\0');
    // With a valid index in place, a failing row can only be due to its query or option, not to a
    // missing index, which would give status 1.
    write(root / "data" / "search.mapidx", "Vaduz" + nul + "town" + nul + "1 9.521570 47.141029\n");
    // The query of 10000 letters and "12a-14/2" are well formed but match nothing, so they end
    // with status 0. Longitude 200 is outside the range of degrees, and 0 lies just below the
    // smallest allowed --max.
    struct {
        std::string args;
        int status;
        const char *says; // nullptr: no output
    } rows[] = {
        {"search ''",                         2,    "torvanel: search: empty query\n"                      },
        {"search ' ,.!?'",                    2,    "torvanel: search: no letters or digits in the query\n"},
        {"search \"$(printf '\\377\\376')\"", 2,    "torvanel: search: no letters or digits in the query\n"},
        {"search " + std::string(10000,       'v'), 0,                                                       nullptr},
        {"search 12a-14/2",                                   0,                       nullptr                                          },
        {"search --near 200,1 vaduz",                                   2,             "torvanel: --near wants LON,LAT in degrees: 200,1\n"},
        {"search --max 0 vaduz",                                   2,                  "torvanel: --max must be between 1 and 1000\n"                                               },
    };
    for (auto &r : rows) {
        // Cut to 40 characters so that the very long query does not flood a failure message.
        SCOPED_TRACE(r.args.substr(0, 40));
        // The shell strips the quotes and runs the printf of the third row, which hands the
        // program the bytes 0xFF and 0xFE; neither can occur in UTF-8 text.
        CmdResult c = shell_run("'" TORVANEL_BINARY "' " + r.args + dirs, true);
        EXPECT_EQ(c.status, r.status);
        // The whole output is compared, so an additional line fails the row as well.
        EXPECT_EQ(c.out, r.says ? r.says : "");
    }
}

TEST_F(SearchCmd, MissingIndexIsAnErrorAndNotCreated) {
    std::string dirs = " --data-dir " + (root / "data").string() + " --config-dir " + (root / "cfg").string() +
                       " --log-dir " + (root / "log").string();
    for (const char *cmd : {"search x", "index rebuild"}) {
        SCOPED_TRACE(cmd);
        CmdResult r = run(std::string(cmd) + dirs);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("no name index"), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    }
    // Checked after both commands: an index created on opening would turn the clear error into an
    // empty result on the next run.
    EXPECT_FALSE(std::filesystem::exists(root / "data" / "search.mapidx"));
}

TEST_F(SearchCmd, RebuildRefusesAFileWithoutEntriesAndANonRegularIndex) {
    std::string dirs = " --data-dir " + (root / "data").string() + " --config-dir " + (root / "cfg").string() +
                       " --log-dir " + (root / "log").string();
    std::string bytes = "Vaduz town 1 9.5 47.1 Balzers village 2 9.4 47.0";
    // Offsets 5 and 10 are the blanks on either side of the first "town", so the name and the info
    // text end properly but the rest of the file never forms a valid position line.
    bytes[5] = bytes[10] = 0; // one NUL pair, no line feeds: no entry reads whole
    write(root / "data" / "search.mapidx", bytes);
    CmdResult r = run("index rebuild" + dirs);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("holds no valid index entry; not rewritten"), std::string::npos) << r.out;
    // Writing back the zero entries that were read would wipe the user's file, so it must stay the
    // same byte for byte.
    EXPECT_EQ(read(root / "data" / "search.mapidx"), bytes);

    // mkfifo fails on an existing path, so the regular file has to go first.
    std::filesystem::remove(root / "data" / "search.mapidx");
    ASSERT_EQ(mkfifo((root / "data" / "search.mapidx").c_str(), 0644), 0);
    for (const char *cmd : {"search va", "index rebuild"}) {
        SCOPED_TRACE(cmd);
        // Opening a FIFO for reading normally blocks until somebody opens it for writing; timeout
        // ends such a hang after 20 seconds.
        r = shell_run("timeout 20 '" TORVANEL_BINARY "' " + std::string(cmd) + dirs, true);
        EXPECT_EQ(r.status, 1); // not 124: nothing waited for a writer
        EXPECT_NE(r.out.find("is not a regular file"), std::string::npos) << r.out;
    }
}

TEST_F(SearchCmd, SearchWorksInAReadOnlyDataDirectory) {
    // Permissions do not bind root: as root the command runs as "nobody".
    std::string as;
    if (geteuid() == 0) {
        if (shell_run("command -v setpriv >/dev/null").status != 0)
            GTEST_SKIP() << "root without setpriv; LookupsOpenTheIndexReadOnly checks the open mode";
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    std::string dirs = " --data-dir " + (root / "data").string() + " --config-dir " + (root / "cfg").string() +
                       " --log-dir " + (root / "log").string();
    std::string nul(1, '\0');
    write(root / "data" / "search.mapidx", "Vaduz" + nul + "town" + nul + "1 9.521570 47.141029\n");
    std::filesystem::create_directories(root / "cfg");
    std::filesystem::create_directories(root / "log");
    // The command still needs its config and log directories, so as root they are handed to the
    // user it will run as; otherwise the owner stays the same.
    for (const char *d : {"cfg", "log"})
        ASSERT_EQ(chown((root / d).c_str(), geteuid() == 0 ? 65534 : geteuid(), geteuid() == 0 ? 65534 : getegid()), 0);
    // The other user must be able to pass through the test's top directory to reach anything below
    // it.
    chmod(root.c_str(), 0755);
    chmod((root / "data" / "search.mapidx").c_str(), 0444);
    // Without write permission on the directory no file can be created beside the index either,
    // and the index itself is already read-only.
    chmod((root / "data").c_str(), 0555);
    CmdResult r = shell_run(as + "'" TORVANEL_BINARY "' search va" + dirs, true);
    // Restored before the checks, since deleting the files in a directory at cleanup needs write
    // permission on it.
    chmod((root / "data").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"name\":\"Vaduz\""), std::string::npos) << r.out;
}

} // namespace
