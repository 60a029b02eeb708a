// `torvanel nmea dump`, `torvanel nmea2gpx` and `--gps`, run as a user runs them.
#include "../shell_run.h"
#include "gps_test_util.h"

#include <chrono>
#include <poll.h>
#include <sstream>
#include <vector>

namespace {

using result = shell_result;

result torvanel(const std::string &args, const std::string &dir) {
    return torvanel_run(args + " --config-dir '" + dir + "/cfg' --data-dir '" + dir + "/data' --log-dir '" + dir +
                        "/log'");
}

std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

using NmeaCmd = GpsTest;

TEST_F(NmeaCmd, DumpPrintsOneRecordPerLine) {
    result r = torvanel("nmea dump '" + gps_test_data("bu353s4.log") + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_GT(out.size(), 25u);
    int valid = 0;
    for (const std::string &l : out) {
        ASSERT_EQ(l.front(), '{');
        ASSERT_EQ(l.back(), '}');
        for (const char *key : {"\"time\":", "\"lon\":", "\"lat\":", "\"course\":", "\"speed\":", "\"valid\":",
                                "\"quality\":", "\"sats\":", "\"height\":", "\"hdop\":"})
            EXPECT_NE(l.find(key), std::string::npos) << key << " in " << l;
        valid += l.find("\"valid\":1") != std::string::npos;
    }
    EXPECT_GE(valid, 25); // every one of the 25 RMC carries a fix
    EXPECT_NE(r.out.find("\"lat\":-37.78479"), std::string::npos);

    // Paced, a file whose fixes share one second is done at once.
    std::string two = dir + "/two.nmea";
    write_file(two, "$GPRMC,100000,A,4807.038,N,01131.000,E,0,0,,\r\n$GPRMC,100000,A,4807.038,N,01131.000,E,0,0,,\r\n");
    r = torvanel("nmea dump --paced '" + two + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 2u);
}

TEST_F(NmeaCmd, Nmea2GpxWritesWhatGpsbabelReads) {
    std::string gpx = dir + "/out.gpx";
    result r = torvanel("nmea2gpx '" + gps_test_data("haicom-305N.log") + "' -o '" + gpx + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"fixes\":"), std::string::npos);
    std::string text = read_file(gpx);
    int pts = 0;
    for (size_t p = text.find("<trkpt "); p != std::string::npos; p = text.find("<trkpt ", p + 1))
        pts++;
    EXPECT_GT(pts, 10);
    FILE *p =
        popen(("gpsbabel -t -i gpx -f '" + gpx + "' -o unicsv -F - 2>/dev/null | tail -n +2 | wc -l").c_str(), "r");
    ASSERT_NE(p, nullptr);
    int read_back = -1;
    EXPECT_EQ(fscanf(p, "%d", &read_back), 1);
    pclose(p);
    EXPECT_EQ(read_back, pts);
}

TEST_F(NmeaCmd, Nmea2GpxDatesTheTrackFromTheRecording) {
    // One point per fix epoch, each with the date and time the receiver gave.
    std::string gpx = dir + "/out.gpx";
    result r = torvanel("nmea2gpx '" + gps_test_data("bu353s4.log") + "' -o '" + gpx + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"fixes\":25,\"points\":25}"), std::string::npos) << r.out;
    std::string text = read_file(gpx);
    size_t first = text.find("<trkpt ");
    ASSERT_NE(first, std::string::npos);
    const std::string point = "<trkpt lat=\"-37.784790\" lon=\"175.314896\"><time>2014-12-31T03:07:19Z</time>";
    EXPECT_EQ(text.compare(first, point.size(), point), 0) << text.substr(first, 100);
    // The last point that moved (repeated positions are left out).
    EXPECT_NE(text.find("<time>2014-12-31T03:07:41Z</time>"), std::string::npos);

    // A last line without a line end is read.
    std::string in = dir + "/cut.nmea";
    write_file(in, "$GPRMC,100000,A,4807.038,N,01131.000,E,0,0,230394,,\r\n"
                   "$GPRMC,100001,A,4807.038,N,01132.000,E,0,0,230394,,");
    r = torvanel("nmea2gpx '" + in + "' -o '" + gpx + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"fixes\":2,\"points\":2}"), std::string::npos) << r.out;
    EXPECT_NE(read_file(gpx).find("<time>1994-03-23T10:00:01Z</time>"), std::string::npos);
}

