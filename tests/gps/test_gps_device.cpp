// The device string, start and stop, the paced replay (driven by the test
// clock) and the serial port through a pseudo-terminal.
#include "gps_test_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>

namespace {

using GpsDevice = GpsTest;

TEST_F(GpsDevice, SerialDeviceStrings) {
    struct {
        const char *device;
        int port, baud; // expected indices
        const char *name;
    } cases[] = {
        {"serial:com2,4800",         1, 2, "/dev/ttyS1"  },
        {"serial:com1,115200",       0, 7, "/dev/ttyS0"  },
        {"serial:com1,12345",        0, 7, "/dev/ttyS0"  }, // an unknown rate: the last of the table
        {"serial:com1",              0, 7, "/dev/ttyS0"  },
        {"serial:com3,57600",        2, 6, "/dev/ttyS2"  },
        {"serial:/dev/ttyUSB0,4800", 5, 2, "/dev/ttyUSB0"}, // port index stays
        {"serial:usb1,4800",         5, 6, "/dev/ttyS5"  }, // unknown form: nothing changes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        gps_serial_comport = 5;
        gps_serial_baudrate = 6;
        snprintf(gpsdevice, sizeof gpsdevice, "%s", c.device);
        gps_serial_settings_read_device();
        EXPECT_EQ(gps_serial_comport, c.port);
        EXPECT_EQ(gps_serial_baudrate, c.baud);
        EXPECT_STREQ(gps_serial_device, c.name);
        EXPECT_EQ(gps_get_devicetype(), GPS_DEVICE_SERIAL);
    }
    struct {
        const char *device;
        int type;
    } types[] = {
        {"file:/x.nmea",        GPS_DEVICE_FILE},
        {"gpsd:localhost:2947", GPS_DEVICE_GPSD},
        {"gps:",                0              },
        {"",                    0              }
    };
    for (const auto &t : types) {
        snprintf(gpsdevice, sizeof gpsdevice, "%s", t.device);
        EXPECT_EQ(gps_get_devicetype(), t.type) << t.device;
    }
}

TEST_F(GpsDevice, StartStopAndSetDevice) {
    std::string path = dir + "/a.nmea";
    write_file(path, "$GPGSA\r\n");

    // While stopped, a new device is stored, not started.
    gps_set_device(("file:" + path).c_str());
    EXPECT_EQ(gpsstatus, 0);
    EXPECT_STREQ(gps_get_device(), ("file:" + path).c_str());

    // "file:" with nothing after it, and unknown forms, fail to start.
    for (const char *bad : {"file:", "gps:x", "gpsd:[::1", "file:/nonexistent/x.nmea"}) {
        SCOPED_TRACE(bad);
        gps_set_device(bad);
        gps_start();
        EXPECT_EQ(gpsstatus, -1);
    }
    // A new device while the status is -1 retries the start.
    gps_set_device(("file:" + path).c_str());
    EXPECT_EQ(gpsstatus, 1);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_RESTART);
    // A new device while running restarts on it.
    std::string other = dir + "/b.nmea";
    write_file(other, "$GPGSA\r\n");
    gps_set_device(("file:" + other).c_str());
    EXPECT_EQ(gpsstatus, 1);
    EXPECT_STREQ(gps_file_fn, other.c_str());
    gps_stop();
    EXPECT_EQ(gpsstatus, 0);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_CLOSED);
    ml_stats st;
    ml_get_stats(&st);
    EXPECT_EQ(st.blocks, 1); // only the track is left
}

TEST_F(GpsDevice, LogNameAndTrackAtStart) {
    // The log is named from the local start time.
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm tm = {};
    tm.tm_year = 2009 - 1900;
    tm.tm_mon = 3;
    tm.tm_mday = 18;
    tm.tm_hour = 14;
    tm.tm_min = 30;
    tm.tm_sec = 55;
    gps_test_now = timegm(&tm);
    snprintf(logpath, sizeof logpath, "logs/");
    start_replay("$GPGSA\r\n");
    EXPECT_STREQ(gps_logfile, "logs/2009-04-18-14-3055.nmea");
    EXPECT_EQ(gpsstarttime, gps_test_now);
    EXPECT_EQ(gpsdevtime, -1);
    gpsroute_addpos(gpsroute, 1, 2, 3, 4);
    gps_track *t = gpsroute;
    gps_start(); // a start over a running device: stopped first, the track emptied and kept
    EXPECT_EQ(gpsroute, t);
    EXPECT_EQ(gpsroute->pos_cnt, 0);
    unsetenv("TZ");
    tzset();
}

