// Fuzzes the reply scan and body writer of the tile download with arbitrary
// reply bytes in arbitrary chunks: each chunk is preceded by one input byte
// that gives its length (0 to 255, at most the rest of the input). Whatever
// arrives, the body in the file is exactly the bytes counted, never more
// than announced, and a reply that was refused or failed says why.
#include "map/map_webload.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
int body_fd = -1;
map_webreply reply;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    body_fd = memfd_create("fuzz_body", MFD_CLOEXEC);
    if (body_fd < 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (ftruncate(body_fd, 0) != 0 || lseek(body_fd, 0, SEEK_SET) != 0)
        abort();
    map_webreply_init(&reply, body_fd);
    size_t i = 0;
    int state = MAP_WEBR_HEADER;
    while (i < size && state != MAP_WEBR_FAILED && state != MAP_WEBR_REFUSED) {
        size_t n = data[i++];
        if (n > size - i)
            n = size - i;
        state = map_webreply_feed(&reply, reinterpret_cast<const char *>(data + i), static_cast<int>(n));
        i += n;
    }
    int result = map_webreply_end(&reply);
    off_t len = lseek(body_fd, 0, SEEK_END);
    if (len != reply.written)
        abort();
    if (reply.announced >= 0 && reply.written > reply.announced)
        abort();
    if (reply.written > 0 && reply.http_status != 200)
        abort();
    if (result != MAP_WEB_OK && reply.why[0] == 0)
        abort();
    if (result == MAP_WEB_OK && (reply.state != MAP_WEBR_BODY || reply.http_status != 200))
        abort();
    return 0;
}
