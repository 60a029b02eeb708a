// The NMEA parser: field readers, the four sentences, talkers and the
// record fields each line changes.
#include "gps_test_util.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Field by field: the padding between fields is not part of the record.
bool same_record(const gps_position &a, const gps_position &b) {
    for (int i = 0; i < GPS_SAT_CNT; i++)
        if (a.sat[i].elevation != b.sat[i].elevation || a.sat[i].azimuth != b.sat[i].azimuth ||
            a.sat[i].snr != b.sat[i].snr)
            return false;
    return a.time == b.time && a.lon == b.lon && a.lat == b.lat && a.course == b.course && a.speed == b.speed &&
           a.valid == b.valid && a.quality == b.quality && a.sats == b.sats && a.height == b.height &&
           a.hdop == b.hdop && a.poi_lon == b.poi_lon && a.poi_lat == b.poi_lat && strcmp(a.poi_name, b.poi_name) == 0;
}

// The sentence with its checksum: "$" body "*hh".
std::string nmea(const std::string &body) {
    unsigned char x = 0;
    for (char c : body)
        x ^= static_cast<unsigned char>(c);
    char sum[4];
    snprintf(sum, sizeof sum, "%02X", x);
    return "$" + body + "*" + sum;
}

// Seconds since 1970 of a UTC date and time.
int32_t utc(int y, int mo, int d, int h, int mi, int sec) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    return static_cast<int32_t>(timegm(&tm));
}

class GpsParse : public GpsTest {
  protected:
    gps_position rec;
    void SetUp() override {
        GpsTest::SetUp();
        memset(&rec, 0, sizeof rec);
        gpsstarttime = 5000;
        gpsdevtime = -1;
    }
    int parse(const char *line) {
        char buf[GPS_LINEBUFSIZE];
        snprintf(buf, sizeof buf, "%s", line);
        return gps_convert_line(buf, &rec);
    }
    int parse(const std::string &line) { return parse(line.c_str()); }
};

TEST(GpsFields, CoordinatesAndTimes) {
    struct {
        const char *text;
        double lat, lon;
    } coords[] = {
        {"4807.038",    48.1173,           480.1173         }, // as a longitude the first three characters are degrees
        {"01131.000",   1.0 + 131.0 / 60,  11.516667        },
        {"3747.0873,S", 37 + 47.0873 / 60, 374 + 7.0873 / 60}, // the field ends at the comma
        {"8960.000000", 90.0,              896.0            }, // the invalid 89 deg 60 min of a receiver's placeholder
        {"",            0,                 0                },
        {",N",          0,                 0                },
        {"4",           4,                 4                },
    };
    for (const auto &c : coords) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(gps_getlat(c.text), c.lat, 1e-5);
        EXPECT_NEAR(gps_getlon(c.text), c.lon, 1e-4);
    }
    struct {
        const char *text;
        int secs;
    } times[] = {
        {"123519",     45319},
        {"235959.799", 86399},
        {"000000",     0    },
        {"",           -1   },
        {"12351",      -1   },
        {"12a519",     -1   }
    };
    for (const auto &t : times) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(gps_getdatatime(t.text), t.secs);
    }
    // ddmmyy: years 80..99 are the 1900s (a receiver's default date of 1980), the rest 2000s.
    struct {
        const char *text;
        int days;
    } dates[] = {
        {"311214",    utc(2014, 12, 31, 0, 0, 0) / 86400},
        {"010137",         utc(2037,                1, 1, 0, 0, 0) / 86400},
        {"050180", utc(1980,         1, 5, 0, 0, 0) / 86400},
        {"290200",utc(2000,2, 29, 0, 0, 0) / 86400},
        {"230394,003.1",          utc(1994,                 3, 23, 0, 0, 0) / 86400},
        {"",           -1           },
        {"3112",          -1        },
        {"321214",          -1       },
        {"001214",    -1         },
        {"311314",         -1               },
        {"310414", -1        }
    };
    for (const auto &d : dates) {
        SCOPED_TRACE(d.text);
        EXPECT_EQ(gps_getdate(d.text), d.days);
    }
}

