// The polling step over a replayed byte stream: line splitting, the valid
// fix rule, track points, the NMEA log, and input that must not block it.
#include "gps_test_util.h"

#include <cstring>
#include <sys/stat.h>

namespace {

const char RMC_A[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
const char GGA_1[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const char GGA_0[] = "$GPGGA,123520,,,,,0,00,,,M,,M,,\r\n";
const char RMC_V[] = "$GPRMC,123521,V,,,,,,,230394,,,N\r\n";
const char VTG_N[] = "$GPVTG,,,,,,,,,N*30\r\n";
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
        {"rmc",          std::string(RMC_A) + RMC_A,                                              "VV" },
 // Only the fix sentences themselves count: a GSA after a fix from
  // GGA is no fix of its own (it once carried the GGA's quality on).
        {"gga then gsa", std::string(GGA_1) + GSA + GSA,                                          "V--"},
 // Quality 0 does not make a fix.
        {"gga no fix",   std::string(GGA_0) + GSA,                                                "--" },
 // A malformed line and the receiver's own word on a lost fix clear it.
        {"malformed",    std::string(GGA_1) + "$GPRMC,1,V,,,,\r\n",                               "V-" },
        {"void rmc",     std::string(GGA_1) + RMC_V + GSA,                                        "V--"},
        {"vtg N",        std::string(GGA_1) + VTG_N + GSA,                                        "V--"},
 // Differential and RTK fixes are fixes.
        {"dgps",         "$GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M\r\n",             "V"  },
 // A wrong checksum is no line.
        {"bad sum",      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n", "-"  },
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

TEST_F(GpsLoop, NothingCarriesOverFromAnEarlierStart) {
    // A fix at the end of one replay, then a second replay that begins
    // without one: its first record is not valid, and its track begins at
    // its own first fix.
    start_replay(std::string(GSA) + GGA_1);
    EXPECT_EQ(drain(), "-V");
    gps_stop();
    start_replay(std::string(GSA) + "$GPRMC,123600,A,4900.000,N,01200.000,E,0,0,230394,,\r\n");
    EXPECT_EQ(drain(), "-V");
    ASSERT_EQ(gpsroute->pos_cnt, 1);
    EXPECT_EQ(gpsroute->pos[0].lat, 49.0f);
}

TEST_F(GpsLoop, OneTrackPointPerFixEpoch) {
    // GGA and RMC of one fix share a time: one point, which the RMC amends
    // with its speed; the next epoch is the next point.
    auto gga = [](const char *t, const char *lat) {
        return std::string("$GPGGA,") + t + "," + lat + ",N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n";
    };
    auto rmc = [](const char *t, const char *lat) {
        return std::string("$GPRMC,") + t + ",A," + lat + ",N,01131.000,E,022.4,084.4,230394,003.1,W\r\n";
    };
    start_replay(gga("123519.00", "4807.038") + GSA + rmc("123519.00", "4807.039") + gga("123520.00", "4807.040") +
                 rmc("123520.00", "4807.040") + gga("123520.50", "4807.041"));
    EXPECT_EQ(drain(), "V-VVVV");
    ASSERT_NE(gpsroute, nullptr);
    ASSERT_EQ(gpsroute->pos_cnt, 3);
    EXPECT_EQ(gpsepochs, 3);
    EXPECT_NEAR(gpsroute->pos[0].lat, 48 + 7.039 / 60, 1e-5);
    EXPECT_NEAR(gpsroute->pos[0].speed, 41.484442f, 1e-4);
    EXPECT_EQ(gpsroute->pos[1].time, gpsroute->pos[0].time + 1);
    EXPECT_EQ(gpsroute->pos[2].time, gpsroute->pos[1].time); // half a second apart
}

TEST_F(GpsLoop, LastLineWithoutLineEnd) {
    std::string in = std::string(GSA) + RMC_A;
    in.resize(in.size() - 2);
    start_replay(in);
    EXPECT_EQ(drain(), "-V");
    ASSERT_EQ(gpsroute->pos_cnt, 1);
    EXPECT_EQ(gpsdatalen, 0);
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
