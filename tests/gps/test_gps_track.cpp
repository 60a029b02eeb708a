// The recorded track, its GPX export (read back by gpsbabel and xmllint),
// the NMEA log file and the loading of a log into the track.
#include "../shell_run.h"
#include "gps_test_util.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

using GpsTrack = GpsTest;

// Runs a shell command; its exit status and standard output.
int run(const std::string &cmd, std::string *out = nullptr) {
    shell_result r = shell_run(cmd);
    if (out)
        *out = r.out;
    return r.status;
}

int count(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

// Track points as gpsbabel reads them from a GPX file (-1: not readable).
int gpsbabel_points(const std::string &gpx) {
    std::string out;
    if (run("gpsbabel -t -i gpx -f '" + gpx + "' -o unicsv -F -", &out) != 0)
        return -1;
    return count(out, "\n") - 1; // a header line, then one line per point
}

TEST_F(GpsTrack, GrowsInSteps) {
    gps_track *t = gpsroute_new();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 1023; i++)
        gpsroute_addpos(t, 11.0f + i * 1e-4f, 48.0f, 10.0f, 1000 + i);
    EXPECT_EQ(t->pos_cnt, 1023);
    EXPECT_EQ(t->pos_max, 1024);
    gpsroute_addpos(t, 12.0f, 48.0f, 10.0f, 3000);
    EXPECT_EQ(t->pos_cnt, 1024);
    EXPECT_EQ(t->pos_max, 2048);
    EXPECT_EQ(t->pos[1022].time, 2022); // copied on growth
    EXPECT_EQ(t->pos[1023].lon, 12.0f);
    ml_block *b = ml_find(t->pos);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->tag, "gpsroute");

    gpsroute_addpoi(t, 1, 2, std::string(200, 'x').c_str());
    EXPECT_EQ(t->poi_cnt, 1);
    EXPECT_EQ(strlen(t->poi[0].name), 127u);
    gpsroute_addpos(nullptr, 1, 2, 3, 4); // no track: nothing
    gpsroute_addpoi(nullptr, 1, 2, "x");

    gpsroute = t;
    gpsroute_free(t);
    EXPECT_EQ(gpsroute, nullptr);
    ml_stats st;
    ml_get_stats(&st);
    EXPECT_EQ(st.blocks, 0);
}

TEST_F(GpsTrack, GpxExport) {
    gps_track *t = gpsroute_new();
    gpsroute_addpoi(t, 11.5f, 48.1f, "Home <& \"Hof\" 'x'>");
    gpsroute_addpos(t, 11.5f, 48.1f, 30, 1239978655); // 2009-04-17T14:30:55Z
    gpsroute_addpos(t, 11.5f, 48.1f, 30, 1239978656); // same place: left out
    gpsroute_addpos(t, 11.5f, 48.2f, 30, 1239978657); // due north: written
    gpsroute_addpos(t, 11.6f, 48.2f, 30, 1239978658);
    std::string gpx = dir + "/t.gpx";
    // The zone of the host must not shift the times.
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    ASSERT_EQ(gpsroute_exportgpx(t, gpx.c_str()), 0);
    unsetenv("TZ");
    tzset();
    std::string text = read_file(gpx);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n", 0), 0u);
    EXPECT_NE(text.find("version=\"1.1\""), std::string::npos);
    EXPECT_EQ(count(text, "<trkpt "), 3);
    EXPECT_EQ(count(text, "<trkseg>"), 1);
    EXPECT_NE(text.find("<trkpt lat=\"48.099998\" lon=\"11.500000\"><time>2009-04-17T14:30:55Z</time></trkpt>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<name>Home &lt;&amp; &quot;Hof&quot; &apos;x&apos;&gt;</name>"), std::string::npos);
    EXPECT_EQ(run("xmllint --noout '" + gpx + "'"), 0);
    EXPECT_EQ(gpsbabel_points(gpx), 3);
    std::string wpt;
    ASSERT_EQ(run("gpsbabel -w -i gpx -f '" + gpx + "' -o unicsv -F -", &wpt), 0);
    EXPECT_NE(wpt.find("\"Home <& \"\"Hof\"\" 'x'>\""), std::string::npos) << wpt; // CSV doubles quotes

    // An empty track: header, an empty track element, the closing lines.
    gps_track *e = gpsroute_new();
    ASSERT_EQ(gpsroute_exportgpx(e, gpx.c_str()), 0);
    text = read_file(gpx);
    EXPECT_EQ(count(text, "<trkpt"), 0);
    EXPECT_NE(text.find("<trk><name>noname</name>"), std::string::npos);
    EXPECT_NE(text.find("</gpx>"), std::string::npos);
    EXPECT_EQ(run("xmllint --noout '" + gpx + "'"), 0);

    // Nothing written and nothing else touched when the file cannot be made.
    EXPECT_EQ(gpsroute_exportgpx(t, (dir + "/no/such/dir/t.gpx").c_str()), -1);
    EXPECT_EQ(gpsroute_exportgpx(nullptr, gpx.c_str()), -1);
    EXPECT_EQ(read_file(gpx), text);
    gpsroute_free(t);
    gpsroute_free(e);
}

