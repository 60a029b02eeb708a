// Receiver detection: the checksum test on real and broken sentences, a
// pretend receiver on a pseudo-terminal found at its own rate, several
// receivers taken one press after the other, and a gpsd run by gpsfake on
// a loopback port.
#include "gps/gps_detect.h"
#include "gps_test_util.h"
#include "pty_receiver.h"
#include "support/gpsfake.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace {

gps_detect_config config_for(const std::string &pattern) {
    gps_detect_config c = {};
    static std::string keep;
    keep = pattern;
    c.patterns[0] = keep.c_str();
    c.gpsd_host = nullptr;
    c.listen_ms = 300;
    return c;
}

TEST(GpsDetect, ChecksumOfRealAndBrokenSentences) {
    struct row {
        const char *line;
        int ok;
    } cases[] = {
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",  1},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a",  1},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B",  0},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W",     0}, // no checksum
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A7", 0}, // more after it
        {"GPRMC,123519*00",                                                       0},
        {"$GP*00",                                                                0}, // too short to be a sentence
        {"$GP\x8cRMC*00",                                                         0}, // a byte no sentence holds
        {"",                                                                      0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(gps_nmea_checksum_ok(c.line), c.ok);
    }
}

TEST(GpsDetect, LinesAreAssembledAcrossReadsAndGarbageIsPassedOver) {
    gps_detect_line l;
    l.len = -1;
    const std::string good = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    // Garbage of a wrong rate, a line too long to be a sentence, then the sentence split over three reads.
    std::string noise = "\xf0\x24\x8c:*A\r\n$" + std::string(150, 'G') + "\r\n";
    EXPECT_EQ(gps_detect_feed(&l, noise.data(), static_cast<int>(noise.size())), 0);
    EXPECT_EQ(gps_detect_feed(&l, good.data(), 20), 0);
    EXPECT_EQ(gps_detect_feed(&l, good.data() + 20, static_cast<int>(good.size()) - 20), 0);
    EXPECT_EQ(gps_detect_feed(&l, "\r\n", 2), 1);
}

class GpsDetectPty : public GpsTest {};

TEST_F(GpsDetectPty, FindsAReceiverAtTheRateThatGivesValidSentences) {
    struct row {
        speed_t rate;
        int baud;
    } cases[] = {
        {B4800,  4800 },
        {B38400, 38400}
    }; // the first rate tried, and one after two wrong ones
    for (const auto &c : cases) {
        SCOPED_TRACE(c.baud);
        pty_receiver rx;
        std::string link = dir + "/ttyUSB0";
        ASSERT_TRUE(rx.start(c.rate, link));
        gps_detect_config cfg = config_for(dir + "/ttyUSB*");
        EXPECT_EQ(gps_detect_probe_serial(link.c_str(), &cfg), c.baud);
        int cursor = -1;
        char dev[GPS_DEVICELEN] = "";
        ASSERT_EQ(gps_detect_next(&cfg, &cursor, dev, sizeof dev), 1);
        EXPECT_EQ(std::string(dev), "serial:" + link + "," + std::to_string(c.baud));
        EXPECT_EQ(cursor, 0);
        rx.stop();
    }
}

TEST_F(GpsDetectPty, SeveralReceiversAreTakenInTurnAndNoneIsReported) {
    pty_receiver a, b;
    ASSERT_TRUE(a.start(B4800, dir + "/ttyUSB0"));
    ASSERT_TRUE(b.start(B9600, dir + "/ttyUSB1"));
    // A second name of the same device is looked at once.
    ASSERT_EQ(symlink((dir + "/ttyUSB0").c_str(), (dir + "/ttyUSB9").c_str()), 0);
    gps_detect_config cfg = config_for(dir + "/ttyUSB*");
    char cand[GPS_DETECT_MAX][GPS_DEVICELEN];
    EXPECT_EQ(gps_detect_candidates(&cfg, cand, GPS_DETECT_MAX), 2);
    int cursor = -1;
    std::vector<std::string> got;
    for (int press = 0; press < 3; press++) {
        char dev[GPS_DEVICELEN] = "";
        ASSERT_EQ(gps_detect_next(&cfg, &cursor, dev, sizeof dev), 1);
        got.push_back(dev);
    }
    std::vector<std::string> want = {"serial:" + dir + "/ttyUSB0,4800", "serial:" + dir + "/ttyUSB1,9600",
                                     "serial:" + dir + "/ttyUSB0,4800"};
    EXPECT_EQ(got, want);
    a.stop();
    b.stop();
    unlink((dir + "/ttyUSB9").c_str());
    // Nothing there: no candidate, nothing found, the output untouched.
    char dev[GPS_DEVICELEN] = "untouched";
    cursor = -1;
    EXPECT_EQ(gps_detect_next(&cfg, &cursor, dev, sizeof dev), 0);
    EXPECT_STREQ(dev, "untouched");
    // A plain file that matches the pattern is no serial device.
    write_file(dir + "/ttyUSB5", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
    EXPECT_EQ(gps_detect_candidates(&cfg, cand, GPS_DETECT_MAX), 0);
}

// --- gpsd through gpsfake on loopback

TEST_F(GpsDetectPty, FindsAGpsdAndNotAPortWithoutOne) {
    int port = free_port();
    ASSERT_GT(port, 0);
    gps_detect_config cfg = config_for(dir + "/none*");
    cfg.gpsd_host = "127.0.0.1";
    cfg.gpsd_port = port;
    int cursor = -1;
    char dev[GPS_DEVICELEN] = "";
    EXPECT_EQ(gps_detect_next(&cfg, &cursor, dev, sizeof dev), 0); // nobody listens yet
    std::string why;
    if (!gpsfake_available(&why))
        GTEST_SKIP() << why;
    gpsfake_run fake;
    gpsfake_spawn(&fake, port, gps_test_data("bu353s4.log"), dir);
    bool found = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!found && std::chrono::steady_clock::now() < deadline && !gpsfake_exited(&fake)) {
        found = gps_detect_next(&cfg, &cursor, dev, sizeof dev) == 1;
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool ran = fake.pid > 0;
    gpsfake_stop(&fake);
    if (!found && !ran)
        GTEST_SKIP() << "gpsfake cannot run here: " << read_file(fake.errfile);
    ASSERT_TRUE(found) << read_file(fake.errfile);
    EXPECT_EQ(std::string(dev), "gpsd:127.0.0.1:" + std::to_string(port));
}

} // namespace