TEST_F(GpsParse, RmcFields) {
    ASSERT_EQ(parse("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A"), 1);
    EXPECT_NEAR(rec.lat, 48.1173f, 1e-5);
    EXPECT_NEAR(rec.lon, 11.516667f, 1e-5);
    // 1.851984 km/h per knot, not 1.852: 41.4844 rather than 41.4848.
    EXPECT_NEAR(rec.speed, 41.484442f, 1e-4);
    EXPECT_GT(std::fabs(rec.speed - 22.4f * 1.852f), 3e-4);
    EXPECT_FLOAT_EQ(rec.course, 84.4f);
    EXPECT_EQ(rec.valid, 1);
    EXPECT_EQ(rec.time, utc(1994, 3, 23, 12, 35, 19)); // the recording's date and time, not the start's

    // Course only while moving faster than 1.5 km/h.
    ASSERT_EQ(parse("$GPRMC,123520,A,4807.038,S,01131.000,W,001.0,100.0,230394,,"), 1);
    EXPECT_FLOAT_EQ(rec.course, 100.0f);
    EXPECT_LT(rec.lat, 0);
    EXPECT_LT(rec.lon, 0);
    EXPECT_EQ(rec.time, utc(1994, 3, 23, 12, 35, 20));
    ASSERT_EQ(parse("$GPRMC,123521,A,4807.038,N,01131.000,E,000.5,200.0,230394,,"), 1);
    EXPECT_FLOAT_EQ(rec.course, 100.0f);

    // A void status clears the fix the line before gave: it is what the receiver says now.
    ASSERT_EQ(rec.valid, 1);
    ASSERT_EQ(parse("$GPRMC,123522,V,4807.038,N,01131.000,E,0.0,0.0,230394,,"), 1);
    EXPECT_EQ(rec.valid, 0);
}

TEST_F(GpsParse, RmcMalformed) {
    const char *bad[] = {
        "$GPRMC,123519,V,,,,,,,230394,,,N",                   // empty hemisphere
        "$GPRMC,123519,A,4807.038,X,01131.000,E,022.4,084.4", // hemisphere not N/S
        "$GPRMC,123519,A,4807.038,N,01131.0",
        "$GPRMC",
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4", // ends after the speed
        // Beyond the pole or the date line, or not a number at all.
        "$GPRMC,123519,A,9999.9999,N,01131.000,E,022.4,084.4,230394,,",
        "$GPRMC,123519,A,4807.038,N,18100.000,E,022.4,084.4,230394,,",
        "$GPRMC,123519,A,nan,N,01131.000,E,022.4,084.4,230394,,",
        "$GPRMC,123519,A,4807.038,N,inf,E,022.4,084.4,230394,,",
        "$GPRMC,123519,A,-4807.038,N,01131.000,E,022.4,084.4,230394,,",
        "$GPRMC,123519,A,4807.038,N,01131.000,E,nan,084.4,230394,,",
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,inf,230394,,",
        "$GPRMC,123519,A,48.07.038,N,01131.000,E,022.4,084.4,230394,,",
        // A fix without its position.
        "$GPRMC,123519,A,,N,,E,022.4,084.4,230394,,",
    };
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        rec.lat = 50.5f;
        rec.lon = 7.25f;
        rec.valid = 1;
        EXPECT_EQ(parse(b), 0);
        // A rejected line leaves the position whole: half of it (latitude 0
        // of a void fix) would become a track point at the next valid line.
        EXPECT_EQ(rec.lat, 50.5f);
        EXPECT_EQ(rec.lon, 7.25f);
    }
    // The edges themselves are positions: 89 deg 60 min (a receiver's placeholder) and 180 deg.
    ASSERT_EQ(parse("$GPRMC,123519,A,8960.000,S,18000.000,W,0,0,230394,,"), 1);
    EXPECT_EQ(rec.lat, -90.0f);
    EXPECT_EQ(rec.lon, -180.0f);
}

