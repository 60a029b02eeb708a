// Text conversion and text drawing on arbitrary bytes: map names and entries
// come from files and keyboards. Checks that every cut is terminated, that
// UTF-16 made from any bytes converts back and forth unchanged, and that the
// drawing (prefix rule, line feeds, cuts) stays inside its buffers.
#include "platform/gfx.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    int cut = data[0] % 64 + 1;
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);

    // UTF-8 to UTF-16, cut and whole.
    std::vector<uint16_t> small(static_cast<size_t>(cut) + 1, 0x7777);
    int n = char2wchar(small.data(), cut, text.data());
    if (n < 0 || n >= cut || small[static_cast<size_t>(n)] != 0 || small[static_cast<size_t>(cut)] != 0x7777)
        abort();
    std::vector<uint16_t> wide(text.size() * 2 + 2);
    int wn = char2wchar(wide.data(), static_cast<int>(wide.size()), text.data());
    for (int i = 0; i < wn; i++) {
        bool hi = wide[i] >= 0xd800 && wide[i] < 0xdc00, lo = wide[i] >= 0xdc00 && wide[i] < 0xe000;
        if (lo || (hi && !(i + 1 < wn && wide[i + 1] >= 0xdc00 && wide[i + 1] < 0xe000)))
            abort(); // never a lone surrogate
        if (hi)
            i++;
    }

    // Back to UTF-8 and once more to UTF-16: the same units.
    std::vector<char> back(static_cast<size_t>(wn) * 3 + 1);
    if (wchar2char(back.data(), static_cast<int>(back.size()), wide.data()) != wn)
        abort();
    std::vector<uint16_t> again(wide.size());
    int an = char2wchar(again.data(), static_cast<int>(again.size()), back.data());
    if (an != wn || memcmp(again.data(), wide.data(), sizeof(uint16_t) * static_cast<size_t>(wn)) != 0)
        abort();

    // Arbitrary units (lone surrogates included) to UTF-8 with a cut.
    std::vector<uint16_t> units((size - 1) / 2 + 1, 0);
    memcpy(units.data(), data + 1, (size - 1) / 2 * 2);
    for (auto &u : units)
        if (u == 0)
            u = 1;
    units.back() = 0;
    std::vector<char> out(static_cast<size_t>(cut) + 1, 0x55);
    wchar2char(out.data(), cut, units.data());
    if (out[static_cast<size_t>(cut)] != 0x55 || strlen(out.data()) >= static_cast<size_t>(cut))
        abort();

    // Drawing: the prefix rule and line feeds over any text.
    static gfx_img *img = gfx_img_alloc(64, 24);
    gfx_color c = {};
    color_alloc(&c, 65535, 0, 0);
    gfx_img_draw_text(img, data[0] % 50 - 10, 2, text.data(), c);
    return 0;
}