// A jump in a replay starts a new segment: the export has one trkseg per
// segment, each running forward in time; a break with no point after it,
// or twice at one point, makes no empty segment. Thinning keeps the breaks.
TEST_F(GpsTrack, SegmentsStartAtJumps) {
    gps_track *t = gpsroute_new();
    gpsroute_newsegment(t); // nothing recorded yet: no break
    for (int i = 0; i < 4; i++)
        gpsroute_addpos(t, 11.5f + 0.01f * i, 48.1f, 30, 1000 + i);
    gpsroute_newsegment(t);
    gpsroute_newsegment(t);
    for (int i = 0; i < 4; i++)
        gpsroute_addpos(t, 11.5f + 0.01f * i, 48.2f, 30, 500 + i); // earlier in the drive
    std::string gpx = dir + "/s.gpx";
    ASSERT_EQ(gpsroute_exportgpx(t, gpx.c_str()), 0);
    std::string text = read_file(gpx);
    EXPECT_EQ(count(text, "<trkseg>"), 2);
    EXPECT_EQ(count(text, "</trkseg>"), 2);
    EXPECT_EQ(count(text, "<trkpt "), 8);
    EXPECT_EQ(run("xmllint --noout '" + gpx + "'"), 0);
    EXPECT_EQ(gpsbabel_points(gpx), 8);
    EXPECT_EQ(t->seg_cnt, 1);
    EXPECT_EQ(t->seg_start[0], 4);
    gpsroute_clear(t);
    EXPECT_EQ(t->seg_cnt, 0);
    gpsroute_free(t);
}

// Names that are not UTF-8 (or cut inside a character) and points that are
// not finite still give a file that xmllint reads.
TEST_F(GpsTrack, GpxOfBrokenNamesAndNonFinitePointsIsStillXml) {
    gps_track *t = gpsroute_new();
    gpsroute_addpoi(t, 11.5f, 48.1f, "Caf\xc3 \xff\xfe \xef\xbf\xbe end");
    gpsroute_addpoi(t, NAN, 48.1f, "nowhere");
    gpsroute_addpos(t, 11.5f, INFINITY, 30, 1239978655);
    gpsroute_addpos(t, 11.5f, 48.1f, 30, 1239978656);
    std::string gpx = dir + "/odd.gpx";
    ASSERT_EQ(gpsroute_exportgpx(t, gpx.c_str()), 0);
    std::string text = read_file(gpx);
    EXPECT_EQ(run("xmllint --noout '" + gpx + "'"), 0) << text;
    // Each byte that starts no character becomes U+FFFD.
    const std::string r = "\xef\xbf\xbd";
    EXPECT_NE(text.find("<name>Caf" + r + " " + r + r + " " + r + r + r + " end</name>"), std::string::npos) << text;
    EXPECT_EQ(text.find("nowhere"), std::string::npos);
    EXPECT_EQ(count(text, "<trkpt "), 1);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    struct stat st;
    EXPECT_NE(stat((gpx + ".tmp").c_str(), &st), 0);
    gpsroute_free(t);
}

TEST_F(GpsTrack, NmeaLogFile) {
    std::string log = dir + "/x.nmea";
    gps_save_log(log.c_str(), "$GPGGA,1");
    gps_save_log(log.c_str(), "$GPRMC,2");
    EXPECT_EQ(read_file(log), "$GPGGA,1\n\r$GPRMC,2\n\r");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // No name: the running GPS's log; nothing while stopped.
    snprintf(gps_logfile, sizeof gps_logfile, "%s", log.c_str());
    gps_save_log(nullptr, "$GPGSV,3");
    EXPECT_EQ(read_file(log), "$GPGGA,1\n\r$GPRMC,2\n\r");
    gpsstatus = 1;
    gps_save_log(nullptr, "$GPGSV,3");
    gpsstatus = 0;
    EXPECT_EQ(read_file(log), "$GPGGA,1\n\r$GPRMC,2\n\r$GPGSV,3\n\r");
    gps_save_log((dir + "/no/such/dir/x.nmea").c_str(), "$GPGGA,1"); // skipped silently
}