TEST_F(GpsParse, RmcTimeRollsOverMidnight) {
    // Without a date: counted from the start.
    ASSERT_EQ(parse("$GPRMC,235959,A,4807.038,N,01131.000,E,0,0,,"), 1);
    ASSERT_EQ(parse("$GPRMC,000004,A,4807.038,N,01131.000,E,0,0,,"), 1);
    EXPECT_EQ(rec.time, 5000 + 5);
    // With one: the date of the line, and for a line without a date (GGA)
    // the last date read, over midnight the next day.
    gps_parse_restart();
    ASSERT_EQ(parse("$GPRMC,235959,A,4807.038,N,01131.000,E,0,0,311214,,"), 1);
    EXPECT_EQ(rec.time, utc(2014, 12, 31, 23, 59, 59));
    ASSERT_EQ(parse("$GPGGA,000001,4807.038,N,01131.000,E,1,08,0.9,545.4,M"), 1);
    EXPECT_EQ(rec.time, utc(2015, 1, 1, 0, 0, 1));
    ASSERT_EQ(parse("$GPGGA,000002,4807.038,N,01131.000,E,1,08,0.9,545.4,M"), 1);
    EXPECT_EQ(rec.time, utc(2015, 1, 1, 0, 0, 2));
    // A GGA just before midnight after an RMC just after it keeps its own day.
    ASSERT_EQ(parse("$GPRMC,000003,A,4807.038,N,01131.000,E,0,0,010115,,"), 1);
    ASSERT_EQ(parse("$GPGGA,235958,4807.038,N,01131.000,E,1,08,0.9,545.4,M"), 1);
    EXPECT_EQ(rec.time, utc(2014, 12, 31, 23, 59, 58));
    // Hours of lines without a date after the last one keep its day, up to midnight.
    gps_parse_restart();
    ASSERT_EQ(parse("$GPRMC,080000,A,4807.038,N,01131.000,E,0,0,311214,,"), 1);
    for (int hhmmss : {140000, 200001, 235959, 1}) {
        char gga[96];
        snprintf(gga, sizeof gga, "$GPGGA,%06d,4807.038,N,01131.000,E,1,08,0.9,545.4,M", hhmmss);
        ASSERT_EQ(parse(gga), 1);
    }
    EXPECT_EQ(rec.time, utc(2015, 1, 1, 0, 0, 1));
    // Nothing of it outlives a restart.
    gps_parse_restart();
    ASSERT_EQ(parse("$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M"), 1);
    EXPECT_LT(rec.time, utc(1980, 1, 1, 0, 0, 0));
}

TEST_F(GpsParse, RmcWithoutTimeKeepsTheClock) {
    // Void fixes of some receivers carry no time; that must not become 00:00:00.
    ASSERT_EQ(parse("$GPRMC,,V,,N,,E,,,,,,N"), 1);
    EXPECT_EQ(gpsdevtime, -1);
    ASSERT_EQ(parse("$GPRMC,105153.71,A,5050.0,N,00420.0,E,0,0,,"), 1);
    EXPECT_EQ(rec.time, 5000);
}

TEST_F(GpsParse, GgaFields) {
    ASSERT_EQ(parse("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"), 1);
    EXPECT_EQ(rec.quality, 1);
    EXPECT_EQ(rec.sats, 8);
    EXPECT_FLOAT_EQ(rec.hdop, 0.9f);
    EXPECT_FLOAT_EQ(rec.height, 545.4f);
    EXPECT_NEAR(rec.lat, 48.1173f, 1e-5);
    // GGA carries the time of the fix, counted like the RMC time.
    EXPECT_EQ(rec.time, 5000);
    ASSERT_EQ(parse("$GPGGA,123529,3747.0873,S,17518.8938,W,2,12,1.1,-5.5,M,,M,,"), 1);
    EXPECT_EQ(rec.time, 5010);
    EXPECT_LT(rec.lat, 0);
    EXPECT_LT(rec.lon, 0);
    EXPECT_EQ(rec.quality, 2);
    EXPECT_FLOAT_EQ(rec.height, -5.5f);

    ASSERT_EQ(parse("$GPGGA,123519,,,,,0,00,,,M,,M,,"), 1);
    EXPECT_EQ(rec.lat, 0);
    EXPECT_EQ(rec.lon, 0);
    EXPECT_EQ(rec.quality, 0);
    EXPECT_EQ(rec.hdop, 0);
    EXPECT_EQ(rec.height, 0);

    // Stops before the height: rejected; the fix fields before it are
    // stored, the position is not.
    EXPECT_EQ(parse("$GPGGA,123519,4807.038,N,01131.000,E,1,07,0.9"), 0);
    EXPECT_EQ(rec.sats, 7);
    EXPECT_EQ(rec.lat, 0);
    EXPECT_EQ(parse("$GPGGA,123519,4807.038,N,011"), 0);
    EXPECT_EQ(rec.lat, 0);
    EXPECT_EQ(rec.lon, 0);
    // Fields of any length: a 150-digit height saturates, it does not overflow.
    std::string huge = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9," + std::string(150, '9') + ",M";
    ASSERT_EQ(parse(huge.c_str()), 1);
    EXPECT_EQ(rec.height, FLT_MAX);
    // Fix quality as the receiver reports it, low 8 bits.
    ASSERT_EQ(parse("$GPGGA,123519,4807.038,N,01131.000,E,260,08,0.9,545.4,M"), 1);
    EXPECT_EQ(rec.quality, 4);
}

