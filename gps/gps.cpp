// NMEA parsing into the shared position record, and the polling step.
//
// Sections: number and field readers; the sentence parsers (RMC, GGA, GSV,
// POI) and gps_convert_line; gps_loop with the valid fix rule.
#include "gps/gps.h"

#include "core/system.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

gps_position gpsposition;
char gpsdata[GPS_INBUFSIZE];
int gpsdatalen = 0;
int gpsstatus = 0;
time_t gpsstarttime = 0;
int gpsdevtime = 0;
int gpslasttype = GPS_DEVICE_NONE;

namespace {

time_t (*host_clock)() = nullptr;

// --- number and field readers ------------------------------------------------
// A field runs from its first character to the next ',' or the end of the
// line. The readers below stop at the first character that does not belong
// to the number, so they never run past the field they are given.

bool isdig(char c) { return c >= '0' && c <= '9'; }

// The start of the field after the one p is in, or nullptr when no ',' follows.
char *next_field(char *p) {
    while (*p && *p != ',')
        p++;
    return *p == ',' ? p + 1 : nullptr;
}

// Integer value as atoi reads it (optional sign, digits), clamped to the int range.
int read_int(const char *p) {
    while (*p == ' ')
        p++;
    bool neg = false;
    if (*p == '-' || *p == '+')
        neg = *p++ == '-';
    long long v = 0;
    for (; isdig(*p); p++)
        if (v < 10000000000LL)
            v = v * 10 + (*p - '0');
    if (neg)
        v = -v;
    if (v > 2147483647LL)
        return 2147483647;
    if (v < -2147483647LL - 1)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Decimal value of [sign] digits [. digits], as atof reads plain decimals.
// Up to 18 significant digits are kept exactly and scaled by one division by
// a power of ten, which rounds correctly; NMEA fields carry far fewer.
double read_decimal(const char *p) {
    while (*p == ' ')
        p++;
    bool neg = false;
    if (*p == '-' || *p == '+')
        neg = *p++ == '-';
    unsigned long long m = 0;
    int digits = 0, exp = 0;
    for (; isdig(*p); p++) {
        if (digits < 18) {
            m = m * 10 + static_cast<unsigned>(*p - '0');
            if (m)
                digits++;
        } else {
            exp++;
        }
    }
    if (*p == '.') {
        for (p++; isdig(*p); p++) {
            if (digits < 18) {
                m = m * 10 + static_cast<unsigned>(*p - '0');
                if (m)
                    digits++;
                exp--;
            }
        }
    }
    double v = static_cast<double>(m);
    if (m) {
        // |exp| stays below the 200 characters of a line.
        while (exp > 22) {
            v *= 1e22;
            exp -= 22;
        }
        while (exp < -22) {
            v /= 1e22;
            exp += 22;
        }
        v = exp >= 0 ? v * POW10[exp] : v / POW10[-exp];
    }
    return neg ? -v : v;
}

// A double as float32; a field of absurd magnitude saturates instead of
// leaving the float range.
float to_float(double v) {
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(v);
}

// ddmm.mmmm (degdigits 2) or dddmm.mmmm (3): the first characters alone are
// the whole degrees, the rest of the field is minutes.
float read_coord(const char *s, int degdigits) {
    char deg[4];
    int i = 0;
    for (; i < degdigits && s[i] && s[i] != ','; i++)
        deg[i] = s[i];
    deg[i] = 0;
    double v = read_int(deg);
    if (i == degdigits)
        v += read_decimal(s + degdigits) / 60.0;
    return to_float(v);
}

// Sets pos->time from a hhmmss field: the GPS time elapsed since the first
// timed sentence after the start, added to the host time of the start. A day
// rolled over since that first sentence adds 86400 s. A field without a time
// (void fixes of some receivers send none) leaves the start time.
void set_time(gps_position *pos, const char *field) {
    pos->time = static_cast<int32_t>(gpsstarttime);
    int t = gps_getdatatime(field);
    if (t < 0)
        return;
    if (gpsdevtime == -1)
        gpsdevtime = t;
    if (t < gpsdevtime)
        t += 86400;
    pos->time = static_cast<int32_t>(gpsstarttime + t - gpsdevtime);
}

// --- sentence parsers --------------------------------------------------------
// Each gets the line (cut at '*') and returns 1 accepted, 0 malformed. A field
// that is missing (no ',' before it) ends the parse.

// $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W
//        time   st lat      ns lon       ew kn    course date  magvar
int parse_rmc(char *line, gps_position *pos) {
    pos->time = static_cast<int32_t>(gpsstarttime);
    char *f = next_field(line);
    if (!f)
        return 0;
    set_time(pos, f);
    if (!(f = next_field(f)))
        return 0;
    if (*f == 'A')
        pos->valid = 1;
    // The position is stored only once both hemispheres are good: a line cut
    // short would otherwise leave half a position (latitude 0 of a void fix
    // with the longitude of the last one), which the next line can make valid.
    if (!(f = next_field(f)))
        return 0;
    float lat = gps_getlat(f);
    if (!(f = next_field(f)))
        return 0;
    if (*f == 'S')
        lat = -lat;
    else if (*f != 'N')
        return 0;
    if (!(f = next_field(f)))
        return 0;
    float lon = gps_getlon(f);
    if (!(f = next_field(f)))
        return 0;
    if (*f == 'W')
        lon = -lon;
    else if (*f != 'E')
        return 0;
    pos->lat = lat;
    pos->lon = lon;
    if (!(f = next_field(f)))
        return 0;
    pos->speed = to_float(read_decimal(f) * GPS_KNOTS_KMH);
    if (!(f = next_field(f)))
        return 0;
    // Standing still, the receivers' course is noise: keep the last one.
    if (pos->speed > 1.5f)
        pos->course = to_float(read_decimal(f));
    return 1;
}

// $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,
//        time   lat      ns lon       ew q sats hdop height
int parse_gga(char *line, gps_position *pos) {
    pos->time = static_cast<int32_t>(gpsstarttime);
    char *f = next_field(line);
    if (!f)
        return 0;
    set_time(pos, f);
    // As for RMC, the position is stored only by a complete line.
    if (!(f = next_field(f)))
        return 0;
    float lat = gps_getlat(f);
    if (!(f = next_field(f)))
        return 0;
    if (*f == 'S')
        lat = -lat;
    if (!(f = next_field(f)))
        return 0;
    float lon = gps_getlon(f);
    if (!(f = next_field(f)))
        return 0;
    if (*f == 'W')
        lon = -lon;
    if (!(f = next_field(f)))
        return 0;
    pos->quality = static_cast<uint8_t>(read_int(f));
    if (!(f = next_field(f)))
        return 0;
    pos->sats = static_cast<uint8_t>(read_int(f));
    if (!(f = next_field(f)))
        return 0;
    pos->hdop = to_float(read_decimal(f));
    if (!(f = next_field(f)))
        return 0;
    pos->height = to_float(read_decimal(f));
    pos->lat = lat;
    pos->lon = lon;
    return 1;
}

// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00
//        cnt nr inview {satnr,elevation,azimuth,snr} x 1..4 [,signal id]
int parse_gsv(char *line, gps_position *pos) {
    char *f = next_field(line);
    if (!f || !(f = next_field(f)))
        return 0;
    if (read_int(f) == 1)
        memset(pos->sat, 0, sizeof pos->sat);
    if (!(f = next_field(f)))
        return 0;
    for (int g = 0; g < 4; g++) {
        if (!(f = next_field(f)))
            break;
        // A satellite number with nothing after it is the signal id that
        // newer receivers append, not a group.
        char *el = next_field(f);
        if (!el)
            break;
        char *az = next_field(el);
        char *snr = az ? next_field(az) : nullptr;
        int nr = read_int(f);
        if (nr > GPS_SAT_CNT || nr < 0) {
            d_printf("%s:%d satnr invlid: %d Line:'%s'", "gps", __LINE__, nr, line);
            return 0;
        }
        if (nr > 0) {
            gps_sat *s = &pos->sat[nr - 1];
            s->elevation = static_cast<uint8_t>(read_int(el));
            s->azimuth = az ? read_int(az) : 0;
            s->snr = snr ? static_cast<uint8_t>(read_int(snr)) : 0;
        }
        if (!snr)
            break;
        f = snr;
    }
    return 1;
}

// $POI,11.5,48.1,Home   (longitude, latitude in decimal degrees, name)
int parse_poi(char *line, gps_position *pos) {
    char *lon = next_field(line);
    char *lat = lon ? next_field(lon) : nullptr;
    char *name = lat ? next_field(lat) : nullptr;
    if (!name)
        return 0;
    pos->poi_lon = to_float(read_decimal(lon));
    pos->poi_lat = to_float(read_decimal(lat));
    snprintf(pos->poi_name, sizeof pos->poi_name, "%s", name);
    return 1;
}

// Talkers whose RMC, GGA and GSV we read: GPS, combined GNSS, GLONASS,
// Galileo, BeiDou (both spellings).
bool known_talker(const char *line) {
    if (line[0] != '$' || !line[1] || !line[2])
        return false;
    char a = line[1], b = line[2];
    switch (a) {
    case 'G': return b == 'P' || b == 'N' || b == 'L' || b == 'A' || b == 'B';
    case 'B': return b == 'D';
    default: return false;
    }
}

} // namespace

time_t gps_hosttime() { return host_clock ? host_clock() : time(nullptr); }

void gps_set_clock(time_t (*clock)()) { host_clock = clock; }

void gps_reset() {
    gps_device_reset();
    gps_track_reset();
    memset(&gpsposition, 0, sizeof gpsposition);
    memset(gpsdata, 0, sizeof gpsdata);
    gpsdatalen = 0;
    gpsstatus = 0;
    gpsstarttime = 0;
    gpsdevtime = 0;
    gpslasttype = GPS_DEVICE_NONE;
    host_clock = nullptr;
}

int gps_getdatatime(const char *s) {
    for (int i = 0; i < 6; i++)
        if (!isdig(s[i]))
            return -1;
    int h = (s[0] - '0') * 10 + (s[1] - '0');
    int m = (s[2] - '0') * 10 + (s[3] - '0');
    int sec = (s[4] - '0') * 10 + (s[5] - '0');
    return h * 3600 + m * 60 + sec;
}

float gps_getlat(const char *s) { return read_coord(s, 2); }

float gps_getlon(const char *s) { return read_coord(s, 3); }

int gps_convert_line(char *line, gps_position *pos) {
    pos->poi_name[0] = 0;
    if (char *star = strchr(line, '*'))
        *star = 0;
    if (known_talker(line)) {
        const char *s = line + 3;
        if (memcmp(s, "RMC", 3) == 0)
            return parse_rmc(line, pos);
        if (memcmp(s, "GGA", 3) == 0)
            return parse_gga(line, pos);
        // The satellite table is indexed by GPS satellite number: the other
        // systems' numbers (GLONASS 65..96, Galileo and BeiDou from 1) would
        // overwrite or fail it, so their GSV is accepted and not read.
        if (memcmp(s, "GSV", 3) == 0)
            return line[1] == 'G' && line[2] == 'P' ? parse_gsv(line, pos) : 1;
        return 1;
    }
    if (strncmp(line, "$POI,", 5) == 0)
        return parse_poi(line, pos);
    return 1;
}

int gps_isrunning() { return gpsstatus; }

gps_position *gps_getposition() { return &gpsposition; }

gps_position *gps_loop() {
    gps_position *pos = &gpsposition;
    bool handled = false;
    pos->valid = 0;
    time_t start = gps_hosttime();
    for (int round = 0; round < GPS_LOOP_ROUNDS; round++) {
        if (gps_hosttime() - start > GPS_LOOP_SLOW)
            d_printf("time??????");
        if (gpsstatus < 1)
            return handled ? pos : nullptr;

        int n = gps_device_read(gpslasttype, gpsdata + gpsdatalen, GPS_INBUFSIZE - gpsdatalen);
        if (n < 0) {
            gps_stop();
            gpsstatus = -1;
            break;
        }
        if (gpsdatalen + n > GPS_INBUFSIZE) {
            d_printf("%s:%d gps_loop: ERROR datapos(%d) > GPS_INBUFSIZE(%d)", "gps", __LINE__, gpsdatalen + n,
                     GPS_INBUFSIZE);
            gps_stop();
            break;
        }
        gpsdatalen += n;

        char line[GPS_LINEBUFSIZE];
        int i = 0;
        while (i < gpsdatalen && i < GPS_LINEBUFSIZE - 1) {
            char c = gpsdata[i];
            if (c == '\n' || c == '\r' || c == 0)
                break;
            line[i++] = c;
        }
        if (i >= gpsdatalen || i >= GPS_LINEBUFSIZE - 1) {
            // No complete line held. A full buffer without a line end (noise
            // at a wrong baud rate, an endless line) could never be taken
            // and would block every further read: drop it.
            if (gpsdatalen >= GPS_INBUFSIZE) {
                d_printf("%s:%d gps_loop: no line end in %d bytes, dropped", "gps", __LINE__, gpsdatalen);
                gpsdatalen = 0;
            }
            break;
        }
        gpsdatalen -= i + 1;
        if (gpsdatalen > 0)
            memmove(gpsdata, gpsdata + i + 1, static_cast<size_t>(gpsdatalen));
        else
            gpsdatalen = 0;
        line[i] = 0;

        if (i > 0) {
            if (gpslasttype != GPS_DEVICE_FILE && (gpsflags & 1))
                gps_save_log(gps_logfile, line);
            if (gps_convert_line(line, pos) == 0)
                pos->valid = 0;
            else if (pos->quality == 1)
                pos->valid = 1;
            handled = true;
        }
        if (pos->valid || gpsstatus <= 0 || gpsdatalen == 0)
            break;
    }
    if (pos->valid)
        gpsroute_addpos(gpsroute, pos->lon, pos->lat, pos->speed, pos->time);
    return handled ? pos : nullptr;
}
