// The polling step over a replayed byte stream: line splitting, the valid
// fix rule, track points, the NMEA log, and input that must not block it.
#include "gps_test_util.h"

#include <cstring>
#include <sys/stat.h>

namespace {

const char RMC_A[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
const char GGA_1[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const char GGA_0[] = "$GPGGA,123520,,,,,0,00,,,M,,M,,\r\n";
const char GSA[] = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n";

using GpsLoop = GpsTest;

// Polls like the timer tick until the replay has ended and no line is left;
// returns the valid flag of each returned record.
std::string drain() {
    std::string flags;
    for (int i = 0; i < 1000 && gpsstatus == 1; i++) {
        bool ended = gps_file_get_state() == GPS_FILE_END;
        gps_position *p = gps_loop();
        if (p)
            flags += p->valid ? 'V' : '-';
        else if (ended)
            break;
    }
    return flags;
}

TEST_F(GpsLoop, ValidFixRule) {
    struct {
        const char *name;
        std::string input;
        const char *flags; // one per gps_loop call that handled a line
    } cases[] = {
        // RMC with status A marks the record valid; each call stops at the first valid line.
        {"rmc", std::string(RMC_A) + RMC_A, "VV"},
        // After a quality-1 GGA every accepted line is valid, GSA included.
        {"gga then gsa", std::string(GGA_1) + GSA + GSA, "VVV"},
        // Quality 0 does not make a fix.
        {"gga no fix", std::string(GGA_0) + GSA, "--"},
        // A malformed line clears valid even after quality 1 ...
        {"malformed", std::string(GGA_1) + "$GPRMC,1,V,,,,\r\n", "V-"},
        // ... and quality 2 (differential) alone does not set it.
        {"dgps", "$GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M\r\n", "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gps_reset();
        gps_set_clock(gps_test_clock);
        start_replay(c.input);
        EXPECT_EQ(drain(), c.flags);
        gps_stop();
    }
}

TEST_F(GpsLoop, OneTrackPointPerValidCall) {
    start_replay(std::string(GGA_1) + GSA + GSA + GGA_0 + GSA);
    EXPECT_EQ(drain(), "VVV--");
    ASSERT_NE(gpsroute, nullptr);
    EXPECT_EQ(gpsroute->pos_cnt, 3);
    EXPECT_NEAR(gpsroute->pos[0].lat, 48.1173f, 1e-5);
}

TEST_F(GpsLoop, EmptyLinesAndNoiseAreDropped) {
    // "\r\n" line ends give empty lines; NUL bytes end lines as well.
    std::string in = std::string("\r\n\r\n") + RMC_A;
    in += std::string("\0\0", 2) + "\n";
    in += RMC_A;
    start_replay(in);
    EXPECT_EQ(drain(), "VV");
    EXPECT_EQ(gpsdatalen, 0);
}

TEST_F(GpsLoop, FullBufferWithoutLineEndIsDiscarded) {
    // Binary noise at a wrong baud rate: 300 bytes without a line end, then a
    // good sentence. The held 128 bytes are dropped, so input keeps flowing.
    std::string noise;
    for (int i = 0; i < 300; i++)
        noise += static_cast<char>(0x80 | (i * 37 & 0x7f));
    start_replay(noise + "\n" + RMC_A);
    std::string flags = drain();
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'V');
    EXPECT_NEAR(gpsposition.lat, 48.1173f, 1e-5);
}

TEST_F(GpsLoop, LongLinesAreCutNotOverrun) {
    // A 1000-character sentence: pieces of it become lines of their own and
    // are rejected or ignored; the next sentence is read as usual.
    std::string longline = "$GPRMC," + std::string(1000, '9') + "\r\n";
    start_replay(longline + RMC_A);
    std::string flags = drain();
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), 'V');
}

TEST_F(GpsLoop, FileDeviceIsNeverLogged) {
    gpsflags = 1;
    start_replay(std::string(RMC_A) + RMC_A);
    drain();
    struct stat st;
    EXPECT_NE(stat(gps_logfile, &st), 0) << gps_logfile;
}

TEST_F(GpsLoop, NothingWhileStoppedOrFailed) {
    EXPECT_EQ(gps_loop(), nullptr);
    snprintf(gpsdevice, sizeof gpsdevice, "gps:nothing");
    gps_start();
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_EQ(gps_isrunning(), -1);
    EXPECT_EQ(gps_loop(), nullptr);
    EXPECT_EQ(gps_getposition(), &gpsposition);
}

} // namespace
