// Degrees from a degrees"minutes'seconds text, on arbitrary text: the fields
// are fixed buffers filled from the text, so every length and every mix of
// separators must stay inside them. A text of digits only is its own
// degrees.
#include "map/map_coord.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    float out = 12345.0f;
    if (map_text2geo(text.c_str(), &out) != 1)
        abort();
    if (map_text2geo(text.c_str(), nullptr) != 0 || map_text2geo(nullptr, &out) != 0)
        abort();
    const char *t = text.c_str();
    size_t len = strlen(t);
    if (len > 0 && len < 9 && strspn(t, "0123456789") == len) {
        float again = 0;
        map_text2geo(t, &again);
        if (again != static_cast<float>(atoi(t)))
            abort();
    }
    return 0;
}