// --- replay pacing -----------------------------------------------------------

std::string rmc(int hhmmss) {
    char b[96];
    snprintf(b, sizeof b, "$GPRMC,%06d,A,4807.038,N,01131.000,E,0.0,0.0,230394,,", hhmmss);
    return b;
}
std::string rmcl(int hhmmss) {
    return rmc(hhmmss) + "\r\n";
}
const std::string GSV = "$GPGSV,1,1,01,03,03,111,00\r\n";

// Reads through the replay until it holds back: the lines released now,
// without their line ends (each read gives at most one line or line end).
std::vector<std::string> poll_lines() {
    std::string text;
    char buf[GPS_INBUFSIZE + 1];
    for (int i = 0; i < 1000; i++) {
        int n = gps_file_device_read(buf, GPS_INBUFSIZE);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    std::vector<std::string> out;
    size_t a = 0;
    while (a < text.size()) {
        size_t b = text.find_first_of("\r\n", a);
        if (b == std::string::npos)
            b = text.size();
        if (b > a)
            out.push_back(text.substr(a, b - a));
        a = b + 1;
    }
    return out;
}

TEST_F(GpsDevice, ReplayReleasesOneRmcPerSecond) {
    start_replay(rmcl(100000) + GSV + GSV + rmcl(100001) + GSV + rmcl(100002) + rmcl(100004), true);
    // First RMC is due at once, and the GSV after it, up to the next RMC.
    EXPECT_EQ(poll_lines().size(), 3u);
    EXPECT_EQ(poll_lines().size(), 0u);
    // The window's timer is set to the next line's time: within the next
    // second of the host clock, not now.
    EXPECT_GT(gps_device_due_ms(), 0);
    EXPECT_LE(gps_device_due_ms(), 1000 + 10);
    EXPECT_EQ(gps_device_fd(), -1); // a file is read by the timer, not waited on
    gps_test_now += 1;
    EXPECT_EQ(gps_device_due_ms(), 0);
    EXPECT_EQ(poll_lines().size(), 2u);
    gps_test_now += 1;
    EXPECT_EQ(poll_lines().size(), 1u);
    gps_test_now += 1;
    EXPECT_EQ(poll_lines().size(), 0u); // 10:00:04 is two seconds after 10:00:02
    gps_test_now += 1;
    EXPECT_EQ(poll_lines(), std::vector<std::string>{rmc(100004)});
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_END); // the last line came out too
    EXPECT_EQ(gps_device_due_ms(), -1);            // and nothing asks for a tick any more
}

TEST_F(GpsDevice, ReplayKeepsItsPaceAcrossMidnightAndGluedLogs) {
    struct {
        const char *name;
        std::vector<int> times; // RMC times of day in the file
        std::vector<int> waits; // host seconds after the previous line until each is due
    } cases[] = {
        {"midnight",                {235957, 235958, 235959, 0, 1, 2, 3, 4, 5, 6}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"backwards",               {120000, 120001, 110000, 110001},              {0, 1, 1, 1}                  },
        {"hours ahead",             {100000, 150000, 150001},                      {0, 1, 1}                     },
        {"a pause of the receiver", {100000, 100030, 100031},                      {0, 30, 1}                    },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gps_reset();
        gps_set_clock(gps_test_clock);
        std::string in;
        for (int t : c.times)
            in += rmcl(t);
        start_replay(in, true);
        for (size_t i = 0; i < c.times.size(); i++) {
            SCOPED_TRACE(i);
            for (int w = 0; w < c.waits[i]; w++) {
                EXPECT_EQ(poll_lines().size(), 0u); // not yet: never a flood
                gps_test_now += 1;
            }
            EXPECT_EQ(poll_lines(), std::vector<std::string>{rmc(c.times[i])});
        }
        gps_stop();
    }
}

TEST_F(GpsDevice, PauseRestartsTheClocks) {
    std::string in;
    for (int s = 0; s < 20; s++)
        in += rmcl(100000 + s);
    start_replay(in, true);
    EXPECT_EQ(poll_lines().size(), 1u);
    gps_file_set_state(1);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_PAUSED);
    gps_test_now += 10;
    EXPECT_EQ(poll_lines().size(), 0u);
    // Play after a ten-second pause: the next line at once, not ten lines,
    // and it is the line after the last one released.
    gps_file_set_state(3);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_RESTART);
    EXPECT_EQ(poll_lines(), std::vector<std::string>{rmc(100001)});
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_PLAYING);
    EXPECT_EQ(poll_lines().size(), 0u);
    gps_test_now += 1;
    EXPECT_EQ(poll_lines(), std::vector<std::string>{rmc(100002)});
}