TEST_F(GpsParse, GgaQualitiesThatAreAFix) {
    // GPS, differential, PPS and RTK (fixed and float) fixes are measured
    // positions; dead reckoning, manual input and simulation are not.
    struct {
        const char *q;
        int valid;
    } rows[] = {
        {"0", 0},
        {"1", 1},
        {"2", 1},
        {"3", 1},
        {"4", 1},
        {"5", 1},
        {"6", 0},
        {"7", 0},
        {"8", 0},
        {"",  0}
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.q);
        rec.valid = 1 - r.valid;
        ASSERT_EQ(parse(std::string("$GPGGA,123519,4807.038,N,01131.000,E,") + r.q + ",08,0.9,545.4,M"), 1);
        EXPECT_EQ(rec.valid, r.valid);
    }
    // A quality without a position is no fix; a position beyond the pole is no line.
    rec.valid = 1;
    ASSERT_EQ(parse("$GPGGA,123519,,,,,1,08,0.9,545.4,M"), 1);
    EXPECT_EQ(rec.valid, 0);
    rec.valid = 1;
    rec.lat = 50.5f;
    EXPECT_EQ(parse("$GPGGA,123519,9999.9999,N,01131.000,E,1,08,0.9,545.4,M"), 0);
    EXPECT_EQ(rec.valid, 0);
    EXPECT_EQ(rec.lat, 50.5f);
}

