// Case and accent folding for the search (see search_fold.h).
#include "search/search_fold.h"

#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace {

struct fold_row {
    uint16_t cp;
    char out[4]; // folded text, terminated
};

constexpr fold_row FOLD_TABLE[] = {
#include "search/search_fold_table.inc"
};
constexpr int FOLD_ROWS = sizeof FOLD_TABLE / sizeof FOLD_TABLE[0];

constexpr const char *table_fold(int cp) {
    int lo = 0, hi = FOLD_ROWS - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (FOLD_TABLE[mid].cp == cp)
            return FOLD_TABLE[mid].out;
        if (FOLD_TABLE[mid].cp < cp)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// Code points that are neither letters nor digits and so end a word: the
// punctuation and symbols of Latin-1 and the general punctuation block
// (quotes, dashes, the no-break space's relatives).
constexpr bool is_separator(int cp) {
    if (cp < 0x80)
        return !((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9'));
    return (cp >= 0x80 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x206F) ||
           (cp >= 0x3000 && cp <= 0x3003) || cp == 0xFEFF;
}

// ASCII letters and digits folded; 0 for everything else.
struct ascii_table {
    char t[128];
    constexpr ascii_table() : t{} {
        for (int c = 0; c < 128; c++)
            t[c] = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? static_cast<char>(c)
                   : (c >= 'A' && c <= 'Z')                         ? static_cast<char>(c + 32)
                                                                    : 0;
    }
    constexpr char operator[](int c) const { return t[c]; }
};
constexpr ascii_table ASCII_FOLD;

// The characters of two bytes in UTF-8 (U+0080 to U+07FF: Latin-1, the
// Latin extensions, Greek, Cyrillic) as the folding below gives them, looked
// up at once: their folded bytes, or SEPARATOR.
constexpr uint8_t SEPARATOR = 0xff;
struct two_byte_table {
    struct row {
        uint8_t len;
        char out[3];
    };
    row r[0x800 - 0x80];
    constexpr two_byte_table() : r{} {
        for (int cp = 0x80; cp < 0x800; cp++) {
            row &x = r[cp - 0x80];
            if (is_separator(cp)) {
                x.len = SEPARATOR;
            } else if (const char *f = table_fold(cp)) {
                while (x.len < 3 && f[x.len]) {
                    x.out[x.len] = f[x.len];
                    x.len++;
                }
            } else {
                x.len = 2;
                x.out[0] = static_cast<char>(0xC0 | (cp >> 6));
                x.out[1] = static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
    }
};
constexpr two_byte_table TWO_BYTE;

} // namespace

int search_utf8_next(const char **p, const char *end) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(*p);
    if (s >= reinterpret_cast<const unsigned char *>(end))
        return -1;
    uint32_t cp = 0;
    int n = utf8_valid(s, reinterpret_cast<const unsigned char *>(end), &cp);
    // Not a character: the byte alone is passed over.
    *p += n ? n : 1;
    return n ? static_cast<int>(cp) : -1;
}

int search_fold(const char *text, size_t n, char *out, int size) {
    if (size <= 0)
        return 0;
    const char *p = text, *end = text + n;
    int len = 0;
    bool blank = false; // a separator came after the last word character
    while (p < end) {
        // Plain ASCII letters and digits, the most of every name, go straight.
        unsigned char b = static_cast<unsigned char>(*p);
        if (b < 0x80 && ASCII_FOLD[b]) {
            if (len + 1 + (blank ? 1 : 0) >= size)
                break;
            if (blank)
                out[len++] = ' ';
            blank = false;
            // The whole run of them, while room is left.
            do {
                out[len++] = ASCII_FOLD[b];
                p++;
            } while (p < end && len + 1 < size && (b = static_cast<unsigned char>(*p)) < 0x80 && ASCII_FOLD[b]);
            continue;
        }
        char buf[4];
        int k;
        if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
            const two_byte_table::row &x = TWO_BYTE.r[((b & 0x1F) << 6 | (p[1] & 0x3F)) - 0x80];
            p += 2;
            if (x.len == SEPARATOR) {
                blank = len > 0;
                continue;
            }
            k = x.len;
            memcpy(buf, x.out, sizeof x.out);
        } else {
            // Any other ASCII byte separates words, as below, without decoding.
            int cp = b < 0x80 ? *p++ : search_utf8_next(&p, end);
            if (cp < 0 || is_separator(cp)) {
                // "str." as a word or at the end of one (Hauptstr.) is "strasse".
                if (cp == '.' && len >= 3 && !blank && !memcmp(out + len - 3, "str", 3) && len + 4 < size) {
                    memcpy(out + len, "asse", 4);
                    len += 4;
                }
                blank = len > 0;
                continue;
            }
            if (cp >= 'A' && cp <= 'Z') {
                buf[0] = static_cast<char>(cp + 32);
                k = 1;
            } else if (const char *f = cp <= 0xFFFF ? table_fold(cp) : nullptr) {
                k = static_cast<int>(strlen(f));
                memcpy(buf, f, static_cast<size_t>(k));
            } else {
                k = utf8_encode(static_cast<uint32_t>(cp), buf);
            }
        }
        int room = k + (blank ? 1 : 0);
        if (len + room >= size)
            break;
        if (blank)
            out[len++] = ' ';
        blank = false;
        memcpy(out + len, buf, static_cast<size_t>(k));
        len += k;
    }
    out[len] = 0;
    return len;
}

int search_fold_words(const char *folded, search_word *out, int max) {
    int cnt = 0;
    const char *p = folded;
    while (*p && cnt < max) {
        const char *s = p;
        while (*p && *p != ' ')
            p++;
        out[cnt++] = search_word{s, static_cast<int>(p - s)};
        while (*p == ' ')
            p++;
    }
    return cnt;
}
