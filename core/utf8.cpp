// UTF-8 decoding, validation, encoding, cuts and counts.
#include "core/utf8.h"

namespace {

// Tests for the bit pattern 10xxxxxx, so 0x80 to 0xbf pass while ASCII and lead bytes fail.
bool continues(unsigned char b) {
    return (b & 0xc0) == 0x80;
}

} // namespace

// On every path *p moves on by at least one byte, so a loop that decodes up to end finishes even
// on broken input.
uint32_t utf8_decode(const unsigned char **p, const unsigned char *end) {
    const unsigned char *s = *p;
    unsigned char b = s[0];
    if (b < 0x80) {
        *p = s + 1;
        return b;
    }
    // The lead byte gives the length and the smallest value that needs it;
    // 0xc0, 0xc1 and 0xf5 to 0xff start only overlong or too large forms.
    int n;
    uint32_t cp, min;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 1;
        cp = b & 0x1f;
        min = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 2;
        cp = b & 0x0f;
        min = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 3;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        *p = s + 1;
        return UTF8_INVALID;
    }
    for (int i = 1; i <= n; i++) {
        // The end test comes first, so s[i] is read only inside the range. The byte that breaks
        // the sequence is not consumed and is decoded next: 0xe2 0x41 gives UTF8_INVALID, then
        // 'A'.
        if (s + i >= end || !continues(s[i])) {
            *p = s + i;
            return UTF8_INVALID;
        }
        // Each continuation byte adds six bits: 0xe2 0x82 0xac goes 0x2, 0x82, 0x20ac.
        cp = cp << 6 | (s[i] & 0x3f);
    }
    *p = s + n + 1;
    // *p is already past the sequence here. 0xe0 0x80 0x80 gives 0, below min 0x800, and 0xed 0xa0
    // 0x80 gives the surrogate 0xd800.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return UTF8_INVALID;
    return cp;
}

// Decodes through a copy of the cursor, whose advance is the length; on failure *cp keeps its old
// value.
int utf8_valid(const unsigned char *p, const unsigned char *end, uint32_t *cp) {
    const unsigned char *q = p;
    uint32_t c = utf8_decode(&q, end);
    if (c == UTF8_INVALID)
        return 0;
    if (cp)
        *cp = c;
    return static_cast<int>(q - p);
}

int utf8_encode(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xc0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3f));
        return 2;
    }
    // Surrogates lie in the three-byte range, so they must be refused before that branch.
    if (cp >= 0xd800 && cp <= 0xdfff)
        return 0;
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (cp & 0x3f));
        return 3;
    }
    if (cp < 0x110000) {
        out[0] = static_cast<char>(0xf0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out[3] = static_cast<char>(0x80 | (cp & 0x3f));
        return 4;
    }
    return 0;
}

bool utf8_boundary(const char *s, size_t len, size_t i) {
    return i >= len || !continues(static_cast<unsigned char>(s[i]));
}

size_t utf8_cut(const char *s, size_t len, size_t max) {
    if (len <= max)
        return len;
    // s[max] exists (max < len): step back until it is the start of a character.
    size_t n = max;
    // With bytes 0x61 0xc3 0xa9 and max 2, s[2] continues and s[1] does not, so the cut is at 1.
    // Continuation bytes alone cut to 0.
    while (n > 0 && continues(static_cast<unsigned char>(s[n])))
        n--;
    return n;
}

int utf8_count(const char *s) {
    int n = 0;
    for (const auto *c = reinterpret_cast<const unsigned char *>(s); *c; c++)
        n += !continues(*c);
    return n;
}
