// Fuzzes the configuration and favourites readers: the input becomes both
// config.txt and favorites.txt of a scratch configuration directory.
#include "app/app_config.h"
#include "core/config.h"
#include "core/tracked_alloc.h"
#include "draw/draw_view.h"
#include "gps/gps_device.h"
#include "search/favorites.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string dir;

void write_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_config_XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    dir = tmpl;
    config_set_override(dir.c_str(), dir.c_str(), dir.c_str());
    config_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_file(dir + "/config.txt", data, size);
    write_file(dir + "/favorites.txt", data, size);
    draw_view_reset();
    gps_device_reset();
    config_load();
    config_set_override(dir.c_str(), dir.c_str(), dir.c_str());
    // Whatever was read, the settings stay within their limits.
    if (!(view_scale >= DRAW_SCALE_MIN && view_scale <= DRAW_SCALE_MAX))
        abort();
    for (int i = 0; i < favorites_cnt; i++)
        if (favorites[i].name[FAV_NAMELEN - 1] != 0)
            abort();
    fav_reset();
    return 0;
}
