// Tile download. No map server is configured in this build, so a request is
// only traced and reported.
#include "map/map_webload.h"

#include "core/system.h"

int map_webload(const char *fname, const char *path, const char *prefix) {
    d_printf("map_webload started");
    d_printf("map_webload: no map server set; could not load file '%s' (%s%s)", fname ? fname : "",
             prefix ? prefix : "", path ? path : "");
    return 0;
}