TEST_F(GpsDevice, JumpToEndAndIntoALine) {
    std::string in = rmcl(100000) + rmcl(100001) + rmcl(100002);
    start_replay(in, true);
    EXPECT_EQ(gps_file_get_size(), static_cast<int>(in.size()));
    gps_file_set_pos(static_cast<int>(in.size()) + 50);
    EXPECT_EQ(poll_lines().size(), 0u);
    EXPECT_EQ(gps_file_get_state(), GPS_FILE_END);
    EXPECT_EQ(gps_file_get_pos(), static_cast<int>(in.size()));

    // Into the middle of the second line: the rest of it comes first, as a
    // line the parser rejects, then the third line.
    size_t mid = rmcl(100000).size() + 20;
    gps_file_set_pos(static_cast<int>(mid));
    std::vector<std::string> got = poll_lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], in.substr(mid, rmc(100000).size() - 20));
    EXPECT_EQ(got[1], rmc(100002));
    char line[GPS_LINEBUFSIZE];
    snprintf(line, sizeof line, "%s", got[0].c_str());
    gps_position rec = {};
    EXPECT_EQ(gps_convert_line(line, &rec), 1); // not a sentence at all: ignored
    EXPECT_EQ(rec.valid, 0);

    // Negative: back to the start.
    gps_file_set_pos(-5);
    EXPECT_EQ(poll_lines().size(), 1u);
    EXPECT_EQ(gps_file_get_pos(), static_cast<int>(in.size()));
}

TEST_F(GpsDevice, SimReplaysAtOnce) {
    std::string in;
    for (int s = 0; s < 30; s++)
        in += rmcl(100000 + s * 10);
    start_replay(in, false);
    EXPECT_EQ(gps_file_sim, 1);
    EXPECT_STREQ(gps_file_fn, (dir + "/in.nmea").c_str());
    EXPECT_EQ(poll_lines().size(), 30u);
}

// --- serial port through a pseudo-terminal --------------------------------------

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0)
            close(master);
    }
};

TEST_F(GpsDevice, SerialThroughPseudoTerminal) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty()) << "no pseudo-terminal: " << strerror(errno);
    gpsflags = 1;
    snprintf(gpsdevice, sizeof gpsdevice, "serial:%s,4800", pty.slave.c_str());
    gps_start();
    ASSERT_EQ(gpsstatus, 1);
    ASSERT_GE(gps_serial_hGPScomm, 0);

    // The port is raw at the baud rate asked for.
    struct termios tio;
    ASSERT_EQ(tcgetattr(gps_serial_hGPScomm, &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B4800));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(tio.c_iflag & ICRNL);

    // Nothing has arrived: the read returns at once with nothing, and the
    // window waits on the port's descriptor without a tick.
    EXPECT_EQ(gps_loop(), nullptr);
    EXPECT_EQ(gpsstatus, 1);
    EXPECT_EQ(gps_device_fd(), gps_serial_hGPScomm);
    EXPECT_EQ(gps_device_due_ms(), -1);

    // Half a sentence, then the rest: the line is handled once it is whole.
    const std::string s = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    ASSERT_EQ(write(pty.master, s.data(), 30), 30);
    EXPECT_EQ(gps_device_due_ms(), 0); // bytes wait: a tick now
    EXPECT_EQ(gps_loop(), nullptr);
    ASSERT_EQ(write(pty.master, s.data() + 30, s.size() - 30), static_cast<ssize_t>(s.size() - 30));
    gps_position *p = gps_loop();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->valid, 1);
    EXPECT_EQ(p->sats, 8);

    // Lines from a live receiver are logged, each ending in LF CR.
    EXPECT_EQ(read_file(gps_logfile), s.substr(0, s.size() - 2) + "\n\r");

    // The other end goes away (an unplugged adapter): the GPS stops with -1.
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(gps_loop(), nullptr);
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_EQ(gps_serial_hGPScomm, -1);
    EXPECT_EQ(gps_device_fd(), -1);
    EXPECT_GT(gps_device_due_ms(), 0); // the next try, on the timer
}

