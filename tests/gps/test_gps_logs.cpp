// The real receiver logs against the reference decoder's output (.chk):
// every log is replayed whole through the polling step, as the navigator
// and nmea2gpx read it, and each fix epoch of ours (one track point) is
// compared with the reference's reports of the same UTC second: the time
// with its date, the position, the speed and whether there is a fix at all.
//
// A .chk file echoes each sentence the reference accepted (checksum good),
// followed by its JSON reports, e.g.
//   $GPRMC,030719.000,A,3747.0873,S,17518.8938,E,0.69,181.39,311214,,,A*7D
//   {"class":"TPV","mode":3,"time":"2014-12-31T03:07:19.000Z","lat":-37.78478833,...,"speed":0.355}
// TPV reports come once per cycle and again after later sentences of it, so
// the reports of one epoch are all those that carry its time.
#include "gps_test_util.h"

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace {

struct tpv {
    int mode = 0;
    bool has_pos = false, has_speed = false;
    double lat = 0, lon = 0, speed = 0; // degrees, m/s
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

// Milliseconds since 1970 of "2014-12-31T03:07:19.000Z"; -1 if it is not one.
long long iso_ms(const char *s) {
    struct tm tm = {};
    int frac_ms = 0;
    if (sscanf(s, "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
               &tm.tm_sec) != 6)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    if (s[19] == '.')
        frac_ms = static_cast<int>(std::lround(strtod(s + 19, nullptr) * 1000));
    return static_cast<long long>(timegm(&tm)) * 1000 + frac_ms;
}

struct chk_file {
    std::vector<std::string> sentences;          // echoed NMEA, in order
    std::map<long long, std::vector<tpv>> by_ms; // TPV reports by their time
};

chk_file read_chk(const std::string &path) {
    chk_file c;
    std::istringstream in(read_file(path));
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
            size_t t = l.find("\"time\":\"");
            if (t == std::string::npos)
                continue;
            long long ms = iso_ms(l.c_str() + t + 8);
            if (ms >= 0)
                c.by_ms[ms].push_back(r);
        }
    }
    return c;
}

// Float degrees near 175 hold about 1.5e-5 degree; the reference prints 9 decimals.
constexpr double POS_TOL = 2e-5;
// The reference prints m/s with three decimals.
constexpr double SPEED_TOL = 6e-4;

// What one replay gives against the reference.
struct figures {
    int points = 0;     // our fix epochs (track points)
    int ref_fixes = 0;  // the reference's epochs with a fix and a position
    int same_fix = 0;   // our epochs in a second where the reference has a fix
    int same_pos = 0;   // ... and a report of that second has our position
    int same_speed = 0; // ... and our speed, among those of its reports that carry one
    int speeds = 0;     // our epochs in seconds whose reports carry a speed
    int missed = 0;     // reference fix epochs without one of ours in their second
    int extra = 0;      // our epochs beyond the reference's fix epochs in a second it reports
    int unreported = 0; // our epochs in a second the reference has no report of at all
    bool operator==(const figures &) const = default;
};

std::ostream &operator<<(std::ostream &o, const figures &f) {
    return o << "{" << f.points << ", " << f.ref_fixes << ", " << f.same_fix << ", " << f.same_pos << ", "
             << f.same_speed << ", " << f.speeds << ", " << f.missed << ", " << f.extra << ", " << f.unreported << "}";
}

// Replays a log through gps_loop as nmea2gpx does and returns the track;
// every record handed out as valid goes to *valid (as a track point would).
std::vector<gps_trackpos> replay(const std::string &log, std::vector<gps_trackpos> *valid) {
    gps_reset();
    gps_set_clock(gps_test_clock);
    snprintf(gpsdevice, sizeof gpsdevice, "file:sim,%s", log.c_str());
    gps_start();
    EXPECT_EQ(gpsstatus, 1);
    for (int calls = 0; gpsstatus == 1 && calls < 100000; calls++) {
        bool ended = gps_file_get_state() == GPS_FILE_END;
        gps_position *p = gps_loop();
        if (p && p->valid)
            valid->push_back(gps_trackpos{p->time, p->lon, p->lat, p->speed});
        if (!p && ended)
            break;
    }
    std::vector<gps_trackpos> pts;
    if (gpsroute)
        pts.assign(gpsroute->pos, gpsroute->pos + gpsroute->pos_cnt);
    EXPECT_EQ(static_cast<int>(pts.size()), gpsepochs);
    gps_stop();
    return pts;
}