TEST_F(NmeaCmd, PacedDumpKeepsItsPaceAndFlushesEachRecord) {
    // Over midnight, and over two recordings glued together with the time
    // going back an hour: one record per second, each out when it is due.
    struct run {
        std::string file;
        FILE *pipe = nullptr;
        std::vector<double> at; // seconds after the start at which each record arrived
    } runs[2];
    const int times[2][4] = {
        {235958, 235959, 0,      1     },
        {120000, 120001, 110000, 110001}
    };
    for (int k = 0; k < 2; k++) {
        std::string text;
        for (int t : times[k]) {
            char l[96];
            snprintf(l, sizeof l, "$GPRMC,%06d,A,4807.038,N,01131.000,E,0,0,%s,,\r\n", t,
                     t < 100000 ? "010115" : "311214");
            text += l;
        }
        runs[k].file = dir + "/paced" + std::to_string(k) + ".nmea";
        write_file(runs[k].file, text);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (run &r : runs) {
        std::string cmd = std::string("'") + TORVANEL_BINARY + "' nmea dump --paced '" + r.file + "' --config-dir '" +
                          dir + "/cfg' --data-dir '" + dir + "/data' --log-dir '" + dir + "/log'";
        r.pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(r.pipe, nullptr);
    }
    // Both read as their records come, each arrival noted at its line end.
    struct pollfd fds[2] = {
        {fileno(runs[0].pipe), POLLIN, 0},
        {fileno(runs[1].pipe), POLLIN, 0}
    };
    int open_pipes = 2;
    while (open_pipes > 0 && poll(fds, 2, 20000) > 0) {
        for (int k = 0; k < 2; k++) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                fds[k].fd = -1;
                open_pipes--;
                continue;
            }
            double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            for (ssize_t i = 0; i < n; i++)
                if (buf[i] == '\n')
                    runs[k].at.push_back(now);
        }
    }
    for (run &r : runs)
        EXPECT_EQ(pclose(r.pipe), 0);
    for (const run &r : runs) {
        SCOPED_TRACE(r.file);
        ASSERT_EQ(r.at.size(), 4u);
        // Three steps of a second after the first record (which the host
        // clock's second may release early): not at once, not an hour.
        EXPECT_GT(r.at[3] - r.at[0], 1.5);
        EXPECT_LT(r.at[3] - r.at[0], 10.0);
        EXPECT_GT(r.at[3] - r.at[1], 1.5);
    }
}

TEST_F(NmeaCmd, BadInputIsOneLineOnStderr) {
    std::string in = dir + "/in.nmea";
    std::string content = "$GPRMC,100000,A,4807.038,N,01131.000,E,0,0,,\r\n";
    write_file(in, content);
    struct {
        std::string args;
    } cases[] = {
        {"nmea dump '" + dir + "/missing.nmea'"},
        {"nmea dump '" + dir + "'"}, // a directory
        {"nmea2gpx '" + dir + "/missing.nmea' -o '" + dir + "/x.gpx'"},
        {"nmea2gpx '" + in + "' -o '" + in + "'"}, // would overwrite its input
        {"nmea2gpx '" + in + "' -o '" + dir + "/no/such/x.gpx'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        result r = torvanel(c.args, dir);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("torvanel ", 0), 0u) << r.err;
    }
    EXPECT_EQ(read_file(in), content);

    // Binary noise is no error: nothing valid comes out.
    std::string noise;
    for (int i = 0; i < 5000; i++)
        noise += static_cast<char>((i * 7919) & 0xff);
    write_file(in, noise);
    result r = torvanel("nmea dump '" + in + "'", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("\"valid\":1"), std::string::npos);
}

TEST_F(NmeaCmd, GpsOptionWinsOverTheConfiguration) {
    ASSERT_EQ(
        system(("mkdir -p '" + dir + "/cfg' && printf 'gps_device=serial:com2,4800\\n' > '" + dir + "/cfg/config.txt'")
                   .c_str()),
        0);
    result r = torvanel("--gps file:/tmp/run.nmea config show", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"gps_device\":\"file:/tmp/run.nmea\""), std::string::npos) << r.out;
    r = torvanel("config show", dir);
    EXPECT_NE(r.out.find("\"gps_device\":\"serial:com2,4800\""), std::string::npos) << r.out;
}

} // namespace
