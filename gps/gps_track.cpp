// The NMEA log, the recorded track, its GPX export and the loading of a log.
#include "gps/gps_track.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "core/utf8.h"
#include "gps/gps.h"
#include "gps/gps_device.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

gps_track *gpsroute = nullptr;
char gps_gpx_homepage[GPS_GPX_HOMEPAGELEN] = GPS_GPX_HOMEPAGE_DEFAULT;

namespace {

// An array of newmax entries fits in one block of the allocator.
template <typename T> bool fits(int newmax) {
    return sizeof(T) * static_cast<size_t>(newmax) <= MEMORYLEAK_BLOCKMAX;
}

// Writes s with the five XML special characters as entities. The file is
// UTF-8: a byte that starts no valid sequence becomes U+FFFD.
void put_escaped(FILE *f, const char *s) {
    const auto *end = reinterpret_cast<const unsigned char *>(s + strlen(s));
    for (; *s; s++) {
        if (static_cast<unsigned char>(*s) >= 0x80) {
            uint32_t cp = 0;
            int n = utf8_valid(reinterpret_cast<const unsigned char *>(s), end, &cp);
            // U+FFFE and U+FFFF are not characters of XML either.
            if (n == 0 || cp == 0xfffe || cp == 0xffff) {
                fputs("\xef\xbf\xbd", f);
            } else {
                fwrite(s, 1, static_cast<size_t>(n), f);
                s += n - 1;
            }
            continue;
        }
        switch (*s) {
        case '<':
            fputs("&lt;", f);
            break;
        case '>':
            fputs("&gt;", f);
            break;
        case '&':
            fputs("&amp;", f);
            break;
        case '"':
            fputs("&quot;", f);
            break;
        case '\'':
            fputs("&apos;", f);
            break;
        default:
            // Control characters other than tab and line ends are not allowed in XML 1.0.
            if (static_cast<unsigned char>(*s) >= 0x20 || *s == '\t' || *s == '\n' || *s == '\r')
                fputc(*s, f);
        }
    }
}

} // namespace

void gps_track_reset() {
    if (gpsroute)
        gpsroute_free(gpsroute);
    gpsroute = nullptr;
    snprintf(gps_gpx_homepage, sizeof gps_gpx_homepage, "%s", GPS_GPX_HOMEPAGE_DEFAULT);
}

gps_track *gpsroute_new() {
    gps_track *t = static_cast<gps_track *>(ml_malloc(sizeof(gps_track)));
    if (!t)
        return nullptr;
    ml_addinfo(t, "gpstrack");
    memset(t, 0, sizeof *t);
    t->pos_step = 1;
    return t;
}

void gpsroute_clear(gps_track *track) {
    if (!track)
        return;
    track->pos_cnt = 0;
    track->poi_cnt = 0;
    track->pos_step = 1;
    track->pos_offered = 0;
    track->seg_cnt = 0;
}

void gpsroute_free(gps_track *track) {
    if (!track)
        return;
    if (track->pos)
        ml_free(track->pos);
    if (track->poi)
        ml_free(track->poi);
    if (gpsroute == track)
        gpsroute = nullptr;
    ml_free(track);
}

int gpsroute_addpos(gps_track *track, float lon, float lat, float speed, int32_t time) {
    if (!track)
        return 0;
    if (track->pos_step < 1)
        track->pos_step = 1;
    // Point i holds fix i * pos_step; a fix between them is not recorded.
    int fix = track->pos_offered++;
    if (fix % track->pos_step != 0)
        return 0;
    if (track->pos_cnt + 1 >= track->pos_max && !fits<gps_trackpos>(track->pos_max + GPS_TRACK_STEP)) {
        // Keep the even points: fixes 0, 2s, 4s, ... of the new step 2s.
        int kept = 0;
        for (int i = 0; i < track->pos_cnt; i += 2)
            track->pos[kept++] = track->pos[i];
        track->pos_cnt = kept;
        track->pos_step *= 2;
        // A segment that began at point j now begins at the first even point from j.
        int segs = 0;
        for (int k = 0; k < track->seg_cnt; k++) {
            int start = (track->seg_start[k] + 1) / 2;
            if (start > 0 && start < kept && (segs == 0 || track->seg_start[segs - 1] < start))
                track->seg_start[segs++] = start;
        }
        track->seg_cnt = segs;
        d_printf("%s:%d track thinned to every %d. fix (%d points)", "gps", __LINE__, track->pos_step, kept);
        if (fix % track->pos_step != 0)
            return 0;
    }
    // Both arrays grow when count + 1 reaches the capacity.
    if (!ml_grow(&track->pos, &track->pos_max, track->pos_cnt + 2, GPS_TRACK_STEP, "gpsroute"))
        return 0;
    track->pos[track->pos_cnt++] = gps_trackpos{time, lon, lat, speed};
    return 1;
}

void gpsroute_amendpos(gps_track *track, float lon, float lat, float speed, int32_t time) {
    if (!track || track->pos_cnt <= 0)
        return;
    track->pos[track->pos_cnt - 1] = gps_trackpos{time, lon, lat, speed};
}

void gpsroute_newsegment(gps_track *track) {
    if (!track || track->pos_cnt == 0 || track->seg_cnt >= GPS_TRACK_SEGS_MAX)
        return;
    if (track->seg_cnt > 0 && track->seg_start[track->seg_cnt - 1] >= track->pos_cnt)
        return;
    track->seg_start[track->seg_cnt++] = track->pos_cnt;
}

void gpsroute_addpoi(gps_track *track, float lon, float lat, const char *name) {
    if (!track || !ml_grow(&track->poi, &track->poi_max, track->poi_cnt + 2, GPS_TRACK_STEP, "gpspoirt"))
        return;
    gps_trackpoi *p = &track->poi[track->poi_cnt++];
    p->lon = lon;
    p->lat = lat;
    snprintf(p->name, sizeof p->name, "%s", name ? name : "");
}

