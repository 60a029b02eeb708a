// UTF-8 decoding, validation, encoding, cuts and counts: real names with
// characters of two, three and four bytes, and the invalid forms a name from
// an outside file may hold.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One decoded character: its code point (UTF8_INVALID for none) and the bytes it took.
struct step {
    uint32_t cp;
    int len;
    // Both members take part in the equality, so a table row fails on a wrong length even when the
    // code point is right. The vector comparison in DecodeWalksRealAndInvalidText needs this
    // operator.
    bool operator==(const step &) const = default;
};

// Takes the end from the string's size, so a zero byte inside the text does not stop the walk. The
// loop has no other exit and relies on utf8_decode moving p by at least one byte, for invalid
// input too. An empty string gives an empty list.
std::vector<step> decode_all(const std::string &s) {
    std::vector<step> out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const unsigned char *end = p + s.size();
    while (p < end) {
        // Kept before the call because utf8_decode moves p itself. For "\xe2\x82z" p moves by 2
        // and then by 1, which gives {BAD, 2} and {'z', 1}.
        const unsigned char *at = p;
        uint32_t cp = utf8_decode(&p, end);
        out.push_back({cp, static_cast<int>(p - at)});
    }
    return out;
}

constexpr uint32_t BAD = UTF8_INVALID;

// The rows fix how many bytes an invalid form takes. A stray continuation byte, or a byte that can
// start no character (0xc0, 0xf5, 0xff), takes one, and reading resumes right after it. Other lead
// bytes take the continuation bytes that follow, up to the length they announce, before the value
// is judged: "\xe0\x80\xaf" is one bad step of 3, while "\xc0\xaf" is two of 1.
TEST(Utf8Test, DecodeWalksRealAndInvalidText) {
    // Named before the table, which the formatter cannot align around the constructor call.
    const std::string with_zero("a\0b", 3);
    struct row {
        const char *why;
        // A std::string rather than a pointer, so that the row with the zero byte keeps its length
        // of 3.
        std::string in;
        std::vector<step> out;
    } cases[] = {
        {"ASCII",                    "Via",              {{'V', 1}, {'i', 1}, {'a', 1}}                     },
        {"two bytes",                "Juli\xc3\xa0",     {{'J', 1}, {'u', 1}, {'l', 1}, {'i', 1}, {0xe0, 2}}},
        {"three bytes",              "\xe2\x82\xac",     {{0x20ac, 3}}                                      },
        {"four bytes",               "\xf0\x9f\x9a\x97", {{0x1f697, 4}}                                     },
        {"largest code point",       "\xf4\x8f\xbf\xbf", {{0x10ffff, 4}}                                    },
        {"a real U+FFFD is valid",   "\xef\xbf\xbd",     {{0xfffd, 3}}                                      },
        {"stray continuation",       "\x80z",            {{BAD, 1}, {'z', 1}}                               },
        {"cut by the end",           "\xc3",             {{BAD, 1}}                                         },
        {"four-byte cut by the end", "\xf0\x9f\x9a",     {{BAD, 3}}                                         },
        {"cut inside, resumes",      "\xe2\x82z",        {{BAD, 2}, {'z', 1}}                               },
        {"cut by a new lead byte",   "\xe2\xc3\xa0",     {{BAD, 1}, {0xe0, 2}}                              },
        {"overlong two bytes",       "\xc0\xaf",         {{BAD, 1}, {BAD, 1}}                               },
        {"overlong three bytes",     "\xe0\x80\xaf",     {{BAD, 3}}                                         },
        {"encoded surrogate",        "\xed\xa0\x80",     {{BAD, 3}}                                         },
        {"above U+10FFFF",           "\xf4\x90\x80\x80", {{BAD, 4}}                                         },
        {"lead byte 0xf5",           "\xf5\x80",         {{BAD, 1}, {BAD, 1}}                               },
        {"byte 0xff",                "\xffz",            {{BAD, 1}, {'z', 1}}                               },
        {"zero byte is a character", with_zero,          {{'a', 1}, {0, 1}, {'b', 1}}                       },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decode_all(c.in), c.out);
    }
}

// Only the character at the start is judged, whatever follows it: "\xc3\xb2ria" gives 2. An
// invalid start gives length 0, and p is passed by value, so it does not move.
TEST(Utf8Test, ValidGivesLengthAndCodePoint) {
    struct row {
        std::string in;
        int len;
        uint32_t cp;
    } cases[] = {
        {"L\xc3\xb2ria",     1, 'L'    },
        {"\xc3\xb2ria",      2, 0xf2   },
        {"\xe2\x86\x92 ",    3, 0x2192 },
        {"\xf0\x9f\x9a\x97", 4, 0x1f697},
        {"\xf0\x9f\x9a",     0, 0      }, // the end cuts it
        {"\x9f\x9a\x97",     0, 0      },
        {"\xc1\xbf",         0, 0      },
        {"\xed\xbf\xbf",     0, 0      },
        {"\xf7\xbf\xbf\xbf", 0, 0      },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const auto *p = reinterpret_cast<const unsigned char *>(c.in.data());
        // Zero is also what the invalid rows expect, so a refused form has to leave it alone or
        // set it to zero.
        uint32_t cp = 0;
        EXPECT_EQ(utf8_valid(p, p + c.in.size(), &cp), c.len);
        EXPECT_EQ(cp, c.cp);
        EXPECT_EQ(utf8_valid(p, p + c.in.size()), c.len); // the code point is optional
    }
}