TEST_F(GpsDevice, UnpluggedReceiverIsShownAndResumesWhenPluggedBackIn) {
    // The receiver's device name is a link to a pseudo-terminal, as udev
    // names a USB adapter: unplugged, the terminal goes; plugged back in, a
    // new one is there under the same name.
    std::string link = dir + "/gps0";
    auto plug = [&](Pty &p) {
        unlink(link.c_str());
        ASSERT_EQ(symlink(p.slave.c_str(), link.c_str()), 0);
    };
    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    auto pty = std::make_unique<Pty>();
    ASSERT_FALSE(pty->slave.empty());
    plug(*pty);
    gps_reconnect = 3;
    gpsflags = 1;
    snprintf(gpsdevice, sizeof gpsdevice, "serial:%s,4800", link.c_str());
    gps_start();
    ASSERT_EQ(gpsstatus, 1);
    ASSERT_EQ(write(pty->master, gga.data(), gga.size()), static_cast<ssize_t>(gga.size()));
    ASSERT_NE(gps_loop(), nullptr);
    ASSERT_EQ(gpsroute->pos_cnt, 1);
    std::string logname = gps_logfile;

    // Unplugged: stopped with -1 and a reason for the user.
    pty.reset();
    EXPECT_EQ(gps_loop(), nullptr);
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_NE(strstr(gps_failtext, "hung up"), nullptr) << gps_failtext;
    EXPECT_NE(strstr(gps_failtext, "trying again every 3 s"), nullptr) << gps_failtext;

    // Not there yet: each try fails quietly and the next waits its seconds.
    gps_test_now += 3;
    EXPECT_EQ(gps_loop(), nullptr);
    EXPECT_EQ(gpsstatus, -1);

    // Plugged back in: after the interval it is opened again, and the
    // track and the log of the drive go on.
    pty = std::make_unique<Pty>();
    ASSERT_FALSE(pty->slave.empty());
    plug(*pty);
    gps_test_now += 2;
    EXPECT_EQ(gps_loop(), nullptr);
    EXPECT_EQ(gpsstatus, -1); // 2 s since the last try
    gps_test_now += 1;
    gps_loop();
    ASSERT_EQ(gpsstatus, 1);
    EXPECT_STREQ(gps_failtext, "");
    const std::string gga2 = "$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4D\r\n";
    ASSERT_EQ(write(pty->master, gga2.data(), gga2.size()), static_cast<ssize_t>(gga2.size()));
    ASSERT_NE(gps_loop(), nullptr);
    EXPECT_EQ(gpsroute->pos_cnt, 2);
    EXPECT_STREQ(gps_logfile, logname.c_str());
    EXPECT_EQ(read_file(gps_logfile).size(), gga.size() + gga2.size());

    // A stop by the user ends the tries.
    gps_stop();
    EXPECT_STREQ(gps_failtext, "");
    gps_test_now += 10;
    EXPECT_EQ(gps_loop(), nullptr);
    EXPECT_EQ(gpsstatus, 0);
}

TEST_F(GpsDevice, AReceiverAbsentAtTheStartIsTriedToo) {
    gps_reconnect = 5;
    snprintf(gpsdevice, sizeof gpsdevice, "serial:%s/none,4800", dir.c_str());
    gps_start();
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_NE(strstr(gps_failtext, "cannot open"), nullptr) << gps_failtext;
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    ASSERT_EQ(symlink(pty.slave.c_str(), (dir + "/none").c_str()), 0);
    gps_test_now += 5;
    gps_loop();
    EXPECT_EQ(gpsstatus, 1);

    // No tries for a replay file that is not there, nor with the setting at 0.
    snprintf(gpsdevice, sizeof gpsdevice, "file:%s/missing.nmea", dir.c_str());
    gps_start();
    EXPECT_EQ(gpsstatus, -1);
    EXPECT_EQ(strstr(gps_failtext, "trying again"), nullptr) << gps_failtext;
    gps_reconnect = 0;
    snprintf(gpsdevice, sizeof gpsdevice, "serial:%s/none,4800", dir.c_str());
    unlink((dir + "/none").c_str());
    gps_start();
    ASSERT_EQ(gpsstatus, -1);
    ASSERT_EQ(symlink(pty.slave.c_str(), (dir + "/none").c_str()), 0);
    gps_test_now += 100;
    gps_loop();
    EXPECT_EQ(gpsstatus, -1);
}

} // namespace