TEST_F(GpsParse, WhatTheReceiverSaysNowDecidesTheFix) {
    struct {
        const char *line;
        int before, after; // valid before and after the line
    } rows[] = {
        {"$GPGSA,A,1,28,04,02,,,,,,,,,,9.98,9.93,1.00", 1, 0}, // mode 1: no fix
        {"$GNGSA,A,3,17,28,06,01,,,,,,,,,1.8,1.1,1.5",  1, 1}, // 3D: says nothing against it
        {"$GPGSA,A,3,17,28,06,01,,,,,,,,,1.8,1.1,1.5",  0, 0}, // ... nor for it
        {"$GPVTG,,,,,,,,,N",                            1, 0}, // mode N: not valid
        {"$GPVTG,323.14,T,,M,1.049,N,1.943,K,A",        0, 0},
        {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K",      1, 1}, // before NMEA 2.3: no mode
        {"$GPGSV,1,1,01,03,03,111,00",                  0, 0},
        {"$GPGSV,1,1,01,03,03,111,00",                  1, 1},
        {"$GPZDA,030807.00,10,08,2006,00,00",           0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        rec.valid = static_cast<uint8_t>(r.before);
        ASSERT_EQ(parse(r.line), 1);
        EXPECT_EQ(rec.valid, r.after);
    }
}

TEST_F(GpsParse, GsvFillsTheSatelliteTable) {
    rec.sat[0].snr = 99;
    ASSERT_EQ(parse("$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74"), 1);
    EXPECT_EQ(rec.sat[0].snr, 0); // message 1 cleared the table
    EXPECT_EQ(rec.sat[2].elevation, 3);
    EXPECT_EQ(rec.sat[2].azimuth, 111);
    EXPECT_EQ(rec.sat[3].elevation, 15);
    EXPECT_EQ(rec.sat[3].azimuth, 270);
    EXPECT_EQ(rec.sat[5].azimuth, 10);
    EXPECT_EQ(rec.sat[12].azimuth, 292);
    int filled = 0;
    for (const gps_sat &s : rec.sat)
        filled += s.elevation || s.azimuth || s.snr;
    EXPECT_EQ(filled, 4);

    // Message 2 adds; an empty SNR stores 0; the NMEA 4.10 signal id after
    // the last group is no satellite.
    ASSERT_EQ(parse("$GPGSV,3,2,11,14,25,170,42,16,57,208,,1*68"), 1);
    EXPECT_EQ(rec.sat[13].snr, 42);
    EXPECT_EQ(rec.sat[15].elevation, 57);
    EXPECT_EQ(rec.sat[15].snr, 0);
    EXPECT_EQ(rec.sat[2].azimuth, 111);
    EXPECT_EQ(rec.sat[0].elevation, 0);

    // Numbers outside the table (SBAS 33..64, GLONASS 65..96, nonsense) are
    // skipped; the satellites after them are stored and the fix stays.
    rec.valid = 1;
    EXPECT_EQ(parse("$GPGSV,3,3,11,46,38,194,45,05,34,060,48,70,10,100,30,07,00,023,"), 1);
    EXPECT_EQ(parse("$GPGSV,3,3,11,-1,10,100,30,13,56,090,49,99999999999,1,1,1,20,10,100,30"), 1);
    EXPECT_EQ(rec.valid, 1);
    EXPECT_EQ(rec.sat[4].azimuth, 60);
    EXPECT_EQ(rec.sat[4].snr, 48);
    EXPECT_EQ(rec.sat[6].elevation, 0);
    EXPECT_EQ(rec.sat[6].azimuth, 23);
    EXPECT_EQ(rec.sat[12].snr, 49);
    EXPECT_EQ(rec.sat[19].snr, 30);
    EXPECT_EQ(parse("$GPGSV,3"), 0);
}

TEST_F(GpsParse, EveryTalker) {
    // Position and fix from any two-letter talker: the satellite systems
    // and the marine instruments (integrated navigation, integrated
    // instrumentation, electronic chart systems).
    const char *rmc[] = {"$GPRMC", "$GNRMC", "$GLRMC", "$GARMC", "$GBRMC", "$BDRMC", "$INRMC", "$IIRMC", "$ECRMC"};
    for (const char *t : rmc) {
        SCOPED_TRACE(t);
        memset(&rec, 0, sizeof rec);
        std::string line = std::string(t) + ",123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
        ASSERT_EQ(parse(line), 1);
        EXPECT_EQ(rec.valid, 1);
        EXPECT_NEAR(rec.lat, 48.1173f, 1e-5);
    }
    ASSERT_EQ(parse("$INGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 1);
    EXPECT_EQ(rec.sats, 8);
    // GSV of every system is read; the table holds GPS satellites by number,
    // so the others' numbers (GLONASS 65..96, and Galileo's and BeiDou's own
    // 1..36 under their talkers) leave it alone, and their message 1 does
    // not clear it.
    rec.sat[3].azimuth = 270;
    EXPECT_EQ(parse("$GLGSV,2,1,07,65,26,036,,66,80,303,20,67,35,244,,72,10,330,"), 1);
    EXPECT_EQ(parse("$GAGSV,1,1,02,04,10,100,30,09,20,200,25"), 1);
    EXPECT_EQ(parse("$GBGSV,1,1,01,09,20,200,25"), 1);
    EXPECT_EQ(parse("$GAGSV,3"), 0); // read, so a broken one is rejected
    EXPECT_EQ(rec.sat[3].azimuth, 270);
    EXPECT_EQ(rec.sat[8].azimuth, 0);
    // A combined talker numbers GPS as GPS does.
    EXPECT_EQ(parse("$GNGSV,1,1,01,09,20,200,25"), 1);
    EXPECT_EQ(rec.sat[8].azimuth, 200);
    // A maker's own sentences ($P...) and others: accepted, nothing changed.
    gps_position before = rec;
    EXPECT_EQ(parse("$PGRMC,A,218.8,100,,,,,,A,3,1,1,4,30"), 1);
    EXPECT_EQ(parse("$PSRFEPE,074150.799,V,,,,,"), 1);
    EXPECT_EQ(parse("$GPZDA,153347.000,23,04,2010,,"), 1);
    EXPECT_EQ(parse("$gprmc,123519,A,0000.000,N,00000.000,E,1,1,,,"), 1);
    EXPECT_EQ(parse("# comment line"), 1);
    EXPECT_EQ(parse(""), 1);
    EXPECT_TRUE(same_record(before, rec));
}

TEST_F(GpsParse, NoiseBeforeTheSentence) {
    // The line of a receiver log that starts with a blank, and other bytes before the '$'.
    const char *lines[] = {
        " $GNRMC,074157.799,A,3114.8902,N,12135.2443,E,0.32,4.94,250215,,,A*7F",
        "\x1b[H\x1b[J$GNRMC,074157.799,A,3114.8902,N,12135.2443,E,0.32,4.94,250215,,,A*7F",
        "xx$GNRMC,074157.799,A,3114.8902,N,12135.2443,E,0.32,4.94,250215,,,A*7F",
    };
    for (const char *l : lines) {
        SCOPED_TRACE(l);
        memset(&rec, 0, sizeof rec);
        ASSERT_EQ(parse(l), 1);
        EXPECT_EQ(rec.valid, 1);
        EXPECT_NEAR(rec.lat, 31.248170f, 1e-5);
        EXPECT_EQ(rec.time, utc(2015, 2, 25, 7, 41, 57));
    }
}

TEST_F(GpsParse, ShortLinesAreNeverReadPastTheirEnd) {
    // Every prefix of real sentences, each in a heap block of exactly its
    // size, so that a read past the terminator is a sanitizer error.
    const char *lines[] = {
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
        "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74",
        "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39",
        "$GPVTG,,,,,,,,,N*30",
        "$POI,11.5,48.1,Home",
    };
    for (const char *l : lines) {
        for (size_t n = 0; n <= strlen(l); n++) {
            SCOPED_TRACE(std::string(l, n));
            std::vector<char> buf(l, l + n);
            buf.push_back(0);
            int r = gps_convert_line(buf.data(), &rec);
            EXPECT_TRUE(r == 0 || r == 1);
        }
    }
}

TEST_F(GpsParse, PoiSentence) {
    ASSERT_EQ(parse("$POI,11.5,48.1,Home"), 1);
    EXPECT_FLOAT_EQ(rec.poi_lon, 11.5f);
    EXPECT_FLOAT_EQ(rec.poi_lat, 48.1f);
    EXPECT_STREQ(rec.poi_name, "Home");
    // Every parsed line empties the name; a POI without a name is rejected.
    EXPECT_EQ(parse("$POI,11.5,48.1"), 0);
    EXPECT_STREQ(rec.poi_name, "");
    std::string longname = "$POI,1,2," + std::string(180, 'n');
    ASSERT_EQ(parse(longname.c_str()), 1);
    EXPECT_EQ(strlen(rec.poi_name), 127u);
}

TEST_F(GpsParse, ChecksumIsChecked) {
    const std::string body = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    struct {
        std::string line;
        int result;
    } rows[] = {
        {"$" + body + "*47",                                                               1},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a",           1}, // lower-case hex
        {"$" + body + "*47\r",                                                             1}, // what follows the two digits is not read
        {"$" + body,                                                                       1}, // no checksum (old receivers): accepted
        {"$" + body + "*48",                                                               0},
        {"$" + body + "*4",                                                                0},
        {"$" + body + "*",                                                                 0},
        {"$" + body + "*G7",                                                               0},
        {"$GPGGA,123519,4807.038,N*01131.000,E,1,08,0.9,545.4",                            0}, // '*' inside: cut, and the sum is wrong
        {"$GPGSV,4,1,15,02,11,115,36,0$PTNTA,20160203131539,2,T4,000000066,+107,3,0,3*18", 0}, // a collision
    };
    int bad = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        memset(&rec, 0, sizeof rec);
        EXPECT_EQ(parse(r.line), r.result);
        bad += r.result == 0;
        EXPECT_EQ(gpsbadsums, bad);
        EXPECT_EQ(rec.height != 0, r.result == 1 && r.line[3] == 'G' && r.line[4] == 'G');
    }
    EXPECT_EQ(nmea(body), "$" + body + "*47");
}

} // namespace
