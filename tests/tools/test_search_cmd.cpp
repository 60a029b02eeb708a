// End-to-end: `torvanel search` and `torvanel index rebuild`.
#include "../core/config_fixture.h"
#include "../shell_run.h"

#include "search/search.h"

#include <cstdio>
#include <string>

namespace {

using CmdResult = shell_result;

// The executable with its standard error merged into out.
CmdResult run(const std::string &args) { return torvanel_run(args, true); }

using SearchCmd = ConfigDirs;

TEST_F(SearchCmd, RebuildThenSearchPrintsJsonLines) {
    std::string dirs = " --config-dir " + (root / "cfg").string() + " --data-dir " + (root / "data").string() +
                       " --log-dir " + (root / "log").string();
    std::string nul(1, '\0');
    write(root / "data" / "search.mapidx", "Vaduz" + nul + "town, Vaduz" + nul + "240109228 9.521570 47.141030\n" +
                                               "Balzers" + nul + "village" + nul + "1 9.5 47.06\n" +
                                               "Va \"quoted\"" + nul + "" + nul + "2 9.0 47.0\n");
    CmdResult r = run("index rebuild" + dirs);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "{\"entries\":3}\n");
    r = run("search --max 5 va" + dirs);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "{\"name\":\"Va \\\"quoted\\\"\",\"info\":\"\",\"id\":2,\"lon\":9.000000,\"lat\":47.000000}\n"
                     "{\"name\":\"Vaduz\",\"info\":\"town, Vaduz\",\"id\":240109228,\"lon\":9.521570,\"lat\":47.141029}\n");
    r = run("search --max 1 va" + dirs);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    r = run("search nothing" + dirs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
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
    EXPECT_FALSE(std::filesystem::exists(root / "data" / "search.mapidx"));
}

} // namespace
