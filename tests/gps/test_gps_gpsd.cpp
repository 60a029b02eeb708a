// The gpsd source against a real gpsd: gpsfake runs one on a loopback port
// and feeds it a real log through a pseudo-terminal; we watch it for NMEA.
#include "gps_test_util.h"
#include "support/gpsfake.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

namespace {

class GpsGpsd : public GpsTest {
  protected:
    gpsfake_run fake;

    void TearDown() override {
        gpsfake_stop(&fake);
        GpsTest::TearDown();
    }
    // Polls like the timer tick until cond holds or 30 s have passed.
    template <typename F> bool poll_until(F cond) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (gpsstatus == 1)
                gps_loop();
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(GpsGpsd, ReadsNmeaFromGpsdAndNoticesItGoing) {
    gps_set_clock(nullptr);
    int port = free_port();
    ASSERT_GT(port, 0);
    std::string why;
    if (!gpsfake_start(&fake, port, gps_test_data("bu353s4.log"), dir, &why)) {
        if (!HasFailure())
            GTEST_SKIP() << why;
        return;
    }
    // The probe connection above may have been gpsfake's first client; ours starts the feed anew.
    snprintf(gpsdevice, sizeof gpsdevice, "gpsd:127.0.0.1:%d", port);
    gpsflags = 1;
    gps_start();
    ASSERT_EQ(gpsstatus, 1);

    // A fix from the log (New Zealand, 37 47' S 175 19' E) arrives through gpsd.
    ASSERT_TRUE(poll_until([] { return gpsroute && gpsroute->pos_cnt >= 3; })) << read_file(fake.errfile);
    EXPECT_NEAR(gpsroute->pos[0].lat, -37.7848, 1e-3);
    EXPECT_NEAR(gpsroute->pos[0].lon, 175.3149, 1e-3);
    EXPECT_EQ(gpsposition.sats, 8);
    // Only NMEA reached the parser and the log: gpsd's JSON replies were dropped.
    std::string log = read_file(gps_logfile);
    EXPECT_NE(log.find("$GPRMC,"), std::string::npos);
    EXPECT_EQ(log.find("{\"class\""), std::string::npos);

    // gpsd goes away: a lost connection is a failed read.
    gpsfake_stop(&fake);
    ASSERT_TRUE(poll_until([] { return gpsstatus != 1; }));
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_EQ(gps_loop(), nullptr);
}

TEST_F(GpsGpsd, AddressForms) {
    // Nothing listens: each start fails quickly, and the forms parse.
    int port = free_port();
    for (std::string dev : {"gpsd:127.0.0.1:" + std::to_string(port), "gpsd:[::1]:" + std::to_string(port),
                            std::string("gpsd:127.0.0.1:99999"), std::string("gpsd:127.0.0.1:x")}) {
        SCOPED_TRACE(dev);
        snprintf(gpsdevice, sizeof gpsdevice, "%s", dev.c_str());
        gps_start();
        EXPECT_EQ(gpsstatus, -1);
    }
}

// A stand-in for gpsd on a loopback port: it takes connections, and sends
// what the test gives it.
struct FakeGpsd {
    int listener = -1;
    int conn = -1;
    int port = -1;
    FakeGpsd() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listener, 4) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~FakeGpsd() {
        hang_up();
        if (listener >= 0)
            close(listener);
    }
    // Takes the client's connection and its WATCH request.
    bool take() {
        conn = accept(listener, nullptr, nullptr);
        char buf[256];
        return conn >= 0 && recv(conn, buf, sizeof buf, 0) > 0;
    }
    void send_text(const std::string &t) {
        ASSERT_EQ(send(conn, t.data(), t.size(), 0), static_cast<ssize_t>(t.size()));
    }
    void hang_up() {
        if (conn >= 0)
            close(conn);
        conn = -1;
    }
};

TEST_F(GpsGpsd, SilenceAndHangUpAreShownAndTriedAgain) {
    FakeGpsd server;
    ASSERT_GT(server.port, 0);
    gps_reconnect = 5;
    snprintf(gpsdevice, sizeof gpsdevice, "gpsd:127.0.0.1:%d", server.port);
    gps_start();
    ASSERT_EQ(gpsstatus, 1);
    ASSERT_TRUE(server.take());
    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    server.send_text("{\"class\":\"VERSION\",\"release\":\"3.22\"}\n" + gga);
    gps_position *p = nullptr;
    for (int i = 0; i < 200 && !(p && p->valid); i++) {
        p = gps_loop();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(p && p->valid);

    // Nine seconds without a byte is still a receiver; ten is a lost one.
    gps_test_now += 9;
    gps_loop();
    EXPECT_EQ(gpsstatus, 1);
    gps_test_now += 1;
    gps_loop();
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_NE(strstr(gps_failtext, "nothing from gpsd for 10 s"), nullptr) << gps_failtext;

    // Tried again after five seconds: gpsd is there, the GPS runs again.
    server.hang_up();
    gps_test_now += 5;
    gps_loop();
    ASSERT_EQ(gpsstatus, 1);
    ASSERT_TRUE(server.take());

    // gpsd closes the connection.
    server.hang_up();
    for (int i = 0; i < 200 && gpsstatus == 1; i++) {
        gps_loop();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_NE(strstr(gps_failtext, "gpsd closed the connection"), nullptr) << gps_failtext;
    // Nobody listens any more: each try fails at once and the status stays.
    close(server.listener);
    server.listener = -1;
    gps_test_now += 5;
    gps_loop();
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_NE(strstr(gps_failtext, "trying again every 5 s"), nullptr) << gps_failtext;
}

TEST(GpsdStream, JsonLinesAreDroppedAcrossReads) {
    // The filter keeps its state between reads: a JSON object cut in two
    // is dropped whole, a sentence cut in two is kept whole.
    gps_gpsd_device_close();
    std::string in = "{\"class\":\"DEVICES\",\"devices\":[]}\n$GPGGA,1*00\r\n{\"class\":\"WATCH\"}\n$GPRMC,2\r\n";
    for (size_t cut = 0; cut <= in.size(); cut++) {
        SCOPED_TRACE(cut);
        gps_gpsd_device_close();
        std::string a = in.substr(0, cut), b = in.substr(cut);
        int na = gps_gpsd_filter(a.data(), static_cast<int>(a.size()));
        int nb = gps_gpsd_filter(b.data(), static_cast<int>(b.size()));
        EXPECT_EQ(a.substr(0, static_cast<size_t>(na)) + b.substr(0, static_cast<size_t>(nb)),
                  "$GPGGA,1*00\r\n$GPRMC,2\r\n");
    }
}

} // namespace
