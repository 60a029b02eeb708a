// End-to-end: `torvanel render` on a tile file written by the map store.
#include "../shell_run.h"
#include "draw_fixture.h"

#include <cmath>
#include <cstdio>

namespace {
using cmd_result = shell_result;
} // namespace

class RenderCmd : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        // A cross of two ways around (7.42, 43.73), stored in its tile file.
        add_way(1, 0, 0,
                {
                    {7.415f, 43.73f},
                    {7.425f, 43.73f}
        });
        add_way(2, 1, 0,
                {
                    {7.42f, 43.725f},
                    {7.42f, 43.735f}
        });
        // An area with more points than the polygon buffer holds: the drawing
        // reports the dropped points, which must not reach the JSON output.
        std::vector<map_pos> ring;
        for (int i = 0; i < DRAW_POLYPOINTS_MAX + 100; i++) {
            double a = 2 * 3.141592653589793 * i / (DRAW_POLYPOINTS_MAX + 100);
            ring.push_back(
                {7.42f + 0.002f * static_cast<float>(cos(a)), 43.73f + 0.0015f * static_cast<float>(sin(a))});
        }
        add_area(3, 2, ring);
        map_save_all();
        dirs = " --config-dir " + (root / "cfg").string() + " --data-dir " + (root / "data").string() + " --log-dir " +
               (root / "log").string();
    }
    cmd_result render(const std::string &args) { return torvanel_run("render " + args + dirs); }
    std::string dirs;
};

TEST_F(RenderCmd, WritesTheFrameAsPng) {
    std::filesystem::path out = root / "frame.png";
    cmd_result r =
        render("--lon 7.42 --lat 43.73 --scale 0.002 --size 200x150 --debug --select 7.421,43.731 -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // The 100 points past the buffer are reported on stderr, one line each.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 100);
    EXPECT_NE(r.err.find("draw_polygonadd: too many points.\n"), std::string::npos);
    EXPECT_NE(r.out.find("\"width\":200,\"height\":150"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"scale\":0.002"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_TRUE(f);
    unsigned char sig[8] = {};
    EXPECT_EQ(fread(sig, 1, 8, f), 8u);
    fclose(f);
    EXPECT_EQ(sig[1], 'P');
    EXPECT_EQ(sig[2], 'N');
    EXPECT_EQ(sig[3], 'G');
}

TEST_F(RenderCmd, ScaleOutOfRangeIsClamped) {
    std::filesystem::path out = root / "far.png";
    cmd_result r = render("--lon 7.42 --lat 43.73 --scale 3 -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"scale\":0.5"), std::string::npos) << r.out;
    // A tiny positive scale is raised to the lower limit, whereas zero is refused as a bad
    // request.
    r = render("--lon 7.42 --lat 43.73 --scale 0.00001 -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"scale\":0.001"), std::string::npos) << r.out;
}

TEST_F(RenderCmd, BadRequestsGetOneLineAndNoFile) {
    struct row {
        std::string args;
        std::string says;
    } rows[] = {
        {"--lon 7.42 --lat 43.73 --scale 0.002 --size 0x100",      "--size"     },
        {"--lon 7.42 --lat 43.73 --scale 0.002 --size 100000x100", "--size"     },
        {"--lon 7.42 --lat 43.73 --scale 0.002 --size big",        "--size"     },
        {"--lon 7.42 --lat 43.73 --scale 0",                       "--scale"    },
        {"--lon 7.42 --lat 43.73 --scale nan",                     "--scale"    },
        {"--lon 200 --lat 43.73 --scale 0.002",                    "--lon"      },
        {"--lon 7.42 --lat 43.73 --scale 0.002 --select 7.4",      "--select"   },
        {"--lon -40 --lat 10 --scale 0.002",                       "no map data"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args);
        std::filesystem::path out = root / "bad.png";
        cmd_result c = render(r.args + " -o " + out.string());
        EXPECT_EQ(c.status, r.says == "--size" ? 2 : 1); // a size that cannot be drawn is a usage error
        EXPECT_EQ(c.out, "");
        EXPECT_NE(c.err.find(r.says), std::string::npos) << c.err;
        EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(RenderCmd, MapDataAcrossTheDateLineIsFound) {
    // A way just east of +-180 (its tile is the grid's first), seen from just west of it.
    add_way(9, 0, 0,
            {
                {-179.9997f, 9.999f },
                {-179.9997f, 10.001f}
    });
    map_save_all();
    std::filesystem::path out = root / "dateline.png";
    cmd_result r = render("--lon 179.9995 --lat 10 --scale 0.001 --size 240x320 -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"cells\":1}"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(out));
}
