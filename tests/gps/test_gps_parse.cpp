// The NMEA parser: field readers, the four sentences, talkers and the
// record fields each line changes.
#include "gps_test_util.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Field by field: the padding between fields is not part of the record.
bool same_record(const gps_position &a, const gps_position &b) {
    for (int i = 0; i < GPS_SAT_CNT; i++)
        if (a.sat[i].elevation != b.sat[i].elevation || a.sat[i].azimuth != b.sat[i].azimuth ||
            a.sat[i].snr != b.sat[i].snr)
            return false;
    return a.time == b.time && a.lon == b.lon && a.lat == b.lat && a.course == b.course && a.speed == b.speed &&
           a.valid == b.valid && a.quality == b.quality && a.sats == b.sats && a.height == b.height &&
           a.hdop == b.hdop && a.poi_lon == b.poi_lon && a.poi_lat == b.poi_lat &&
           strcmp(a.poi_name, b.poi_name) == 0;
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
};

TEST(GpsFields, CoordinatesAndTimes) {
    struct {
        const char *text;
        double lat, lon;
    } coords[] = {
        {"4807.038", 48.1173, 480.1173},  // as a longitude the first three characters are degrees
        {"01131.000", 1.0 + 131.0 / 60, 11.516667},
        {"3747.0873,S", 37 + 47.0873 / 60, 374 + 7.0873 / 60}, // the field ends at the comma
        {"8960.000000", 90.0, 896.0},   // the invalid 89 deg 60 min of a receiver's placeholder
        {"", 0, 0},
        {",N", 0, 0},
        {"4", 4, 4},
    };
    for (const auto &c : coords) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(gps_getlat(c.text), c.lat, 1e-5);
        EXPECT_NEAR(gps_getlon(c.text), c.lon, 1e-4);
    }
    struct {
        const char *text;
        int secs;
    } times[] = {{"123519", 45319}, {"235959.799", 86399}, {"000000", 0}, {"", -1}, {"12351", -1}, {"12a519", -1}};
    for (const auto &t : times) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(gps_getdatatime(t.text), t.secs);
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
    EXPECT_EQ(rec.time, 5000); // first timed line: the start time

    // Course only while moving faster than 1.5 km/h.
    ASSERT_EQ(parse("$GPRMC,123520,A,4807.038,S,01131.000,W,001.0,100.0,230394,,"), 1);
    EXPECT_FLOAT_EQ(rec.course, 100.0f);
    EXPECT_LT(rec.lat, 0);
    EXPECT_LT(rec.lon, 0);
    EXPECT_EQ(rec.time, 5001);
    ASSERT_EQ(parse("$GPRMC,123521,A,4807.038,N,01131.000,E,000.5,200.0,230394,,"), 1);
    EXPECT_FLOAT_EQ(rec.course, 100.0f);

    // Void status leaves valid as it was.
    rec.valid = 0;
    ASSERT_EQ(parse("$GPRMC,123522,V,4807.038,N,01131.000,E,0.0,0.0,230394,,"), 1);
    EXPECT_EQ(rec.valid, 0);
}

TEST_F(GpsParse, RmcMalformed) {
    struct {
        const char *line;
        bool keeps_position;
    } bad[] = {
        {"$GPRMC,123519,V,,,,,,,230394,,,N", true},                    // empty hemisphere
        {"$GPRMC,123519,A,4807.038,X,01131.000,E,022.4,084.4", true}, // hemisphere not N/S
        {"$GPRMC,123519,A,4807.038,N,01131.0", true},
        {"$GPRMC", true},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4", false}, // ends after the speed
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.line);
        rec.lat = 50.5f;
        rec.lon = 7.25f;
        EXPECT_EQ(parse(b.line), 0);
        // A rejected line leaves the position whole: half of it (latitude 0
        // of a void fix) would become a track point at the next valid line.
        EXPECT_EQ(rec.lat == 50.5f && rec.lon == 7.25f, b.keeps_position);
    }
}

TEST_F(GpsParse, RmcTimeRollsOverMidnight) {
    ASSERT_EQ(parse("$GPRMC,235959,A,4807.038,N,01131.000,E,0,0,,"), 1);
    ASSERT_EQ(parse("$GPRMC,000004,A,4807.038,N,01131.000,E,0,0,,"), 1);
    EXPECT_EQ(rec.time, 5000 + 5);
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
    ASSERT_EQ(parse("$GPGSV,3,2,11,14,25,170,42,16,57,208,,1*6E"), 1);
    EXPECT_EQ(rec.sat[13].snr, 42);
    EXPECT_EQ(rec.sat[15].elevation, 57);
    EXPECT_EQ(rec.sat[15].snr, 0);
    EXPECT_EQ(rec.sat[2].azimuth, 111);
    EXPECT_EQ(rec.sat[0].elevation, 0);

    // Number 33 fails the line after the groups before it are stored.
    EXPECT_EQ(parse("$GPGSV,3,3,11,20,10,100,30,33,05,200,20"), 0);
    EXPECT_EQ(rec.sat[19].snr, 30);
    EXPECT_EQ(parse("$GPGSV,3,3,11,-1,10,100,30"), 0);
    EXPECT_EQ(parse("$GPGSV,3"), 0);
}

TEST_F(GpsParse, OtherTalkers) {
    // Position and fix from combined, GLONASS, Galileo and BeiDou talkers.
    const char *rmc[] = {"$GNRMC", "$GLRMC", "$GARMC", "$GBRMC", "$BDRMC"};
    for (const char *t : rmc) {
        SCOPED_TRACE(t);
        memset(&rec, 0, sizeof rec);
        std::string line = std::string(t) + ",123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
        ASSERT_EQ(parse(line.c_str()), 1);
        EXPECT_EQ(rec.valid, 1);
        EXPECT_NEAR(rec.lat, 48.1173f, 1e-5);
    }
    ASSERT_EQ(parse("$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 1);
    EXPECT_EQ(rec.sats, 8);
    // Other systems number their satellites apart from GPS: their GSV is
    // accepted and leaves the GPS table alone (GLONASS 65..96 would fail it).
    rec.sat[3].azimuth = 270;
    EXPECT_EQ(parse("$GLGSV,2,1,07,65,26,036,,66,80,303,20,67,35,244,,72,10,330,"), 1);
    EXPECT_EQ(parse("$GAGSV,1,1,02,04,10,100,30,09,20,200,25"), 1);
    EXPECT_EQ(rec.sat[3].azimuth, 270);
    EXPECT_EQ(rec.sat[8].azimuth, 0);
    // Unknown talkers and sentences: accepted, nothing changed.
    gps_position before = rec;
    EXPECT_EQ(parse("$INRMC,123519,A,0000.000,N,00000.000,E,1,1"), 1);
    EXPECT_EQ(parse("$GPGSA,A,3,17,28,06,01,30,20,26,13,,,,,1.8,1.1,1.5*33"), 1);
    EXPECT_EQ(parse("# comment line"), 1);
    EXPECT_EQ(parse(""), 1);
    EXPECT_TRUE(same_record(before, rec));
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

TEST_F(GpsParse, ChecksumIsCutNotChecked) {
    // A wrong checksum (as the firefly receiver sends on every GGA) is not checked.
    ASSERT_EQ(parse("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4*00"), 1);
    EXPECT_FLOAT_EQ(rec.height, 545.4f);
    // Cut at the first '*': what follows is never read as fields.
    EXPECT_EQ(parse("$GPGGA,123519,4807.038,N*01131.000,E,1,08,0.9,545.4"), 0);
}

} // namespace
