// The cell record reader on arbitrary bytes. A record it accepts must write
// back and read again to the same counts.
#include "core/tracked_alloc.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20)
        return 0;
    // A copy of exactly size bytes, so that any read past the end is caught.
    std::vector<uint8_t> rec(data, data + size);
    map_ls_error err{};
    map_hash *mh = map_ls_data2hash_err(rec.data(), static_cast<int>(rec.size()), &err);
    if (!mh) {
        if (err.why[0] == 0 || err.offset < 0 || err.offset > static_cast<int64_t>(size))
            abort();
        return 0;
    }
    if (mh->free > map_hash_data(mh) + mh->datasize)
        abort();
    map_ls_stray_way(mh);
    int len = 0;
    uint8_t *out = map_ls_hash2data(mh, &len);
    std::vector<uint8_t> again(out, out + len);
    map_hash *back = map_ls_data2hash(again.data(), len);
    if (!back || back->wayscnt != mh->wayscnt || back->areascnt != mh->areascnt || back->placescnt != mh->placescnt ||
        back->poiscnt != mh->poiscnt)
        abort();
    ml_free(back);
    ml_free(mh);
    return 0;
}
