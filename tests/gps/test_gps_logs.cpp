// The real receiver logs against the reference decoder's output (.chk):
// positions, times of day, speeds and fix flags wherever both define the
// same value, and the places where our rules differ from the reference.
//
// A .chk file echoes each sentence the reference accepted (checksum good),
// followed by its JSON reports, e.g.
//   $GPRMC,030719.000,A,3747.0873,S,17518.8938,E,0.69,181.39,311214,,,A*7D
//   {"class":"TPV","mode":3,"time":"2014-12-31T03:07:19.000Z","lat":-37.78478833,...,"speed":0.355}
// TPV reports come once per cycle, not after each sentence, so a sentence is
// matched with the TPV reports that carry its time (to the millisecond).
#include "gps_test_util.h"

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace {

struct tpv {
    int mode = 0;
    bool has_pos = false, has_speed = false, has_alt = false;
    double lat = 0, lon = 0, speed = 0, alt = 0; // degrees, m/s, metres above sea level
};

// The number after "key": in a JSON line; false when the key is absent.
bool json_num(const std::string &l, const char *key, double *out) {
    std::string k = std::string("\"") + key + "\":";
    size_t p = l.find(k);
    if (p == std::string::npos)
        return false;
    *out = strtod(l.c_str() + p + k.size(), nullptr);
    return true;
}

// Milliseconds of the day of "...T03:07:19.000Z" or of an hhmmss.sss field; -1 if none.
long ms_of_day(const char *hh) {
    for (int i : {0, 1})
        if (hh[i] < '0' || hh[i] > '9')
            return -1;
    int h = atoi(std::string(hh, 2).c_str());
    int m, s;
    double frac = 0;
    if (hh[2] == ':') {
        m = atoi(std::string(hh + 3, 2).c_str());
        s = atoi(std::string(hh + 6, 2).c_str());
        if (hh[8] == '.')
            frac = strtod(hh + 8, nullptr);
    } else {
        if (gps_getdatatime(hh) < 0)
            return -1;
        m = atoi(std::string(hh + 2, 2).c_str());
        s = atoi(std::string(hh + 4, 2).c_str());
        if (hh[6] == '.')
            frac = strtod(hh + 6, nullptr);
    }
    return (h * 3600L + m * 60L + s) * 1000L + std::lround(frac * 1000);
}

struct chk_file {
    std::vector<std::string> sentences;          // echoed NMEA, in order
    std::map<long, std::vector<tpv>> tpv_by_time; // TPV reports by ms of the day
    std::vector<tpv> fixes;                       // every TPV report with a fix and a position
};

chk_file read_chk(const std::string &path) {
    chk_file c;
    std::istringstream in(gps_read_file(path));
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (l.rfind("$", 0) == 0 || l.rfind("!", 0) == 0) {
            c.sentences.push_back(l);
        } else if (l.find("\"class\":\"TPV\"") != std::string::npos) {
            tpv r;
            double v;
            if (json_num(l, "mode", &v))
                r.mode = static_cast<int>(v);
            r.has_pos = json_num(l, "lat", &r.lat) && json_num(l, "lon", &r.lon);
            r.has_speed = json_num(l, "speed", &r.speed);
            r.has_alt = json_num(l, "altMSL", &r.alt);
            if (r.mode >= 2 && r.has_pos)
                c.fixes.push_back(r);
            size_t t = l.find("\"time\":\"");
            if (t == std::string::npos)
                continue;
            long ms = ms_of_day(l.c_str() + t + 8 + 11);
            if (ms >= 0)
                c.tpv_by_time[ms].push_back(r);
        }
    }
    return c;
}

bool talker_ok(const std::string &s) {
    if (s.size() < 7 || s[0] != '$')
        return false;
    std::string t = s.substr(1, 2);
    return t == "GP" || t == "GN" || t == "GL" || t == "GA" || t == "GB" || t == "BD";
}

// Fields of a sentence (cut at '*').
std::vector<std::string> fields(const std::string &s) {
    std::vector<std::string> f;
    std::string body = s.substr(0, s.find('*'));
    size_t a = 0;
    for (;;) {
        size_t b = body.find(',', a);
        f.push_back(body.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos)
            break;
        a = b + 1;
    }
    return f;
}