// The rows stand on both sides of each change of length (0x7f and 0x80, 0x7ff and 0x800, 0xffff
// and 0x10000), at both ends of the surrogates and just above the last code point. For 0xe0 the
// bits split into 00011 and 100000, giving 0xc3 0xa0.
TEST(Utf8Test, EncodeRoundTripsAndRefusesNonCharacters) {
    struct row {
        uint32_t cp;
        const char *out; // nullptr: refused
    } cases[] = {
        {'A',      "A"               },
        {0x7f,     "\x7f"            },
        {0x80,     "\xc2\x80"        },
        {0xe0,     "\xc3\xa0"        },
        {0x7ff,    "\xdf\xbf"        },
        {0x800,    "\xe0\xa0\x80"    },
        {0x20ac,   "\xe2\x82\xac"    },
        {0xffff,   "\xef\xbf\xbf"    },
        {0x10000,  "\xf0\x90\x80\x80"},
        {0x1f697,  "\xf0\x9f\x9a\x97"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
        {0xd800,   nullptr           },
        {0xdfff,   nullptr           },
        {0x110000, nullptr           },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cp);
        char buf[UTF8_MAXLEN + 1];
        // The last byte is a guard beyond the longest encoding. With a nonzero fill, even a
        // terminating zero written there would show.
        memset(buf, 0x55, sizeof buf);
        int n = utf8_encode(c.cp, buf);
        // Checked before the refused rows leave the loop, so it covers them too.
        EXPECT_EQ(buf[UTF8_MAXLEN], 0x55);
        if (!c.out) {
            EXPECT_EQ(n, 0);
            continue;
        }
        // The length comes from n, so no terminating zero is needed. A mismatch ends the test
        // before the decoder gets wrong bytes.
        ASSERT_EQ(std::string(buf, static_cast<size_t>(n)), c.out);
        const auto *p = reinterpret_cast<const unsigned char *>(buf);
        // The end p + n is computed before the call moves p.
        EXPECT_EQ(utf8_decode(&p, p + n), c.cp);
    }
}

TEST(Utf8Test, CutLandsOnACharacterBoundary) {
    // "Sant Julià de Lòria" with a car after it: à and ò take two bytes, the car four.
    const std::string name = "Sant Juli\xc3\xa0 de L\xc3\xb2ria \xf0\x9f\x9a\x97";
    // Byte offsets in the name: à is at 9 and 10, ò at 16 and 17, the car at 22 to 25, and the
    // size is 26. A limit of 25 would keep three of the car's four bytes, so the cut goes back to
    // 22.
    struct row {
        size_t max, len;
    } cases[] = {
        {100,         name.size()}, // fits
        {name.size(), name.size()},
        {9,           9          }, // just before à
        {10,          9          }, // inside à
        {11,          11         }, // just after à
        {25,          22         }, // inside the car: all of it goes
        {23,          22         },
        {22,          22         },
        {0,           0          },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.max);
        size_t n = utf8_cut(name.c_str(), name.size(), c.max);
        EXPECT_EQ(n, c.len);
        EXPECT_LE(n, c.max < name.size() ? c.max : name.size());
    }
    // A text of continuation bytes only has no boundary but its start.
    EXPECT_EQ(utf8_cut("\x80\x80\x80", 3, 2), 0u);
    // The boundaries themselves: before and after à, inside it, the end.
    for (auto [i, at] : {
             // The first pair names its type because the list's element type is deduced from it;
             // bare braces have none. Offset 30 lies past the 26 bytes and still counts as a
             // boundary.
             std::pair<size_t, bool>{9,  true },
              {10, false},
              {11, true },
              {23, false},
              {26, true },
              {30, true }
    })
        EXPECT_EQ(utf8_boundary(name.c_str(), name.size(), i), at) << i;
}

// The third row has 21 bytes but 19 characters, since à and ò take two bytes each. The function
// gets no length, so the rows are zero-terminated strings.
TEST(Utf8Test, CountCountsCharactersNotBytes) {
    struct row {
        const char *in;
        int n;
    } cases[] = {
        {"",                                  0 },
        {"Encamp",                            6 },
        {"Sant Juli\xc3\xa0 de L\xc3\xb2ria", 19},
        {"\xe2\x82\xac\xf0\x9f\x9a\x97",      2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_count(c.in), c.n);
    }
}

} // namespace
