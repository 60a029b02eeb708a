// NMEA parsing into the shared position record, and the polling step.
//
// Sections: number and field readers; the sentence parsers (RMC, GGA, GSV,
// GSA, VTG, POI), the checksum and gps_convert_line; gps_loop with the valid
// fix rule and the track's fix epochs.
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
int gpsbadsums = 0;
int gpsepochs = 0;

namespace {

time_t (*host_clock)() = nullptr;

// --- number and field readers ------------------------------------------------
// A field runs from its first character to the next ',' or the end of the
// line. The readers below stop at the first character that does not belong
// to the number, so they never run past the field they are given.

bool isdig(char c) {
    return c >= '0' && c <= '9';
}

// The start of the field after the one p is in, or nullptr when no ',' follows.
// Fields are a few bytes long: a plain walk is as quick as any.
[[gnu::always_inline]] inline char *next_field(char *p) {
    while (*p && *p != ',')
        p++;
    return *p == ',' ? p + 1 : nullptr;
}

// The exclusive or of the bytes s .. end, eight at a time, the lanes folded at the end.
unsigned xor_bytes(const char *s, const char *end) {
    uint64_t x8 = 0;
    for (; end - s >= 8; s += 8) {
        uint64_t w;
        memcpy(&w, s, 8);
        x8 ^= w;
    }
    x8 ^= x8 >> 32;
    x8 ^= x8 >> 16;
    x8 ^= x8 >> 8;
    unsigned x = static_cast<unsigned>(x8 & 0xff);
    for (; s < end; s++)
        x ^= static_cast<unsigned char>(*s);
    return x;
}

// Integer value as atoi reads it (optional sign, digits), clamped to the int range.
int read_int_any(const char *p) {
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

// The same; the fields of a receiver are a few plain digits, read here
// directly, and everything else (sign, blanks, nine digits and more) by
// read_int_any.
[[gnu::always_inline]] inline int read_int(const char *p) {
    unsigned d = static_cast<unsigned char>(*p) - '0';
    if (d >= 10)
        return *p == ',' || *p == 0 ? 0 : read_int_any(p);
    int v = static_cast<int>(d);
    for (int n = 1; n < 9; n++) {
        d = static_cast<unsigned char>(p[n]) - '0';
        if (d >= 10)
            return v;
        v = v * 10 + static_cast<int>(d);
    }
    return read_int_any(p);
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

// A field that is empty or a plain unsigned decimal (digits with at most one
// '.'): what a coordinate, a speed or a course must be. Anything else ("nan",
// "inf", a sign, noise) makes the sentence malformed rather than read as 0.
bool plain_number(const char *f) {
    bool dot = false, digit = false;
    for (; *f && *f != ','; f++) {
        if (isdig(*f))
            digit = true;
        else if (*f == '.' && !dot)
            dot = true;
        else
            return false;
    }
    return digit || !dot;
}

// A coordinate field with its hemisphere field: false when either is not
// what a receiver sends, or the value lies beyond the pole or the date line
// (9999.9999,N). An empty coordinate is 0 and only allowed where the caller
// says so (no fix).
bool read_position(const char *f, int degdigits, float limit, char neg, char pos_hemi, char h, float *out) {
    if (!plain_number(f))
        return false;
    float v = read_coord(f, degdigits);
    if (!(v <= limit))
        return false;
    if (h == neg)
        v = -v;
    else if (h != pos_hemi)
        return false;
    *out = v;
    return true;
}

// Milliseconds of the day of a hhmmss[.sss] field, -1 when there is no time:
// the key of a fix epoch, shared by the RMC and GGA of one fix.
int read_epoch(const char *f) {
    int t = gps_getdatatime(f);
    if (t < 0)
        return -1;
    int ms = 0;
    if (f[6] == '.') {
        int scale = 100;
        for (const char *p = f + 7; isdig(*p) && scale > 0; p++, scale /= 10)
            ms += (*p - '0') * scale;
    }
    return t * 1000 + ms;
}

// What the receiver said before, in this run: the day of its last date and
// the time of day it came with (-1 none), the epoch of the last timed RMC or
// GGA (-1 none).
int date_day = -1;
int date_tod = -1;
int line_epoch = -1;
// The first date of this run has just been read: the points before it are
// dated from the start time and are dated again (see redate_track).
bool date_learned = false;

// The last fix epoch that went into the track, and whether its point was kept.
int track_epoch = -1;
bool track_kept = false;

// Sets pos->time from a hhmmss field and, for RMC, its ddmmyy date field.
// With a date, now or from an earlier RMC of this run, the time is the UTC
// second of the fix; a time of day far below (above) the dated one has
// passed (come back over) midnight. Without any date, as before: the GPS
// time elapsed since the first timed line, added to the host time of the
// start, a day rolled over since that first line adding 86400 s. A field
// without a time (void fixes of some receivers send none) leaves the start
// time.
void set_time(gps_position *pos, const char *field, const char *datefield) {
    pos->time = static_cast<int32_t>(gpsstarttime);
    line_epoch = read_epoch(field);
    int t = line_epoch < 0 ? -1 : line_epoch / 1000;
    if (t < 0)
        return;
    if (gpsdevtime == -1)
        gpsdevtime = t;
    int day = datefield ? gps_getdate(datefield) : -1;
    if (day >= 0) {
        date_learned |= date_day < 0;
        date_day = day;
        date_tod = t;
    } else if (date_day >= 0) {
        day = date_day;
        if (t < date_tod - 43200) {
            day++;
            date_day = day;
            date_tod = t;
        } else if (t > date_tod + 43200) {
            day--;
        } else if (t > date_tod) {
            // The day goes on: a long run of lines without a date keeps it.
            date_tod = t;
        }
    }
    if (day >= 0) {
        // Past 2038 the 32-bit field wraps; the conversion is well defined.
        pos->time = static_cast<int32_t>(static_cast<int64_t>(day) * 86400 + t);
        return;
    }
    if (t < gpsdevtime)
        t += 86400;
    pos->time = static_cast<int32_t>(gpsstarttime + t - gpsdevtime);
}

// The fixes before the first date of a run (a GGA ahead of the first RMC)
// were dated from the start time: their time of day is recovered from it
// and put on the date that has now been read.
void redate_track(gps_track *track) {
    if (!track)
        return;
    for (int i = 0; i < track->pos_cnt; i++) {
        int64_t tod = (static_cast<int64_t>(track->pos[i].time) - gpsstarttime + gpsdevtime) % 86400;
        if (tod < 0)
            tod += 86400;
        int64_t day = date_day;
        if (tod > date_tod + 43200)
            day--;
        else if (tod < date_tod - 43200)
            day++;
        track->pos[i].time = static_cast<int32_t>(day * 86400 + tod);
    }
}

// --- sentence parsers --------------------------------------------------------
// Each gets the line from its '$' (cut at '*') and returns 1 accepted, 0
// malformed. A field that is missing (no ',' before it) ends the parse.

// $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W
//        time   st lat      ns lon       ew kn    course date  magvar
// Only status A is a fix; the position is stored only once the whole line
// up to the course is good, so a line cut short never leaves half a
// position (latitude 0 of a void fix with the longitude of the last one).
int parse_rmc(char *line, gps_position *pos) {
    pos->time = static_cast<int32_t>(gpsstarttime);
    line_epoch = -1;
    char *tf = next_field(line);
    if (!tf)
        return 0;
    char *f = next_field(tf);
    if (!f)
        return 0;
    bool fix = *f == 'A';
    if (!fix)
        pos->valid = 0;
    char *latf = next_field(f);
    char *nsf = latf ? next_field(latf) : nullptr;
    char *lonf = nsf ? next_field(nsf) : nullptr;
    char *ewf = lonf ? next_field(lonf) : nullptr;
    char *kn = ewf ? next_field(ewf) : nullptr;
    char *crs = kn ? next_field(kn) : nullptr;
    char *date = crs ? next_field(crs) : nullptr;
    set_time(pos, tf, date);
    float lat, lon;
    if (!crs || !read_position(latf, 2, 90.0f, 'S', 'N', *nsf, &lat) ||
        !read_position(lonf, 3, 180.0f, 'W', 'E', *ewf, &lon) || !plain_number(kn) || !plain_number(crs))
        return 0;
    // A fix needs the position itself, not the empty fields of a void line.
    if (fix && (*latf == ',' || *lonf == ','))
        return 0;
    pos->lat = lat;
    pos->lon = lon;
    pos->speed = to_float(read_decimal(kn) * GPS_KNOTS_KMH);
    // Standing still, the receivers' course is noise: keep the last one.
    if (pos->speed > 1.5f)
        pos->course = to_float(read_decimal(crs));
    if (fix)
        pos->valid = 1;
    return 1;
}

// $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,
//        time   lat      ns lon       ew q sats hdop height
// Qualities 1..GPS_QUALITY_FIX_MAX with a position are a fix. Without a fix
// the hemisphere fields may be empty (the position is then 0, 0).
int parse_gga(char *line, gps_position *pos) {
    pos->time = static_cast<int32_t>(gpsstarttime);
    line_epoch = -1;
    char *f = next_field(line);
    if (!f)
        return 0;
    set_time(pos, f, nullptr);
    char *latf = next_field(f);
    char *nsf = latf ? next_field(latf) : nullptr;
    char *lonf = nsf ? next_field(nsf) : nullptr;
    char *ewf = lonf ? next_field(lonf) : nullptr;
    if (!(f = ewf ? next_field(ewf) : nullptr))
        return 0;
    int q = read_int(f) & 0xff;
    pos->quality = static_cast<uint8_t>(q);
    bool fix = q >= 1 && q <= GPS_QUALITY_FIX_MAX && *latf != ',' && *lonf != ',';
    if (!fix)
        pos->valid = 0;
    if (!(f = next_field(f)))
        return 0;
    pos->sats = static_cast<uint8_t>(read_int(f));
    if (!(f = next_field(f)))
        return 0;
    pos->hdop = to_float(read_decimal(f));
    if (!(f = next_field(f)))
        return 0;
    pos->height = to_float(read_decimal(f));
    float lat = 0, lon = 0;
    bool empty = *latf == ',' && *lonf == ',' && *nsf == ',' && *ewf == ',';
    if (!empty && (!read_position(latf, 2, 90.0f, 'S', 'N', *nsf, &lat) ||
                   !read_position(lonf, 3, 180.0f, 'W', 'E', *ewf, &lon))) {
        pos->valid = 0;
        return 0;
    }
    pos->lat = lat;
    pos->lon = lon;
    if (fix)
        pos->valid = 1;
    return 1;
}

// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00
//        cnt nr inview {satnr,elevation,azimuth,snr} x 1..4 [,signal id]
// The table holds GPS satellites by number (entry k = number k + 1), so it
// is filled from the GP (and combined GN) talker only; message 1 of such a
// cycle clears it. Numbers outside the table (SBAS 33..64, GLONASS 65..96,
// the other systems' own numbering under their talkers) are skipped: they
// neither fail the line nor lose the satellites after them.
int parse_gsv(char *line, gps_position *pos, bool gps_table) {
    char *f = next_field(line);
    if (!f || !(f = next_field(f)))
        return 0;
    if (gps_table && read_int(f) == 1)
        memset(pos->sat, 0, sizeof pos->sat);
    if (!(f = next_field(f)))
        return 0;
    if (!gps_table)
        return 1;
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
        if (gps_table && nr >= 1 && nr <= GPS_SAT_CNT) {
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

// $GPGSA,A,1,28,04,02,,,,,,,,,,9.98,9.93,1.00    mode 1: no fix
int parse_gsa(char *line, gps_position *pos) {
    char *f = next_field(line);
    if (f && (f = next_field(f)) && *f == '1')
        pos->valid = 0;
    return 1;
}

// $GPVTG,323.14,T,,M,1.049,N,1.943,K,A    mode (NMEA 2.3 on) N: not valid
int parse_vtg(char *line, gps_position *pos) {
    char *f = line;
    for (int i = 0; i < 9 && f; i++)
        f = next_field(f);
    if (f && *f == 'N')
        pos->valid = 0;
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

int hexdigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "*hh": two hex digits (either case) that equal sum.
bool checksum_ok(const char *star, unsigned sum) {
    int hi = hexdigit(star[1]);
    int lo = hi < 0 ? -1 : hexdigit(star[2]);
    return lo >= 0 && static_cast<unsigned>(hi * 16 + lo) == sum;
}

bool upper(char c) {
    return c >= 'A' && c <= 'Z';
}

// The sentence name after a two-letter talker: "$ttRMC". A talker is two
// capital letters, not 'P' first (that begins a maker's own sentence, such
// as $PGRMC). Each byte is compared in turn, so a line shorter than the name
// is never read past its end.
bool is_sentence(const char *s, const char *name) {
    return s[3] == name[0] && s[4] == name[1] && s[5] == name[2];
}

} // namespace

time_t gps_hosttime() {
    return host_clock ? host_clock() : time(nullptr);
}

void gps_set_clock(time_t (*clock)()) {
    host_clock = clock;
}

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
    gps_parse_restart();
}

void gps_parse_restart() {
    gpsposition.valid = 0;
    gpsposition.quality = 0;
    gpsbadsums = 0;
    gpsepochs = 0;
    date_day = -1;
    date_tod = -1;
    line_epoch = -1;
    date_learned = false;
    track_epoch = -1;
    track_kept = false;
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

// Civil date to days since 1970-01-01 (the proleptic Gregorian calendar).
int gps_getdate(const char *s) {
    for (int i = 0; i < 6; i++)
        if (!isdig(s[i]))
            return -1;
    int d = (s[0] - '0') * 10 + (s[1] - '0');
    int m = (s[2] - '0') * 10 + (s[3] - '0');
    int y = (s[4] - '0') * 10 + (s[5] - '0');
    y += y >= 80 ? 1900 : 2000;
    static constexpr int MDAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || d > MDAYS[m - 1])
        return -1;
    // Days before the month in a year that starts in March, so the leap day comes last.
    y -= m <= 2;
    int era = y / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

float gps_getlat(const char *s) {
    return read_coord(s, 2);
}

float gps_getlon(const char *s) {
    return read_coord(s, 3);
}

int gps_convert_line(char *line, gps_position *pos) {
    pos->poi_name[0] = 0;
    // Bytes before the sentence (a blank, the tail of a broken line) are not part of it.
    char *s = line[0] == '$' ? line : strchr(line, '$');
    if (!s)
        return 1;
    // The checksum covers everything between '$' and '*'.
    char *star = strchrnul(s, '*');
    if (*star) {
        if (!checksum_ok(star, xor_bytes(s + 1, star))) {
            gpsbadsums++;
            d_printf("%s:%d checksum wrong: '%s'", "gps", __LINE__, s);
            return 0;
        }
        *star = 0;
    }
    if (upper(s[1]) && s[1] != 'P' && upper(s[2])) {
        if (is_sentence(s, "RMC"))
            return parse_rmc(s, pos);
        if (is_sentence(s, "GGA"))
            return parse_gga(s, pos);
        if (is_sentence(s, "GSV"))
            return parse_gsv(s, pos, s[1] == 'G' && (s[2] == 'P' || s[2] == 'N'));
        if (is_sentence(s, "GSA"))
            return parse_gsa(s, pos);
        if (is_sentence(s, "VTG"))
            return parse_vtg(s, pos);
        return 1;
    }
    if (strncmp(s, "$POI,", 5) == 0)
        return parse_poi(s, pos);
    return 1;
}

int gps_isrunning() {
    return gpsstatus;
}

gps_position *gps_getposition() {
    return &gpsposition;
}

gps_position *gps_loop() {
    gps_position *pos = &gpsposition;
    bool handled = false;
    if (gpsstatus == -1)
        gps_retry();
    pos->valid = 0;
    time_t start = gps_hosttime();
    for (int round = 0; round < GPS_LOOP_ROUNDS; round++) {
        if (gps_hosttime() - start > GPS_LOOP_SLOW)
            d_printf("time??????");
        if (gpsstatus < 1)
            return handled ? pos : nullptr;

        int n = gps_device_read(gpslasttype, gpsdata + gpsdatalen, GPS_INBUFSIZE - gpsdatalen);
        if (n < 0) {
            gps_lost();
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
            // No complete line held. At the end of a replay the rest is the
            // last line, which the file did not end with a line end.
            if (i == gpsdatalen && i > 0 && gpslasttype == GPS_DEVICE_FILE && gps_file_get_state() == GPS_FILE_END) {
                gpsdatalen++; // as if its terminator were held
            } else {
                // A full buffer without a line end (noise at a wrong baud
                // rate, an endless line) could never be taken and would
                // block every further read: drop it.
                if (gpsdatalen >= GPS_INBUFSIZE) {
                    d_printf("%s:%d gps_loop: no line end in %d bytes, dropped", "gps", __LINE__, gpsdatalen);
                    gpsdatalen = 0;
                }
                break;
            }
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
            if (date_learned) {
                date_learned = false;
                redate_track(gpsroute);
            }
            handled = true;
        }
        if (pos->valid || gpsstatus <= 0 || gpsdatalen == 0)
            break;
    }
    if (pos->valid) {
        // One point per fix epoch: the RMC and GGA of one fix share their
        // time, and the later of them amends the point the first one made.
        if (line_epoch < 0 || line_epoch != track_epoch) {
            track_epoch = line_epoch;
            track_kept = gpsroute_addpos(gpsroute, pos->lon, pos->lat, pos->speed, pos->time) != 0;
            gpsepochs++;
        } else if (track_kept) {
            gpsroute_amendpos(gpsroute, pos->lon, pos->lat, pos->speed, pos->time);
        }
    }
    return handled ? pos : nullptr;
}