// Float degrees near 175 hold about 1.5e-5 degree; the reference prints 9 decimals.
constexpr double POS_TOL = 2e-5;
// The reference prints m/s with three decimals.
constexpr double SPEED_TOL = 6e-4;

struct log_case {
    const char *file;
    int rmc_compared; // RMC sentences that have TPV reports of their time
};

// Compared counts as the logs are; a parse that stops recognising a
// sentence shows up as a smaller count.
const log_case LOGS[] = {
    {"beidou-bd.log", 4},      {"bu353-glonass.log", 19},     {"bu353s4.log", 25},
    {"et-332.log", 19},        {"firefly-II.log", 23},        {"garmin-10x.log", 13},
    {"gp-320fw-2019-04-06-overflow.log", 19}, {"haicom-305N.log", 67}, {"holux-gm-210.log", 0},
    {"iTrek.log", 35},         {"isync.log", 11},             {"meinberg-gps164.log", 70},
    {"motorola-t805.log", 17}, {"mtk-3301.log", 3},           {"nl2008u.log", 9},
    {"nmea-rtk.log", 122},     {"quectel.log", 34},           {"telit-he910.log", 187},
    {"ublox-lea-4h.log", 13},  {"ublox-neo-m9n-nmea.log", 61}, {"venus634lp.log", 5},
};

using GpsLogs = GpsTest;

TEST_F(GpsLogs, AgreeWithTheReference) {
    for (const log_case &lc : LOGS) {
        SCOPED_TRACE(lc.file);
        chk_file chk = read_chk(gps_test_data((std::string(lc.file) + ".chk").c_str()));
        ASSERT_FALSE(chk.sentences.empty());
        gps_position rec = {};
        gpsstarttime = 0;
        gpsdevtime = -1;
        int rmc_compared = 0, gga_compared = 0;
        for (const std::string &s : chk.sentences) {
            if (!talker_ok(s))
                continue;
            std::string type = s.substr(3, 3);
            if (type != "RMC" && type != "GGA")
                continue;
            SCOPED_TRACE(s);
            std::vector<std::string> f = fields(s);
            char line[GPS_LINEBUFSIZE];
            snprintf(line, sizeof line, "%s", s.c_str());
            rec.valid = 0;
            int ok = gps_convert_line(line, &rec);
            long ms = f.size() > 1 ? ms_of_day(f[1].c_str()) : -1;
            auto it = ms < 0 ? chk.tpv_by_time.end() : chk.tpv_by_time.find(ms);
            if (it == chk.tpv_by_time.end())
                continue;
            const std::vector<tpv> &reports = it->second;
            // Our time of day is whole seconds: the record's time counts from the start.
            EXPECT_EQ((rec.time - gpsstarttime + gpsdevtime) % 86400, ms / 1000);

            auto any = [&](auto pred) {
                for (const tpv &r : reports)
                    if (pred(r))
                        return true;
                return false;
            };
            if (type == "RMC") {
                rmc_compared++;
                bool fix = f[2].rfind("A", 0) == 0;
                EXPECT_EQ(rec.valid, fix ? 1 : 0);
                EXPECT_EQ(any([](const tpv &r) { return r.mode >= 2; }), fix);
                if (!fix)
                    continue;
                EXPECT_EQ(ok, 1);
                EXPECT_TRUE(any([&](const tpv &r) {
                    return r.has_pos && std::fabs(r.lat - rec.lat) < POS_TOL && std::fabs(r.lon - rec.lon) < POS_TOL;
                })) << rec.lat << " " << rec.lon;
                // Our knot is 1.851984 km/h, the reference's 1.852: scale ours to theirs.
                double ms_ref = rec.speed / 3.6 * (1.852 / GPS_KNOTS_KMH);
                EXPECT_TRUE(any([&](const tpv &r) { return r.has_speed && std::fabs(r.speed - ms_ref) < SPEED_TOL; }))
                    << ms_ref;
            } else if (ok && rec.quality > 0) {
                gga_compared++;
                EXPECT_TRUE(any([&](const tpv &r) {
                    return r.has_pos && std::fabs(r.lat - rec.lat) < POS_TOL && std::fabs(r.lon - rec.lon) < POS_TOL;
                })) << rec.lat << " " << rec.lon;
                EXPECT_TRUE(any([&](const tpv &r) { return r.has_alt && std::fabs(r.alt - rec.height) < 0.01; }))
                    << rec.height;
            }
        }
        EXPECT_EQ(rmc_compared, lc.rmc_compared);
        RecordProperty(lc.file, gga_compared);
    }
}

