// End-to-end: the torvanel executable's config and where subcommands.
#include "../core/config_fixture.h"
#include "../shell_run.h"
#include "app/app_bind.h"
#include "tools/commands.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using CmdResult = shell_result;

// The executable with its standard error merged into out.
CmdResult run(const std::string &args) {
    return torvanel_run(args, true);
}

// The whole program's modules back to their start state.
struct ConfigCmd : ConfigDirs {
    void reset_modules() override { app_reset_all(); }
};

TEST_F(ConfigCmd, ShowReadsBackWhatSaveWrote) {
    config_init();
    // These floats print with six decimals as the short numbers typed here, so the JSON expected
    // below can be spelled out exactly.
    view_lon = 7.42f;
    view_lat = 43.73f;
    draw_setscalef(0.05f);
    gps_set_device("gpsd:localhost:2947");
    fav_entry e{};
    e.pos = map_pos{7.5f, 43.75f};
    // The quotes in the name make the command escape them: Quai "A" must come out as Quai \"A\" in
    // the JSON.
    snprintf(e.name, sizeof e.name, "Quai \"A\"");
    fav_add(-1, e);
    // Both saves must come before the run: the command is a separate process and sees these values
    // only through the files under root.
    fav_save(fav_getfilename());
    config_save();

    std::string dirs = " --config-dir " + (root / "cfg").string() + " --data-dir " + (root / "data").string() +
                       " --log-dir " + (root / "log").string();
    CmdResult r = run("config show" + dirs);
    ASSERT_EQ(r.status, 0) << r.out;
    // The whole line is compared, so key order, number format and the slash added to each
    // directory all count, as do the values of keys this test never sets. Standard error is merged
    // into out, so a stray warning fails the test too.
    std::string expect = "{\"configpath\":\"" + (root / "cfg").string() + "/\",\"datapath\":\"" +
                         (root / "data").string() + "/\",\"logpath\":\"" + (root / "log").string() +
                         "/\",\"view_lon\":7.420000,\"view_lat\":43.730000,\"view_scale\":0.050000,"
                         "\"gps_device\":\"gpsd:localhost:2947\",\"gpsf_log\":1,\"gps_reconnect\":5,"
                         "\"gpx_homepage\":\"https://torvanel.invalid/\",\"debug\":0,\"map_server\":\"localhost:80\","
                         "\"favorites\":[{\"lon\":7.500000,\"lat\":43.750000,\"name\":\"Quai \\\"A\\\"\"}]}\n";
    EXPECT_EQ(r.out, expect);
    // The data directory is created at start-up.
    EXPECT_TRUE(std::filesystem::is_directory(root / "data"));
}

TEST(Json, StringsAreEscapedAndValidUtf8) {
    struct Row {
        const char *in;
        const char *out;
    } rows[] = {
        {"plain",                                    "\"plain\""                                },
        {"a\"b\\c\n\t\x01",                          "\"a\\\"b\\\\c\\n\\t\\u0001\""             },
        {"Stra\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x9a\x97", "\"Stra\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x9a\x97\""},
        {"bad \xff end",                             "\"bad \\ufffd end\""                      },
        {"cut \xc3",                                 "\"cut \\ufffd\""                          },
        {"overlong \xc0\xaf",                        "\"overlong \\ufffd\\ufffd\""              },
        {"surrogate \xed\xa0\x80",                   "\"surrogate \\ufffd\\ufffd\\ufffd\""      },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        std::string out;
        json_string(out, r.in);
        EXPECT_EQ(out, r.out);
    }
}

TEST(Cli, WhereAndUsageErrors) {
    CmdResult r = run("where 13.4 52.5");
    EXPECT_EQ(r.status, 0);
    // The numbers fit 80 tiles to the degree, counted from -180 on both axes: (13.4 + 180) * 80 =
    // 15472 and (52.5 + 180) * 80 = 18600. Whole degrees 193 and 232 name the file; the remainders
    // 32 and 40 give nr = 32 * 80 + 40 = 2600.
    EXPECT_EQ(r.out, "{\"x\":15472,\"y\":18600,\"file\":\"mlon193lat232.mapdata\",\"nr\":2600}\n");
    struct Row {
        const char *args;
    } bad[] = {{"nosuchcommand"}, {"where 1"}, {"where a b"}, {"config show --bogus"}};
    for (const Row &b : bad) {
        SCOPED_TRACE(b.args);
        CmdResult e = run(b.args);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '\n'), 1) << e.out;
    }
    EXPECT_EQ(run("--version").status, 0);
    EXPECT_EQ(run("config show --help").status, 0);
    // Positions that are no positions, as render refuses them.
    for (const char *args : {"where nan 1", "where 1 inf", "where 180.5 0", "where 0 -90.5", "where -- -inf 0"}) {
        // The "--" in the last row ends the options, so that -inf is read as a position.
        SCOPED_TRACE(args);
        CmdResult e = run(args);
        // Status 1, not the 2 of a usage error: these lines parse, and the command itself then
        // refuses the values. The same message, naming the longitude range, is expected for a bad
        // latitude.
        EXPECT_EQ(e.status, 1);
        EXPECT_NE(e.out.find("-180..180"), std::string::npos) << e.out;
    }
}

// Whatever the files hold, config show prints one JSON object that python's
// json module reads.
TEST_F(ConfigCmd, ShowIsValidJsonForNonFiniteValues) {
    config_init();
    write(root / "cfg/config.txt", "view_lon=nan\nview_lat=inf\nview_scale=nan\ndebug=inf\n");
    write(root / "cfg/favorites.txt", "nan # -inf :odd\n");
    std::string dirs = " --config-dir " + (root / "cfg").string() + " --data-dir " + (root / "data").string() +
                       " --log-dir " + (root / "log").string();
    // Without merge only python's standard error lands in r.err, since the redirection is appended
    // to the last command of the pipe. The status is python's as well, so JSON it cannot read
    // shows up as a failure.
    shell_result r = shell_run("'" + std::string(TORVANEL_BINARY) + "' config show" + dirs +
                               " | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d[\"view_lon\"], "
                               "d[\"favorites\"][0][\"lon\"])'");
    EXPECT_EQ(r.status, 0) << r.err;
    // The nan view_lon is shown as 11.183 and the favorite's nan longitude as 0.0.
    EXPECT_EQ(r.out, "11.183 0.0\n") << r.err;
}

} // namespace
