// Fuzzes the name index readers: the input becomes search.mapidx of a
// scratch data directory; lookups run on it as it is, then it is rebuilt and
// looked up again. The first input byte chooses the prefix length.
#include "app/app_config.h"
#include "core/config.h"
#include "core/tracked_alloc.h"
#include "search/search.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string dir;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_search_XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    dir = tmpl;
    config_set_override(dir.c_str(), dir.c_str(), dir.c_str());
    config_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    map_search_reset();
    char path[MAP_SEARCH_PATHLEN];
    map_search_get_filename(path, sizeof path);
    FILE *f = fopen(path, "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    std::string prefix;
    if (size > 1) {
        size_t n = 1 + data[0] % 6;
        for (size_t i = 1; i <= n && i < size; i++)
            prefix += data[i] ? static_cast<char>(data[i]) : 'a';
    }
    map_searchentry res[4];
    int n = map_search(prefix.c_str(), res, 4);
    if (n < 0 || n > 4)
        abort();
    map_searchentry e;
    int len = 0;
    for (int64_t pos : {int64_t(0), static_cast<int64_t>(size / 2), static_cast<int64_t>(size) - 1})
        if (maps_readpos(pos, &e, &len) >= 0 && len <= 0)
            abort();
    map_search_init();
    if (map_search_sort() >= 0) {
        n = map_search(prefix.c_str(), res, 4);
        if (n < 0 || n > 4)
            abort();
    }
    map_search_reset();
    ml_stats st;
    ml_get_stats(&st);
    if (st.blocks != 0)
        abort(); // the rebuild gives back everything it took
    return 0;
}