TEST_F(GpsLogs, DifferentialFixIsNotValidFromGgaAlone) {
    // The reference reports a 3D fix for quality 2 (DGPS) and 4 (RTK); our
    // valid rule takes quality 1 only, so such a GGA alone leaves the record
    // invalid and the RMC status makes the fix.
    for (const char *file : {"isync.log.chk", "nmea-rtk.log.chk"}) {
        SCOPED_TRACE(file);
        chk_file chk = read_chk(gps_test_data(file));
        int checked = 0;
        for (const std::string &s : chk.sentences) {
            if (s.compare(3, 3, "GGA") != 0 || !talker_ok(s))
                continue;
            std::vector<std::string> f = fields(s);
            if (f.size() < 7 || (f[6] != "2" && f[6] != "4"))
                continue;
            gps_position rec = {};
            char line[GPS_LINEBUFSIZE];
            snprintf(line, sizeof line, "%s", s.c_str());
            ASSERT_EQ(gps_convert_line(line, &rec), 1);
            EXPECT_GE(rec.quality, 2);
            EXPECT_EQ(rec.valid, 0);
            checked++;
        }
        EXPECT_GT(checked, 0);
    }
}

TEST_F(GpsLogs, ChecksumsAreNotChecked) {
    // All GGA of this receiver have a wrong checksum: the reference drops
    // them, we read them (they carry no fix quality).
    chk_file chk = read_chk(gps_test_data("firefly-II.log.chk"));
    for (const std::string &s : chk.sentences)
        EXPECT_NE(s.compare(0, 6, "$GPGGA"), 0) << s;
    std::istringstream in(gps_read_file(gps_test_data("firefly-II.log")));
    std::string l;
    int gga = 0;
    while (std::getline(in, l)) {
        if (l.rfind("$GPGGA", 0) != 0)
            continue;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        gps_position rec = {};
        char line[GPS_LINEBUFSIZE];
        snprintf(line, sizeof line, "%s", l.c_str());
        EXPECT_EQ(gps_convert_line(line, &rec), 1) << l;
        EXPECT_NE(rec.lat, 0);
        EXPECT_EQ(rec.quality, 0);
        gga++;
    }
    EXPECT_EQ(gga, 23);
}

TEST_F(GpsLogs, ReplayEveryLogThroughTheLoop) {
    // Whole files, comments, noise and all: every track point is a position
    // the reference reports with a fix.
    for (const log_case &lc : LOGS) {
        SCOPED_TRACE(lc.file);
        chk_file chk = read_chk(gps_test_data((std::string(lc.file) + ".chk").c_str()));
        gps_reset();
        gps_set_clock(gps_test_clock);
        snprintf(gpsdevice, sizeof gpsdevice, "file:sim,%s", gps_test_data(lc.file).c_str());
        gps_start();
        ASSERT_EQ(gpsstatus, 1);
        int calls = 0;
        while (gpsstatus == 1 && calls < 100000) {
            bool ended = gps_file_get_state() == GPS_FILE_END;
            gps_position *p = gps_loop();
            calls++;
            if (!p && ended)
                break;
        }
        ASSERT_LT(calls, 100000);
        ASSERT_NE(gpsroute, nullptr);
        for (int i = 0; i < gpsroute->pos_cnt; i++) {
            const gps_trackpos &tp = gpsroute->pos[i];
            bool found = false;
            for (const tpv &r : chk.fixes)
                found |= std::fabs(r.lat - tp.lat) < POS_TOL && std::fabs(r.lon - tp.lon) < POS_TOL;
            EXPECT_TRUE(found) << "track point " << i << ": " << tp.lat << " " << tp.lon;
        }
        if (lc.rmc_compared > 0)
            EXPECT_GT(gpsroute->pos_cnt, 0);
        else
            EXPECT_EQ(gpsroute->pos_cnt, 0); // never a fix
        gps_stop();
    }
}

} // namespace