std::string rmc_at(const char *time, const char *lat, const char *lon) {
    return std::string("$GPRMC,") + time + ",A," + lat + ",N," + lon + ",E,010.0,090.0,230394,,\r\n";
}

TEST_F(GpsTrack, LoadLogGivesTheMiddleOfItsFixes) {
    std::string path = dir + "/drive.nmea";
    write_file(path, "# a comment\r\n" + rmc_at("100000", "4800.000", "01100.000") +
                         rmc_at("100001", "4806.000", "01106.000") + rmc_at("100005", "4803.000", "01112.000"));
    snprintf(gpsdevice, sizeof gpsdevice, "serial:com3,4800");
    gps_test_now = 2000000;
    map_pos center{0, 0};
    EXPECT_EQ(gps_load_log(path.c_str(), &center), 3);
    EXPECT_NEAR(center.lon, 11.1f, 1e-5);
    EXPECT_NEAR(center.lat, 48.05f, 1e-5);
    EXPECT_STREQ(gpsdevice, "serial:com3,4800");
    EXPECT_EQ(gpsstatus, 0);
    ASSERT_NE(gpsroute, nullptr);
    ASSERT_EQ(gpsroute->pos_cnt, 3);
    // The points' times are the recording's own (1994-03-23), not the load's.
    EXPECT_EQ(gpsroute->pos[0].time, 764416800);
    EXPECT_EQ(gpsroute->pos[2].time, 764416805);

    // A log that cannot be opened, and one without a fix: the centre stays.
    center = {1, 2};
    EXPECT_EQ(gps_load_log((dir + "/missing.nmea").c_str(), &center), -1);
    std::string nofix = dir + "/nofix.nmea";
    write_file(nofix, "$GPRMC,100000,V,,,,,,,230394,,,N\r\n$GPGGA,100000,,,,,0,00,,,M,,M,,\r\n");
    EXPECT_EQ(gps_load_log(nofix.c_str(), &center), 0);
    EXPECT_EQ(gpsroute->pos_cnt, 0);
    EXPECT_EQ(center.lon, 1);
    EXPECT_EQ(center.lat, 2);
    EXPECT_STREQ(gpsdevice, "serial:com3,4800");
}

TEST_F(GpsTrack, ASecondLogStartsAtItsOwnPosition) {
    // The first log ends on a fix; the second begins with lines that say
    // nothing of one. Its track is its own from the first point on.
    ASSERT_GT(gps_load_log(gps_test_data("bu353s4.log").c_str()), 0);
    std::string path = dir + "/second.nmea";
    write_file(path, "$GPGSA,A,3,17,28,06,01,30,20,26,13,,,,,1.8,1.1,1.5*33\r\n"
                     "$GPGSV,1,1,01,03,03,111,00\r\n" +
                         rmc_at("100000", "4800.000", "01100.000"));
    EXPECT_EQ(gps_load_log(path.c_str()), 1);
    ASSERT_EQ(gpsroute->pos_cnt, 1);
    EXPECT_EQ(gpsroute->pos[0].lat, 48.0f);
    EXPECT_EQ(gpsroute->pos[0].lon, 11.0f);
}

TEST_F(GpsTrack, ADayLongDriveIsRecordedWhole) {
    // 24 hours at one fix per second.
    gps_track *t = gpsroute_new();
    for (int i = 0; i < 86400; i++)
        ASSERT_EQ(gpsroute_addpos(t, 11.0f + i * 1e-5f, 48.0f, 50.0f, 1000 + i), 1);
    EXPECT_EQ(t->pos_cnt, 86400);
    EXPECT_EQ(t->pos_step, 1);
    EXPECT_EQ(t->pos[86399].time, 1000 + 86399);
    gpsroute_free(t);
}

