// UTF-8 and UTF-16 conversion: cuts, terminators and invalid input. Text
// from the glyph cache: each pixel blended by its coverage, glyphs cut by
// the image's edges, layouts that come back the same after the cache has
// turned over.
#include "core/tracked_alloc.h"
#include "platform/gfx.h"
#include "platform/text.h"
#include "platform/window.h"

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

class GlyphText : public ::testing::Test {
  protected:
    void SetUp() override {
        wnd_reset();
        gfx_reset();
        ml_reset();
    }
    void TearDown() override {
        for (gfx_img *i : imgs)
            gfx_img_free(i);
        gfx_reset();
        wnd_reset();
        ml_reset();
    }
    static gfx_color rgb(uint32_t v) {
        gfx_color c = {};
        color_alloc(&c, static_cast<uint16_t>((v >> 16 & 0xff) * 257), static_cast<uint16_t>((v >> 8 & 0xff) * 257),
                    static_cast<uint16_t>((v & 0xff) * 257));
        return c;
    }
    // An image of w x h whose pixel (x, y) is pattern(x + ox, y + oy): every
    // neighbour a different colour, so that a blend shows where it went.
    static uint32_t pattern(int x, int y) {
        return static_cast<uint32_t>((x * 37 + y * 11) & 0xff) << 16 |
               static_cast<uint32_t>((x * 5 + y * 71) & 0xff) << 8 |
               static_cast<uint32_t>((x * 113 + y * 3 + 40) & 0xff);
    }
    gfx_img *patterned(int w, int h, int ox, int oy) {
        gfx_img *i = gfx_img_alloc(w, h);
        EXPECT_NE(i, nullptr);
        imgs.push_back(i);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                gfx_img_fill_rect(i, x, y, x + 1, y + 1, rgb(pattern(x + ox, y + oy)));
        return i;
    }
    std::vector<gfx_img *> imgs;
};

// White text on black gives each pixel's coverage a; the same text in
// another colour over a patterned image leaves (s a + d (255 - a)) / 255,
// rounded, in each channel of each pixel.
TEST_F(GlyphText, EachPixelIsBlendedByItsCoverage) {
    const char *text = "Wagram & Ql 1er ?";
    const int w = 130, h = 24;
    gfx_img *cover = gfx_img_alloc(w, h);
    ASSERT_NE(cover, nullptr);
    imgs.push_back(cover);
    gfx_img_clear(cover, rgb(0));
    gfx_img_draw_text_halo(cover, 3, 4, text, rgb(0xffffff), rgb(0), 0);
    gfx_img *img = patterned(w, h, 0, 0);
    const uint32_t s = 0xc81e78;
    gfx_img_draw_text_halo(img, 3, 4, text, rgb(s), rgb(0), 0);
    int partial = 0, full = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t a = gfx_img_getpixel(cover, x, y) >> 16, d = pattern(x, y), want = 0;
            partial += a > 0 && a < 255;
            full += a == 255;
            for (int sh : {0, 8, 16}) {
                uint32_t t = ((s >> sh) & 0xff) * a + ((d >> sh) & 0xff) * (255 - a) + 128;
                want |= ((t + (t >> 8)) >> 8) << sh;
            }
            ASSERT_EQ(gfx_img_getpixel(img, x, y), want) << x << "," << y << " coverage " << a;
        }
    EXPECT_GT(partial, 100);
    EXPECT_GT(full, 10);
}

// Text with a halo cut by each edge of a small image leaves there the pixels
// the same text leaves in a larger image that holds it whole, at every
// offset of the cut.
TEST_F(GlyphText, GlyphsCutByTheImagesEdgesKeepThePixelsInside) {
    const char *text = "Boulevard du Larvotto";
    const int bw = 200, bh = 60, tx = 40, ty = 20;
    gfx_img *big = patterned(bw, bh, 0, 0);
    gfx_img_draw_text_halo(big, tx, ty, text, rgb(0x202020), rgb(0xf0f0e0), GFX_HALO_MAX);
    struct window {
        int x0, y0, w, h;
    };
    std::vector<window> windows;
    for (int k = 0; k < 8; k++) {
        windows.push_back({0, 0, 50 + k, bh});           // the right edge through the text
        windows.push_back({60 + k, 0, bw - 60 - k, bh}); // the left edge
        windows.push_back({0, 0, bw, 25 + k});           // the bottom edge
        windows.push_back({0, 22 + k, bw, bh - 22 - k}); // the top edge
    }
    for (const window &wd : windows) {
        SCOPED_TRACE(testing::Message() << wd.x0 << "," << wd.y0 << " " << wd.w << "x" << wd.h);
        gfx_img *small = patterned(wd.w, wd.h, wd.x0, wd.y0);
        gfx_img_draw_text_halo(small, tx - wd.x0, ty - wd.y0, text, rgb(0x202020), rgb(0xf0f0e0), GFX_HALO_MAX);
        int differ = 0, changed = 0;
        for (int y = 0; y < wd.h; y++)
            for (int x = 0; x < wd.w; x++) {
                uint32_t p = gfx_img_getpixel(small, x, y);
                differ += p != gfx_img_getpixel(big, x + wd.x0, y + wd.y0);
                changed += p != pattern(x + wd.x0, y + wd.y0);
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(changed, 20) << "the text reaches into the window";
    }
}

// More texts than the layout cache holds, laid out again in the other order
// and then once more: each time the same glyphs, and the same answer for a
// text too long to keep and for one the font lacks.
TEST_F(GlyphText, LayoutsComeBackTheSameAfterTheCacheTurnsOver) {
    struct layout {
        int n;
        float advance;
        std::vector<gfx_glyph> g;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; i++)
        texts.push_back((i % 3 ? "Rue " : "Avenue de la Costa ") + std::to_string(i * 7919 % 10007));
    texts.push_back(std::string(70, 'm'));
    texts.push_back("Rue \xe6\x9d\xb1\xe4\xba\xac"); // CJK: strict layouts fail
    auto lay = [](const std::string &t) {
        static gfx_glyph g[GFX_GLYPHS_MAX];
        layout l;
        l.advance = -1;
        l.n = gfx_text_glyphs(t.c_str(), g, GFX_GLYPHS_MAX, &l.advance);
        l.g.assign(g, g + std::max(l.n, 0));
        return l;
    };
    std::vector<layout> first;
    for (const std::string &t : texts)
        first.push_back(lay(t));
    EXPECT_EQ(first[first.size() - 1].n, -1);
    EXPECT_EQ(first[first.size() - 2].n, 70);
    for (int round = 0; round < 2; round++)
        for (size_t k = 0; k < texts.size(); k++) {
            size_t i = round == 0 ? texts.size() - 1 - k : k;
            SCOPED_TRACE(texts[i]);
            layout l = lay(texts[i]);
            ASSERT_EQ(l.n, first[i].n);
            if (l.n < 0)
                continue;
            EXPECT_EQ(l.advance, first[i].advance);
            for (int j = 0; j < l.n; j++) {
                EXPECT_EQ(l.g[j].index, first[i].g[j].index);
                EXPECT_EQ(l.g[j].x, first[i].g[j].x);
                EXPECT_EQ(l.g[j].y, first[i].g[j].y);
                EXPECT_EQ(l.g[j].angle, first[i].g[j].angle);
            }
        }
}

} // namespace