// Valid records whose second the reference reports without a fix at their
// position: a position the receiver did not give at that time.
int stale_records(const chk_file &chk, const std::vector<gps_trackpos> &valid) {
    int stale = 0;
    for (const gps_trackpos &v : valid) {
        bool reported = false, same = false;
        for (auto it = chk.by_ms.lower_bound(v.time * 1000LL);
             it != chk.by_ms.end() && it->first < (v.time + 1) * 1000LL; ++it)
            for (const tpv &r : it->second) {
                reported = true;
                same |= r.mode >= 2 && r.has_pos && std::fabs(r.lat - v.lat) < POS_TOL &&
                        std::fabs(r.lon - v.lon) < POS_TOL;
            }
        stale += reported && !same;
    }
    return stale;
}

figures compare(const chk_file &chk, const std::vector<gps_trackpos> &pts) {
    figures f;
    f.points = static_cast<int>(pts.size());
    std::map<long long, std::vector<const tpv *>> by_s; // reports by UTC second
    std::map<long long, int> ref_fix_epochs;            // fix epochs by UTC second
    for (const auto &[ms, reports] : chk.by_ms) {
        long long s = ms / 1000;
        bool fix = false;
        for (const tpv &r : reports) {
            by_s[s].push_back(&r);
            fix |= r.mode >= 2 && r.has_pos;
        }
        if (fix) {
            ref_fix_epochs[s]++;
            f.ref_fixes++;
        }
    }
    std::map<long long, int> ours;
    for (const gps_trackpos &p : pts) {
        ours[p.time]++;
        auto it = by_s.find(p.time);
        if (it == by_s.end() || !ref_fix_epochs.count(p.time))
            continue;
        f.same_fix++;
        bool pos = false, speed = false, any_speed = false;
        // Our knot is 1.851984 km/h, the reference's 1.852: scale ours to theirs.
        double ms_ref = p.speed / 3.6 * (1.852 / GPS_KNOTS_KMH);
        for (const tpv *r : it->second) {
            pos |= r->has_pos && std::fabs(r->lat - p.lat) < POS_TOL && std::fabs(r->lon - p.lon) < POS_TOL;
            any_speed |= r->has_speed;
            speed |= r->has_speed && std::fabs(r->speed - ms_ref) < SPEED_TOL;
        }
        f.same_pos += pos;
        f.speeds += any_speed;
        f.same_speed += speed;
    }
    for (const auto &[s, n] : ref_fix_epochs) {
        int o = ours.count(s) ? ours[s] : 0;
        f.missed += n > o ? n - o : 0;
    }
    for (const auto &[s, n] : ours) {
        int r = ref_fix_epochs.count(s) ? ref_fix_epochs[s] : 0;
        (by_s.count(s) ? f.extra : f.unreported) += n > r ? n - r : 0;
    }
    return f;
}

struct log_case {
    const char *file;
    figures expect; // points, ref_fixes, same_fix, same_pos, same_speed, speeds, missed, extra, unreported
};

// The figures as the logs give them; every difference is of one kind: an
// epoch of ours (the receiver reports a fix, and the reference echoes its
// sentences as accepted) in a second of which the reference made no report
// at all. Its reports come at the end of a cycle, and the last cycle of a
// log (isync, ublox-lea-4h, venus634lp 08:50:38) or a cycle it merged with
// the next (the others) gets none; venus634lp 08:50:32 is a GGA ahead of
// the first date, which the reference does not report either. Nowhere do we
// have a fix where the reference reports none, or miss one it reports, and
// every position, date and time, and speed agrees.
const log_case LOGS[] = {
    {"beidou-bd.log",                    {5, 4, 4, 4, 4, 4, 0, 0, 1}            },
    {"bu353-glonass.log",                {9, 9, 9, 9, 9, 9, 0, 0, 0}            },
    {"bu353s4.log",                      {25, 25, 25, 25, 25, 25, 0, 0, 0}      },
    {"et-332.log",                       {19, 19, 19, 19, 19, 19, 0, 0, 0}      },
    {"firefly-II.log",                   {23, 23, 23, 23, 23, 23, 0, 0, 0}      },
    {"garmin-10x.log",                   {9, 9, 9, 9, 9, 9, 0, 0, 0}            },
    {"gp-320fw-2019-04-06-overflow.log", {20, 19, 19, 19, 19, 19, 0, 0, 1}      },
    {"haicom-305N.log",                  {68, 67, 67, 67, 67, 67, 0, 0, 1}      },
    {"holux-gm-210.log",                 {0, 0, 0, 0, 0, 0, 0, 0, 0}            },
    {"iTrek.log",                        {35, 35, 35, 35, 35, 35, 0, 0, 0}      },
    {"isync.log",                        {12, 11, 11, 11, 11, 11, 0, 0, 1}      },
    {"meinberg-gps164.log",              {70, 70, 70, 70, 70, 70, 0, 0, 0}      },
    {"motorola-t805.log",                {16, 15, 15, 15, 15, 15, 0, 0, 1}      },
    {"mtk-3301.log",                     {4, 3, 3, 3, 3, 3, 0, 0, 1}            },
    {"nl2008u.log",                      {9, 9, 9, 9, 9, 9, 0, 0, 0}            },
    {"nmea-rtk.log",                     {122, 122, 122, 122, 122, 122, 0, 0, 0}},
    {"quectel.log",                      {34, 34, 34, 34, 34, 34, 0, 0, 0}      },
    {"telit-he910.log",                  {187, 187, 187, 187, 187, 187, 0, 0, 0}},
    {"ublox-lea-4h.log",                 {9, 8, 8, 8, 8, 8, 0, 0, 1}            },
    {"ublox-neo-m9n-nmea.log",           {61, 61, 61, 61, 61, 61, 0, 0, 0}      },
    {"venus634lp.log",                   {7, 5, 5, 5, 5, 5, 0, 0, 2}            },
};

