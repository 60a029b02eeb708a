// End-to-end: `torvanel route` on the sample map prints one JSON object with
// the chain; no route, bad coordinates: status 1 or 2 with one line on stderr.
#include "../core/config_fixture.h"
#include "../shell_run.h"
#include "app/app_bind.h"

#include <string>

namespace {

// The whole program's modules back to their start state.
struct RouteCmd : ConfigDirs {
    void reset_modules() override { app_reset_all(); }
};

std::string dirs(const std::filesystem::path &root) {
    return " --config-dir " + (root / "cfg").string() + " --data-dir " TORVANEL_SOURCE_DIR "/data/sample --log-dir " +
           (root / "log").string();
}

int count_lines(const std::string &s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

TEST_F(RouteCmd, PrintsTheFinalStateAndTheChain) {
    shell_result r = torvanel_run("route --from 7.4200,43.7350 --to 7.4300,43.7400" + dirs(root));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(count_lines(r.out), 1) << r.out;
    for (const char *key : {"{\"state\":\"onway\",", "\"dest_dist\":", "\"dest_angle\":", "\"expanded\":", "\"steps\":",
                            "\"chain\":[{\"id\":", "\"sid\":", "\"first\":", "\"last\":", "\"length_km\":"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << " in " << r.out;
    // The chain's length is at least the straight distance (1 km) and not absurd.
    double len = atof(r.out.c_str() + r.out.find("\"length_km\":") + 12);
    EXPECT_GT(len, 0.97);
    EXPECT_LT(len, 3.0);
}

TEST_F(RouteCmd, NoRouteAndBadInput) {
    struct row {
        const char *args;
        int status;
        const char *err; // part of the one stderr line
        bool json;
    } rows[] = {
        {"--from 7.4200,43.7350 --to 7.4300,44.5000", 1, "no road within 500 m of the destination",    true },
        {"--from 7.4200,44.5000 --to 7.4300,43.7400", 1, "no road within 500 m of the start position", true },
        {"--from 7.42,43.735 --to 200,43",            2, "--to must be LON,LAT",                       false},
        {"--from x --to 7.43,43.74",                  2, "--from must be LON,LAT",                     false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.args);
        shell_result r = torvanel_run(std::string("route ") + c.args + dirs(root));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
        if (c.json) {
            EXPECT_EQ(r.out.rfind("{\"state\":\"abort\",", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("\"chain\":[],\"length_km\":0.0000,\"duration_s\":0.0,"), std::string::npos) << r.out;
        }
    }
}

} // namespace