// GPX 1.1: one track of one segment or more. The times are the fixes' times in UTC.
//   <?xml version="1.0" encoding="UTF-8" standalone="no" ?>
//     <gpx xmlns="http://www.topografix.com/GPX/1/1" creator="..." version="1.1">
//       <wpt lat="48.100000" lon="11.500000">
//          <name>Home</name>
//       </wpt>
//       <trk><name>noname</name>
//       <trkseg>
//         <trkpt lat="..." lon="..."><time>2009-04-18T12:30:55Z</time></trkpt>
//       </trkseg>
//       </trk>
//     </gpx>
int gpsroute_exportgpx(gps_track *track, const char *filename) {
    if (!track || !filename)
        return -1;
    // Written beside its name and renamed over it: a full disk leaves the old
    // file (or none), never a track cut off in the middle of an element.
    char tmp[GPS_GPX_PATHLEN];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", filename) >= static_cast<int>(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    FILE *f = config_open_replace(filename, tmp, sizeof tmp);
    if (!f)
        return -1;
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n", f);
    fputs("  <gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"", f);
    put_escaped(f, GPS_GPX_PROGRAM " - ");
    put_escaped(f, gps_gpx_homepage);
    fputs("\" version=\"1.1\">\n", f);
    for (int i = 0; i < track->poi_cnt; i++) {
        const gps_trackpoi *p = &track->poi[i];
        // A coordinate that is not finite is no position ("nan" is no GPX number).
        if (!std::isfinite(p->lat) || !std::isfinite(p->lon))
            continue;
        fprintf(f, "    <wpt lat=\"%f\" lon=\"%f\">\n", p->lat, p->lon);
        fputs("       <name>", f);
        put_escaped(f, p->name);
        fputs("</name>\n    </wpt>\n", f);
    }
    fputs("    <trk><name>noname</name>\n", f);
    fputs("    <trkseg>\n", f);
    const gps_trackpos *last = nullptr;
    int seg = 0;
    for (int i = 0; i < track->pos_cnt; i++) {
        const gps_trackpos *p = &track->pos[i];
        if (seg < track->seg_cnt && i == track->seg_start[seg]) {
            fputs("    </trkseg>\n    <trkseg>\n", f);
            seg++;
            last = nullptr;
        }
        if (!std::isfinite(p->lat) || !std::isfinite(p->lon))
            continue;
        if (last && p->lon == last->lon && p->lat == last->lat)
            continue;
        last = p;
        time_t t = p->time;
        struct tm tm;
        char ts[64];
        if (!gmtime_r(&t, &tm) || strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
            ts[0] = 0;
        fprintf(f, "      <trkpt lat=\"%f\" lon=\"%f\"><time>%s</time></trkpt>\n", p->lat, p->lon, ts);
    }
    fputs("    </trkseg>\n", f);
    fputs("    </trk>\n", f);
    fputs("  </gpx>\n", f);
    if (config_commit_file(f, tmp, filename) != 0) {
        d_printf("%s:%d gpsroute_exportgpx: writing %s failed: %s", "gps", __LINE__, filename, strerror(errno));
        return -1;
    }
    return 0;
}

void gps_save_log(const char *filename, const char *line) {
    if (!filename) {
        if (gpsstatus != 1 || !gps_logfile[0])
            return;
        filename = gps_logfile;
    }
    int fd = open(filename, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t n = strlen(line);
    char buf[GPS_LINEBUFSIZE + 2];
    // One write per line, so that the file never holds half a record.
    if (n <= sizeof buf - 2) {
        memcpy(buf, line, n);
        buf[n] = 0x0a;
        buf[n + 1] = 0x0d;
        if (write(fd, buf, n + 2) < 0)
            d_printf("%s:%d gps_save_log: write failed", "gps", __LINE__);
    } else if (write(fd, line, n) < 0 || write(fd, "\n\r", 2) < 0) {
        d_printf("%s:%d gps_save_log: write failed", "gps", __LINE__);
    }
    close(fd);
}

int gps_load_log(const char *filename, map_pos *center) {
    gps_stop();
    char kept[GPS_DEVICELEN];
    snprintf(kept, sizeof kept, "%s", gpsdevice);
    // The whole file at once: the loader does not serve the window meanwhile.
    snprintf(gpsdevice, sizeof gpsdevice, "file:sim,%s", filename ? filename : "");
    gps_start();
    int seen = 0; // valid records, for the bounding box
    float west = 0, east = 0, south = 0, north = 0;
    while (gpsstatus == 1) {
        bool ended = gps_file_get_state() == GPS_FILE_END;
        gps_position *p = gps_loop();
        if (p && p->valid) {
            if (seen == 0) {
                west = east = p->lon;
                south = north = p->lat;
            } else {
                if (p->lon < west)
                    west = p->lon;
                if (p->lon > east)
                    east = p->lon;
                if (p->lat < south)
                    south = p->lat;
                if (p->lat > north)
                    north = p->lat;
            }
            seen++;
        }
        // After the end, the lines still held are taken until none is left.
        if (ended && !p)
            break;
    }
    bool opened = gpsstatus != -1;
    int epochs = gpsepochs;
    gps_stop();
    snprintf(gpsdevice, sizeof gpsdevice, "%s", kept);
    if (!opened)
        return -1;
    if (seen > 0 && center) {
        center->lon = static_cast<float>(west + (static_cast<double>(east) - west) / 2);
        center->lat = static_cast<float>(south + (static_cast<double>(north) - south) / 2);
    }
    return epochs;
}
