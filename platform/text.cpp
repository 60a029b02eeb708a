// UTF-8 and UTF-16 converters. A sequence that is not valid UTF-8 (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate code, a
// value above U+10FFFF) becomes one U+FFFD and decoding resumes at the next
// byte that can start a character; a lone surrogate in UTF-16 becomes U+FFFD.
#include "platform/text.h"

namespace {

constexpr uint32_t REPLACEMENT = 0xfffd;

// Decodes one character at *p (before end); advances *p past it.
uint32_t utf8_next(const unsigned char **p) {
    const unsigned char *s = *p;
    unsigned char b = s[0];
    if (b < 0x80) {
        *p = s + 1;
        return b;
    }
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
        return REPLACEMENT;
    }
    for (int i = 1; i <= n; i++) {
        // The terminator is not a continuation byte, so a cut sequence stops here.
        if ((s[i] & 0xc0) != 0x80) {
            *p = s + i;
            return REPLACEMENT;
        }
        cp = cp << 6 | (s[i] & 0x3f);
    }
    *p = s + n + 1;
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return REPLACEMENT;
    return cp;
}

} // namespace

int char2wchar(uint16_t *dst, int size, const char *src) {
    if (!dst || size <= 0)
        return 0;
    int n = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(src ? src : "");
    while (*p) {
        uint32_t cp = utf8_next(&p);
        if (cp >= 0x10000) {
            if (n + 2 > size - 1)
                break;
            cp -= 0x10000;
            dst[n++] = static_cast<uint16_t>(0xd800 + (cp >> 10));
            dst[n++] = static_cast<uint16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            if (n + 1 > size - 1)
                break;
            dst[n++] = static_cast<uint16_t>(cp);
        }
    }
    dst[n] = 0;
    return n;
}

int wchar_len(const uint16_t *s) {
    int n = 0;
    if (s)
        while (s[n])
            n++;
    return n;
}

int wchar2char(char *dst, int size, const uint16_t *src) {
    int len = wchar_len(src);
    if (!dst || size <= 0)
        return len;
    int n = 0;
    for (int i = 0; i < len; i++) {
        uint32_t cp = src[i];
        if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < len && src[i + 1] >= 0xdc00 && src[i + 1] < 0xe000) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (src[i + 1] - 0xdc00);
            i++;
        } else if (cp >= 0xd800 && cp < 0xe000) {
            cp = REPLACEMENT;
        }
        unsigned char b[4];
        int k;
        if (cp < 0x80) {
            b[0] = static_cast<unsigned char>(cp);
            k = 1;
        } else if (cp < 0x800) {
            b[0] = static_cast<unsigned char>(0xc0 | cp >> 6);
            b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
            k = 2;
        } else if (cp < 0x10000) {
            b[0] = static_cast<unsigned char>(0xe0 | cp >> 12);
            b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
            b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
            k = 3;
        } else {
            b[0] = static_cast<unsigned char>(0xf0 | cp >> 18);
            b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f));
            b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
            b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
            k = 4;
        }
        if (n + k > size - 1)
            break;
        for (int j = 0; j < k; j++)
            dst[n++] = static_cast<char>(b[j]);
    }
    dst[n] = 0;
    return len;
}
