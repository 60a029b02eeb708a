// The GPX writer on arbitrary texts and numbers: named points and track
// points built from the input, written to a file and read back. Whatever the
// names hold, the file must be XML a reader accepts: valid UTF-8, no control
// characters, markup characters only as entities inside the names, and
// attributes that are numbers.
//
// Input: records separated by a 0x00 byte; a record's first byte chooses a
// named point (even) or a track point (odd); a named point's text follows;
// a track point takes its lon, lat and time from the next 12 bytes.
#include "core/tracked_alloc.h"
#include "core/utf8.h"
#include "gps/gps_track.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
std::string path;

void cleanup() {
    unlink(path.c_str());
}

void check(const std::string &x) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(x.data()), *end = p + x.size();
    while (p < end) {
        uint32_t cp = 0;
        int n = utf8_valid(p, end, &cp);
        // U+FFFE and U+FFFF are not characters of XML either.
        if (n == 0 || cp == 0xfffe || cp == 0xffff || (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r'))
            abort();
        p += n;
    }
    // Inside every <name> element: no markup, and '&' only as an entity.
    for (size_t at = 0; (at = x.find("<name>", at)) != std::string::npos;) {
        at += 6;
        size_t close = x.find("</name>", at);
        if (close == std::string::npos)
            abort();
        for (size_t i = at; i < close; i++) {
            if (x[i] == '<' || x[i] == '>')
                abort();
            if (x[i] == '&') {
                static const char *const ents[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
                bool ok = false;
                for (const char *e : ents)
                    ok = ok || x.compare(i, strlen(e), e) == 0;
                if (!ok)
                    abort();
            }
        }
        at = close;
    }
    // Every lat and lon attribute is a finite number.
    for (const char *attr : {"lat=\"", "lon=\""}) {
        for (size_t at = 0; (at = x.find(attr, at)) != std::string::npos;) {
            at += 5;
            char *stop = nullptr;
            double v = strtod(x.c_str() + at, &stop);
            if (stop == x.c_str() + at || *stop != '"' || !std::isfinite(v))
                abort();
        }
    }
    if (x.find("</gpx>") == std::string::npos)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (path.empty()) {
        char tmpl[] = "/tmp/fuzz_gpx-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            abort();
        close(fd);
        path = tmpl;
        atexit(cleanup);
    }
    if (size > 1 << 16)
        return 0;
    gps_track *t = gpsroute_new();
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0)
            end++;
        if (end > at) {
            if (data[at] % 2 == 0) {
                std::string name(reinterpret_cast<const char *>(data + at + 1), end - at - 1);
                gpsroute_addpoi(t, 7.42f, 43.73f, name.c_str());
            } else if (end - at >= 13) {
                float lon, lat;
                int32_t time;
                memcpy(&lon, data + at + 1, 4);
                memcpy(&lat, data + at + 5, 4);
                memcpy(&time, data + at + 9, 4);
                gpsroute_addpos(t, lon, lat, 0, time);
            }
        }
        at = end + 1;
    }
    if (gpsroute_exportgpx(t, path.c_str()) != 0)
        abort();
    gpsroute_free(t);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        abort();
    std::string x;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        x.append(buf, n);
    fclose(f);
    check(x);
    return 0;
}
