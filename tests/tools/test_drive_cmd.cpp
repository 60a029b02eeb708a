// The drive command and the drive it made for the shipped sample.
#include "../core/config_fixture.h"
#include "../shell_run.h"

#include "app/app_bind.h"
#include "gps/gps.h"
#include "map/map_coord.h"
#include "map/map_loadsave.h"
#include "map/map_object.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string q(const fs::path &p) {
    // Single quotes keep blanks and shell characters in the path literal; the path itself must
    // hold no single quote.
    return "'" + p.string() + "'";
}

fs::path sample() {
    return fs::path(TORVANEL_SOURCE_DIR) / "data" / "sample";
}

struct DriveCmd : ConfigDirs {
    void reset_modules() override { app_reset_all(); }
    void SetUp() override {
        // The base set-up has to run first, because dirs is built from root. The data directory is
        // left out of dirs, as each run names its own.
        ConfigDirs::SetUp();
        dirs = " --config-dir " + q(root / "cfg") + " --log-dir " + q(root / "log");
    }
    static shell_result run(const std::string &args) { return torvanel_run(args, true); }
    std::string dirs;
};

// The shipped drive: valid sentences at one fix per second, plausible
// speeds, every fix on a road of the sample map.
TEST_F(DriveCmd, SampleDriveStaysOnRoads) {
    std::string text = read(sample() / "drive.nmea");
    ASSERT_FALSE(text.empty());
    // The map modules in this process read from datapath, so it is pointed at the sample, with a
    // closing slash, before map_init.
    snprintf(datapath, sizeof datapath, "%s/", (sample()).c_str());
    map_loadsave_reset();
    map_init();
    gps_reset();
    int fixes = 0, gsv = 0, bad_sum = 0, off_road = 0, last_tod = -1, gaps = 0;
    float worst = 0, top_speed = 0;
    map_pos prev{0, 0};
    for (size_t at = 0; at < text.size();) {
        // Every sentence, the last included, must end in CR LF; otherwise the test stops here.
        size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(at, end - at);
        at = end + 2;
        size_t star = line.find('*');
        ASSERT_NE(star, std::string::npos);
        unsigned x = 0;
        // The checksum is the XOR of the bytes between $ and *, both left out. For "$A*41" that is
        // the single byte 0x41, which matches the hex digits after the star.
        for (size_t i = 1; i < star; i++)
            x ^= static_cast<unsigned char>(line[i]);
        if (strtoul(line.c_str() + star + 1, nullptr, 16) != x)
            bad_sum++;
        // The parser takes a writable C string, so it gets a terminated copy and line stays intact
        // for the checks below.
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back(0);
        ASSERT_EQ(gps_convert_line(buf.data(), &gpsposition), 1) << line;
        if (line.rfind("$GPGSV", 0) == 0)
            gsv++;
        // One RMC sentence stands for one fix. Other sentences only have to parse and pass through
        // the counters above.
        if (line.rfind("$GPRMC", 0) != 0)
            continue;
        fixes++;
        // Skips the seven characters of "$GPRMC," to reach the time field.
        int tod = gps_getdatatime(line.c_str() + 7);
        if (last_tod >= 0 && tod != last_tod + 1)
            gaps++;
        last_tod = tod;
        map_pos p{gpsposition.lon, gpsposition.lat}, c{0, 0};
        ASSERT_EQ(map_way_findclosest(&p, &c, nullptr, 0, nullptr, nullptr), 1);
        float d = map_getdistance(p, c);
        worst = std::max(worst, d);
        // Distances are in kilometres, so a fix may lie at most 5 m from the closest road.
        if (d > 0.005f)
            off_road++;
        top_speed = std::max(top_speed, gpsposition.speed);
        // Kilometres in one second times 3600 give km/h: 0.01 km is 36 km/h. The first fix has no
        // predecessor and is left out.
        if (fixes > 1) { // the distance driven in one second matches the speed
            EXPECT_LT(std::fabs(map_getdistance(prev, p) * 3600 - gpsposition.speed), 8.0f) << line;
        }
        prev = p;
    }
    map_clear();
    map_loadsave_reset();
    // At one fix per second this asks for at least three minutes of driving.
    EXPECT_GE(fixes, 180);
    EXPECT_EQ(gsv, 3 * fixes);
    EXPECT_EQ(bad_sum, 0);
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(off_road, 0) << "worst " << worst * 1000 << " m";
    EXPECT_GT(top_speed, 30.0f);
    EXPECT_LT(top_speed, 100.0f);
    // It is what the drive command makes of the shipped map.
    shell_result c = run("drive --data-dir " + q(sample()) + " --out " + q(root / "d.nmea") + dirs);
    ASSERT_EQ(c.status, 0) << c.out;
    // Compared byte for byte, so the command must give the same output on each run. A plain truth
    // check keeps a mismatch from printing both files whole.
    EXPECT_TRUE(read(root / "d.nmea") == text);
}

// Positions are checked as `route` checks them; a start and a destination on
// one road are a drive along it.
TEST_F(DriveCmd, PositionsAndMapDataAreCheckedAndOneRoadIsADrive) {
    // Status 2 is for a position that is malformed or out of range, status 1 for good positions
    // without map data. The last row starts and ends on one road and must succeed.
    struct row {
        const char *args;
        const char *data; // data directory below root, or nullptr for the sample
        int status;
        const char *says;
    } rows[] = {
        {"--start x --to 7.4199,43.7372",                            nullptr, 2, "--start must be LON,LAT"},
        {"--start 7.4193,43.7371 --to 200,43",                       nullptr, 2, "--to must be LON,LAT"   },
        {"--start 7.4193,43.7371 --to 7.4199,43.7372",               "none",  1, "no map data in"         },
        {"--start 7.41932869,43.7370872 --to 7.41990089,43.7372246", nullptr, 0, "\"fixes\":"             },
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.args);
        std::string data = c.data ? q(root / c.data) : q(sample());
        shell_result r =
            run(std::string("drive --data-dir ") + data + " --out " + q(root / "one.nmea") + " " + c.args + dirs);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // Looks back at the "none" row, whose data directory did not exist when the command ran.
    EXPECT_FALSE(fs::exists(root / "none")) << "a drive creates no map directory";
}

} // namespace