using GpsLogs = GpsTest;

TEST_F(GpsLogs, EveryEpochAgreesWithTheReference) {
    figures total;
    int records = 0;
    for (const log_case &lc : LOGS) {
        SCOPED_TRACE(lc.file);
        chk_file chk = read_chk(gps_test_data((std::string(lc.file) + ".chk").c_str()));
        ASSERT_FALSE(chk.sentences.empty());
        std::vector<gps_trackpos> valid;
        figures got = compare(chk, replay(gps_test_data(lc.file), &valid));
        EXPECT_EQ(got, lc.expect);
        EXPECT_EQ(stale_records(chk, valid), 0);
        total.points += got.points;
        total.same_pos += got.same_pos;
        total.unreported += got.unreported;
        records += static_cast<int>(valid.size());
    }
    printf("%d fix epochs, %d agree in date, time, position and speed, %d unreported; %d valid records\n", total.points,
           total.same_pos, total.unreported, records);
}

TEST_F(GpsLogs, WrongChecksumsAreDroppedAsTheReferenceDropsThem) {
    // All 23 GGA of this receiver have a wrong checksum: the reference
    // echoes none of them, and we reject and count each.
    chk_file chk = read_chk(gps_test_data("firefly-II.log.chk"));
    for (const std::string &s : chk.sentences)
        EXPECT_NE(s.compare(0, 6, "$GPGGA"), 0) << s;
    std::vector<gps_trackpos> valid;
    replay(gps_test_data("firefly-II.log"), &valid);
    EXPECT_EQ(gpsbadsums, 23);
    // Elsewhere the same: isync's GSV with another sentence inside, and
    // et-332's GSA with terminal escapes inside its checksum, which the
    // reference does not echo either.
    struct {
        const char *file;
        int bad;
    } rows[] = {
        {"bu353s4.log",     0},
        {"et-332.log",      1},
        {"isync.log",       1},
        {"telit-he910.log", 0}
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        replay(gps_test_data(r.file), &valid);
        EXPECT_EQ(gpsbadsums, r.bad);
    }
}

TEST_F(GpsLogs, SatellitesOutsideTheTableLoseNoGpsSatellite) {
    // isync's receiver reports SBAS satellites (46, 48, 51) among the GPS
    // ones, and one of its GSV lines is broken by another sentence. Over
    // the whole replay, whenever satellite 2 is in the table, so are 5, 7
    // and 13 from the same message.
    gps_reset();
    gps_set_clock(gps_test_clock);
    snprintf(gpsdevice, sizeof gpsdevice, "file:sim,%s", gps_test_data("isync.log").c_str());
    gps_start();
    int checked = 0;
    for (int calls = 0; gpsstatus == 1 && calls < 100000; calls++) {
        bool ended = gps_file_get_state() == GPS_FILE_END;
        gps_position *p = gps_loop();
        if (!p && ended)
            break;
        if (p && p->sat[1].azimuth) {
            checked++;
            EXPECT_EQ(p->sat[4].azimuth, 60);
            EXPECT_EQ(p->sat[6].azimuth, 23);
            EXPECT_EQ(p->sat[12].azimuth, 90);
        }
    }
    EXPECT_GT(checked, 100);
}

} // namespace
