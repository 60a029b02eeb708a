// Fuzzes the driver's search over its three files. The input: one byte n,
// n bytes of query, then the rest cut in three: search.mapidx,
// search.mapaddr and a keys body. The index is rebuilt (which writes the
// keys), the query runs; then the keys file's body is replaced by the third
// part under a header that vouches for it, and the query runs again.
#include "app/app_config.h"
#include "core/config.h"
#include "core/tracked_alloc.h"
#include "search/search.h"
#include "search/search_find.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string dir;

void put(const std::string &name, const uint8_t *p, size_t n) {
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f)
        abort();
    fwrite(p, 1, n, f);
    fclose(f);
}

long long size_of(const std::string &name) {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0 ? st.st_size : 0;
}

void query(const std::string &q) {
    search_hit h[8];
    const char *why = nullptr;
    map_pos near{7.4f, 43.7f};
    int n = search_find(q.c_str(), &near, h, 8, &why);
    if (n < 0 || n > 8 || (n == 0 && !why))
        abort();
    for (int i = 0; i < n; i++)
        if (!memchr(h[i].e.name, 0, sizeof h[i].e.name) || !memchr(h[i].note, 0, sizeof h[i].note))
            abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_search_find_XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    dir = tmpl;
    config_set_override(dir.c_str(), dir.c_str(), dir.c_str());
    config_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    map_search_reset();
    if (size < 1)
        return 0;
    size_t qn = data[0] % 64;
    if (qn > size - 1)
        qn = size - 1;
    std::string q(reinterpret_cast<const char *>(data + 1), qn);
    const uint8_t *rest = data + 1 + qn;
    size_t rn = size - 1 - qn, a = rn / 3, b = rn / 3;
    put("search.mapidx", rest, a);
    put("search.mapaddr", rest + a, b);
    unlink((dir + "/search.mapkeys").c_str());
    query(q);
    if (map_search_sort() >= 0)
        query(q);
    map_search_init();
    // A keys file of any bytes under a header that fits the files.
    std::string body(reinterpret_cast<const char *>(rest + a + b), rn - a - b);
    char head[64];
    snprintf(head, sizeof head, "\ttvk1 %012lld %012lld %012lld\n", size_of("search.mapidx"), size_of("search.mapaddr"),
             static_cast<long long>(45 + body.size()));
    std::string keys = head + body;
    put("search.mapkeys", reinterpret_cast<const uint8_t *>(keys.data()), keys.size());
    query(q);
    map_search_reset();
    ml_stats st;
    ml_get_stats(&st);
    if (st.blocks != 0)
        abort();
    return 0;
}
