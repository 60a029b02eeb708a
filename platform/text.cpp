// UTF-8 and UTF-16 converters. A sequence that is not valid UTF-8 (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate code, a
// value above U+10FFFF) becomes one U+FFFD and decoding resumes at the next
// byte that can start a character; a lone surrogate in UTF-16 becomes U+FFFD.
#include "platform/text.h"

#include "core/utf8.h"

#include <cstring>

int char2wchar(uint16_t *dst, int size, const char *src) {
    if (!dst || size <= 0)
        return 0;
    int n = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(src ? src : "");
    const unsigned char *end = p + strlen(reinterpret_cast<const char *>(p));
    while (p < end) {
        uint32_t cp = utf8_decode(&p, end);
        if (cp == UTF8_INVALID)
            cp = UTF8_REPLACEMENT;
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
            cp = UTF8_REPLACEMENT;
        }
        char b[UTF8_MAXLEN];
        int k = utf8_encode(cp, b);
        if (n + k > size - 1)
            break;
        for (int j = 0; j < k; j++)
            dst[n++] = b[j];
    }
    dst[n] = 0;
    return len;
}
