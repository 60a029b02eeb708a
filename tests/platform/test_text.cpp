// UTF-8 and UTF-16 conversion: cuts, terminators and invalid input.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint16_t> wide(const char *s, int size) {
    std::vector<uint16_t> buf(static_cast<size_t>(size) + 1, 0x7777);
    int n = char2wchar(buf.data(), size, s);
    EXPECT_EQ(buf[static_cast<size_t>(n)], 0);
    EXPECT_EQ(buf[static_cast<size_t>(size)], 0x7777); // nothing written past the size
    return std::vector<uint16_t>(buf.begin(), buf.begin() + n);
}

TEST(TextTest, Utf8ToUtf16) {
    struct row {
        const char *in;
        int size;
        std::vector<uint16_t> out;
    } cases[] = {
        {"",                  4,  {}              },
        {"Weg",               4,  {'W', 'e', 'g'} },
        {"Weg",               3,  {'W', 'e'}      }, // cut to size - 1, terminated
        {"Stra\xc3\x9f"
         "e",        16,
         {'S', 't', 'r', 'a', 0xdf, 'e'}          },
        {"\xe2\x82\xac",      4,  {0x20ac}        },
        {"\xf0\x9f\x9a\x97",  4,  {0xd83d, 0xde97}}, // outside the BMP: a surrogate pair
        {"a\xf0\x9f\x9a\x97", 3,  {'a'}           }, // the pair is not split by the cut
        {"\x80z",             4,  {0xfffd, 'z'}   }, // stray continuation byte
        {"\xc3",              4,  {0xfffd}        }, // sequence cut by the end
        {"\xe2\x82z",         4,  {0xfffd, 'z'}   }, // cut inside, resumes at the next start
        {"\xc0\xaf",          4,  {0xfffd, 0xfffd}}, // overlong
        {"\xed\xa0\x80",      4,  {0xfffd}        }, // encoded surrogate
        {"\xf4\x90\x80\x80",  4,  {0xfffd}        }, // above U+10FFFF
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(wide(c.in, c.size), c.out);
    }
}

TEST(TextTest, Utf16ToUtf8) {
    struct row {
        std::vector<uint16_t> in;
        int size;
        const char *out;
    } cases[] = {
        {{'W', 'e', 'g'},  8, "Weg"                 },
        {{'W', 'e', 'g'},  3, "We"                  },
        {{0xdf, 0x20ac},   8, "\xc3\x9f\xe2\x82\xac"},
        {{0xdf, 0x20ac},   5, "\xc3\x9f"            }, // the euro sign does not fit whole
        {{0xd83d, 0xde97}, 8, "\xf0\x9f\x9a\x97"    },
        {{0xd83d, 'x'},    8, "\xef\xbf\xbdx"       }, // lone high surrogate
        {{0xde97},         8, "\xef\xbf\xbd"        }, // lone low surrogate
    };
    for (const auto &c : cases) {
        std::vector<uint16_t> in = c.in;
        in.push_back(0);
        char buf[16];
        memset(buf, 0x55, sizeof buf);
        int n = wchar2char(buf, c.size, in.data());
        EXPECT_EQ(n, static_cast<int>(c.in.size()));
        EXPECT_STREQ(buf, c.out);
        EXPECT_EQ(buf[c.size], 0x55);
    }
}

TEST(TextTest, RoundTripKeepsValidText) {
    const char *s = "K\xc3\xb6nigsstra\xc3\x9f"
                    "e \xe2\x86\x92 \xf0\x9f\x9a\x97 &Menu";
    uint16_t w[64];
    char back[128];
    char2wchar(w, 64, s);
    wchar2char(back, sizeof back, w);
    EXPECT_STREQ(back, s);
}

} // namespace