TEST_F(GpsTrack, ATrackAtTheAllocatorsCeilingIsThinnedNotFatal) {
    // The largest block of the allocator holds 499,712 points; the point
    // that would need more thins the track to every second fix, evenly, and
    // the drive goes on being recorded at that spacing.
    gps_track *t = gpsroute_new();
    const int full = static_cast<int>(MEMORYLEAK_BLOCKMAX / sizeof(gps_trackpos)) / GPS_TRACK_STEP * GPS_TRACK_STEP;
    ASSERT_EQ(full, 499712);
    for (int i = 0; i < full - 1; i++)
        gpsroute_addpos(t, 0.0f, 0.0f, 0.0f, i);
    EXPECT_EQ(t->pos_cnt, full - 1);
    EXPECT_EQ(t->pos_step, 1);
    int n = full - 1;
    EXPECT_EQ(gpsroute_addpos(t, 0.0f, 0.0f, 0.0f, n), 0); // fix 499,711 is odd: thinned away
    n++;
    EXPECT_EQ(t->pos_step, 2);
    EXPECT_EQ(t->pos_cnt, full / 2);
    for (int i = 0; i < t->pos_cnt; i++)
        ASSERT_EQ(t->pos[i].time, 2 * i);
    EXPECT_EQ(gpsroute_addpos(t, 0.0f, 0.0f, 0.0f, n++), 1); // fix 499,712: the next even one
    EXPECT_EQ(gpsroute_addpos(t, 0.0f, 0.0f, 0.0f, n++), 0);
    EXPECT_EQ(t->pos[t->pos_cnt - 1].time, full);
    // A second ceiling: every fourth fix from then on.
    while (t->pos_step == 2)
        gpsroute_addpos(t, 0.0f, 0.0f, 0.0f, n++);
    EXPECT_EQ(t->pos_step, 4);
    for (int i = 0; i < t->pos_cnt; i++)
        ASSERT_EQ(t->pos[i].time, 4 * i);
    EXPECT_LE(t->pos_max * sizeof(gps_trackpos), MEMORYLEAK_BLOCKMAX);
    // A new start empties it and records every fix again.
    gpsroute_clear(t);
    EXPECT_EQ(gpsroute_addpos(t, 0.0f, 0.0f, 0.0f, 1), 1);
    EXPECT_EQ(gpsroute_addpos(t, 0.0f, 0.0f, 0.0f, 2), 1);
    gpsroute_free(t);
}

TEST_F(GpsTrack, GpxCreatorNamesTheHomePageSetting) {
    gps_track *t = gpsroute_new();
    std::string gpx = dir + "/t.gpx";
    ASSERT_EQ(gpsroute_exportgpx(t, gpx.c_str()), 0);
    EXPECT_NE(read_file(gpx).find("creator=\"gtorvanel - https://torvanel.invalid/\""), std::string::npos);
    snprintf(gps_gpx_homepage, sizeof gps_gpx_homepage, "https://maps.example.org/?a=1&b=\"2\"");
    ASSERT_EQ(gpsroute_exportgpx(t, gpx.c_str()), 0);
    EXPECT_NE(read_file(gpx).find("creator=\"gtorvanel - https://maps.example.org/?a=1&amp;b=&quot;2&quot;\""),
              std::string::npos)
        << read_file(gpx);
    EXPECT_EQ(run("xmllint --noout '" + gpx + "'"), 0);
    gpsroute_free(t);
}

TEST_F(GpsTrack, EveryRealLogBecomesReadableGpx) {
    // As the tool does it: load the log, export; gpsbabel must find every point.
    const char *logs[] = {"beidou-bd.log",
                          "bu353-glonass.log",
                          "bu353s4.log",
                          "et-332.log",
                          "firefly-II.log",
                          "garmin-10x.log",
                          "gp-320fw-2019-04-06-overflow.log",
                          "haicom-305N.log",
                          "holux-gm-210.log",
                          "iTrek.log",
                          "isync.log",
                          "meinberg-gps164.log",
                          "motorola-t805.log",
                          "mtk-3301.log",
                          "nl2008u.log",
                          "nmea-rtk.log",
                          "quectel.log",
                          "telit-he910.log",
                          "ublox-lea-4h.log",
                          "ublox-neo-m9n-nmea.log",
                          "venus634lp.log"};
    int total = 0;
    for (const char *name : logs) {
        SCOPED_TRACE(name);
        ASSERT_GE(gps_load_log(gps_test_data(name).c_str()), 0);
        std::string gpx = dir + "/out.gpx";
        ASSERT_EQ(gpsroute_exportgpx(gpsroute, gpx.c_str()), 0);
        int written = count(read_file(gpx), "<trkpt ");
        EXPECT_EQ(gpsbabel_points(gpx), written);
        EXPECT_EQ(run("xmllint --noout '" + gpx + "'"), 0);
        total += written;
    }
    EXPECT_GT(total, 0);
}

} // namespace
