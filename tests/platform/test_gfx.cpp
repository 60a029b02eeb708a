// The graphics surface: what each operation leaves in the pixels.
#include "core/tracked_alloc.h"
#include "platform/gfx.h"
#include "platform/window.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t WHITE = 0xffffff;
constexpr uint32_t RED = 0xff0000;

// Distance of the point (px, py) to the segment a-b.
double seg_distance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

gfx_color make(uint16_t r, uint16_t g, uint16_t b) {
    gfx_color c = {};
    color_alloc(&c, r, g, b);
    return c;
}

class GfxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wnd_reset();
        gfx_reset();
        ml_reset();
        white = make(65535, 65535, 65535);
        red = make(65535, 0, 0);
    }
    void TearDown() override {
        for (gfx_img *i : imgs)
            gfx_img_free(i);
        gfx_reset();
        wnd_reset();
        ml_reset();
    }
    gfx_img *img(int w, int h) {
        gfx_img *i = gfx_img_alloc(w, h);
        EXPECT_NE(i, nullptr);
        gfx_img_clear(i, white);
        imgs.push_back(i);
        return i;
    }
    static int count(const gfx_img *i, uint32_t rgb) {
        int n = 0;
        for (int y = 0; y < i->height; y++)
            for (int x = 0; x < i->width; x++)
                n += gfx_img_getpixel(i, x, y) == rgb;
        return n;
    }
    static std::string rows(const gfx_img *i, int x, uint32_t rgb) {
        std::string s;
        for (int y = 0; y < i->height; y++)
            if (gfx_img_getpixel(i, x, y) == rgb)
                s += std::to_string(y) + ",";
        return s;
    }
    // Pixels that differ between two images of the same size.
    static int diff(const gfx_img *a, const gfx_img *b) {
        int n = 0;
        for (int y = 0; y < a->height; y++)
            for (int x = 0; x < a->width; x++)
                n += gfx_img_getpixel(a, x, y) != gfx_img_getpixel(b, x, y);
        return n;
    }
    gfx_color white, red;
    std::vector<gfx_img *> imgs;
};

TEST_F(GfxTest, ColourPixelIsBlueGreenRedOfTheHighBytes) {
    gfx_color c = {};
    EXPECT_EQ(color_alloc(&c, 65535, 32768, 0), 1);
    EXPECT_EQ(c.pixel, 0x80FFu);
    EXPECT_EQ(c.allocated, 1);
    gfx_img *i = img(2, 2);
    gfx_img_clear(i, c);
    EXPECT_EQ(gfx_img_getpixel(i, 1, 1), 0xff8000u); // the image itself is 0x00RRGGBB
}

TEST_F(GfxTest, LineWidthIsTruncatedAndNeverBelowOnePixel) {
    struct row {
        float width;
        const char *rows; // rows painted in column 15 by a horizontal line at y = 10
    } cases[] = {
        {0.5f, "10,"       },
        {1.0f, "10,"       },
        {1.9f, "10,"       },
        {2.5f, "9,10,"     },
        {3.0f, "9,10,11,"  },
        {4.2f, "8,9,10,11,"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        gfx_img *i = img(40, 20);
        gfx_img_draw_line(i, 2, 10, 30, 10, gfx_linestyle{white, red, c.width});
        EXPECT_EQ(rows(i, 15, RED), c.rows);
    }
}

TEST_F(GfxTest, ThinLineLeavesItsEndPointUnpainted) {
    gfx_img *i = img(20, 20);
    gfx_img_draw_line(i, 2, 3, 12, 8, gfx_linestyle{white, red, 1.0f});
    EXPECT_EQ(gfx_img_getpixel(i, 2, 3), RED);
    EXPECT_EQ(gfx_img_getpixel(i, 12, 8), WHITE);
    EXPECT_EQ(count(i, RED), 10); // one pixel per step of the longer axis
    // The same line the other way round covers the other end instead.
    gfx_img *j = img(20, 20);
    gfx_img_draw_line(j, 12, 8, 2, 3, gfx_linestyle{white, red, 1.0f});
    EXPECT_EQ(gfx_img_getpixel(j, 12, 8), RED);
    EXPECT_EQ(gfx_img_getpixel(j, 2, 3), WHITE);
}

TEST_F(GfxTest, LinesFarOutsideAreClippedNotWalked) {
    gfx_img *i = img(50, 20);
    gfx_img_draw_line(i, -2000000000, 5, 2000000000, 5, gfx_linestyle{white, red, 1.0f});
    gfx_img_draw_line(i, 25, -2000000000, 25, 2000000000, gfx_linestyle{white, red, 3.0f});
    for (int x = 0; x < 50; x++)
        ASSERT_EQ(gfx_img_getpixel(i, x, 5), RED) << x;
    EXPECT_EQ(rows(i, 25, RED).size(), std::string("0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,").size());
    // Entirely off the image: nothing.
    gfx_img *j = img(50, 20);
    gfx_img_draw_line(j, -500, -500, -10, 900, gfx_linestyle{white, red, 5.0f});
    EXPECT_EQ(count(j, RED), 0);
}

// A pen of width w paints exactly the pixels whose centre lies within w / 2 of
// the segment; an odd width has the segment on pixel centres, an even one on
// pixel corners.
TEST_F(GfxTest, WideLinesCoverThePixelsWithinHalfTheWidth) {
    struct seg {
        int x1, y1, x2, y2;
    } segs[] = {
        {10,      30,      50,     30    },
        {30,      5,       30,     55    },
        {8,       8,       52,     52    },
        {50,      10,      12,     48    },
        {5,       20,      58,     31    },
        {22,      3,       37,     60    },
        {40,      40,      3,      33    },
        {31,      29,      31,     29    },
        {30,      30,      31,     32    },
        {-40,     70,      90,     -20   },
        {-100000, 25,      100000, 37    },
        {33,      -500000, 20,     500000},
        {61,      61,      200,    100   },
        {0,       0,       63,     63    },
    };
    for (int width : {2, 3, 5, 12, 17, 30}) {
        const double off = (width & 1) ? 0.5 : 0.0;
        for (const auto &g : segs) {
            SCOPED_TRACE(testing::Message()
                         << "width " << width << " (" << g.x1 << "," << g.y1 << ")-(" << g.x2 << "," << g.y2 << ")");
            gfx_img *i = img(64, 64);
            gfx_img_draw_line(i, g.x1, g.y1, g.x2, g.y2, gfx_linestyle{white, red, static_cast<float>(width)});
            int wrong = 0, painted = 0;
            for (int y = 0; y < 64; y++)
                for (int x = 0; x < 64; x++) {
                    bool want =
                        seg_distance(x + 0.5, y + 0.5, g.x1 + off, g.y1 + off, g.x2 + off, g.y2 + off) <= width / 2.0;
                    bool got = gfx_img_getpixel(i, x, y) == RED;
                    painted += got;
                    if (want != got && wrong++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << (got ? " painted" : " missing");
                }
            EXPECT_EQ(wrong, 0);
            if (g.x1 >= 0 && g.x1 < 64 && g.y1 >= 0 && g.y1 < 64) {
                EXPECT_GT(painted, 0); // a zero-length line is a round dot
            }
        }
    }
}

// A filled span covers exactly its pixels, for every length the raster
// stores in its own way (one pixel, pairs, fours that overlap, runs of 16
// with an overlapping end), at every alignment: nothing before or after it
// in the row, nothing in the rows beside it.
TEST_F(GfxTest, SpansCoverExactlyTheirPixelsAtEveryLength) {
    gfx_img *i = img(160, 3);
    for (int len = 0; len <= 150; len++)
        for (int x0 : {0, 1, 2, 3, 5}) {
            if (x0 + len > 160)
                continue;
            SCOPED_TRACE(testing::Message() << "length " << len << " from " << x0);
            gfx_img_fill_rect(i, 0, 0, 160, 3, white);
            gfx_img_fill_rect(i, x0, 1, x0 + len, 2, red);
            int wrong = 0;
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 160; x++) {
                    bool want = y == 1 && x >= x0 && x < x0 + len;
                    wrong += want != (gfx_img_getpixel(i, x, y) == RED);
                }
            EXPECT_EQ(wrong, 0);
        }
}

// Drawing goes to the pixels of the image it is given, also when an image
// was freed and another (perhaps at the same address) taken in its place.
TEST_F(GfxTest, AnImageTakenAfterAFreedOneGetsItsOwnPixels) {
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        int w = 16 + 8 * round, h = 40 - 6 * round;
        gfx_img *a = gfx_img_alloc(w, h);
        ASSERT_NE(a, nullptr);
        gfx_img_clear(a, white);
        gfx_img_draw_line(a, 0, h / 2, w, h / 2, gfx_linestyle{white, red, 3.0f});
        EXPECT_EQ(count(a, RED), 3 * w);
        EXPECT_EQ(gfx_img_getpixel(a, w / 2, h / 2), RED);
        gfx_img_free(a);
    }
}

// A 1-pixel line paints one pixel per step of its longer axis, each the
// nearest to the exact line on the shorter axis, from the start point up to
// but without the end point; a zero-length line paints nothing.
TEST_F(GfxTest, ThinLinesAreOnePixelPerStepNearestTheExactLine) {
    struct seg {
        int x1, y1, x2, y2;
    } segs[] = {
        {3,  10, 40, 10},
        {20, 2,  20, 45},
        {2,  2,  40, 40},
        {40, 3,  5,  20},
        {10, 44, 17, 1 },
        {0,  0,  47, 13},
        {46, 46, 1,  30},
        {9,  9,  9,  9 },
        {12, 12, 13, 13},
    };
    for (const auto &g : segs) {
        SCOPED_TRACE(testing::Message() << "(" << g.x1 << "," << g.y1 << ")-(" << g.x2 << "," << g.y2 << ")");
        gfx_img *i = img(48, 48);
        gfx_img_draw_line(i, g.x1, g.y1, g.x2, g.y2, gfx_linestyle{white, red, 1.0f});
        int dx = g.x2 - g.x1, dy = g.y2 - g.y1;
        int steps = std::max(std::abs(dx), std::abs(dy));
        EXPECT_EQ(count(i, RED), steps);
        for (int k = 0; k < steps; k++) {
            // Along the longer axis the k-th pixel sits k steps from the start.
            bool xmajor = std::abs(dx) >= std::abs(dy);
            int major = (xmajor ? g.x1 : g.y1) + k * ((xmajor ? dx : dy) > 0 ? 1 : -1);
            double exact = (xmajor ? g.y1 : g.x1) + static_cast<double>(k) * (xmajor ? dy : dx) / steps;
            int found = 0;
            for (int m = 0; m < 48; m++) {
                int x = xmajor ? major : m, y = xmajor ? m : major;
                if (gfx_img_getpixel(i, x, y) == RED) {
                    found++;
                    EXPECT_LE(std::fabs(m - exact), 0.5) << "step " << k;
                }
            }
            EXPECT_EQ(found, 1) << "step " << k;
        }
        EXPECT_EQ(gfx_img_getpixel(i, g.x2, g.y2), WHITE) << "end point";
    }
}

TEST_F(GfxTest, PolygonFillsByTheEvenOddRule) {
    gfx_img *i = img(100, 100);
    // A pentagram: the five points are inside once, the middle pentagon twice.
    const gfx_point star[] = {
        {50, 5 },
        {78, 90},
        {5,  35},
        {95, 35},
        {22, 90}
    };
    gfx_img_draw_polygon(i, star, 5, red);
    EXPECT_EQ(gfx_img_getpixel(i, 50, 50), WHITE); // twice inside: not filled
    EXPECT_EQ(gfx_img_getpixel(i, 50, 15), RED);   // top point
    EXPECT_EQ(gfx_img_getpixel(i, 15, 37), RED);   // left point
    EXPECT_EQ(gfx_img_getpixel(i, 2, 2), WHITE);
    // The outline runs along every edge, also through the unfilled middle.
    EXPECT_EQ(gfx_img_getpixel(i, 5, 35), RED);
    EXPECT_EQ(gfx_img_getpixel(i, 50, 35), RED);
}

// Away from its edges (where the outline paints), a polygon covers the pixels
// whose own point lies inside by the even-odd rule; vertices far outside the
// image do not bend the edges that cross it.
TEST_F(GfxTest, PolygonInsideIsTheEvenOddRuleAlsoWithFarVertices) {
    const std::vector<std::vector<gfx_point>> polys = {
        {{50, 5},                    {78, 90}, {5, 35},                  {95, 35}, {22, 90}},
        {{-2000000000, -2000000000},                  {60, 40},                          {-2000000000, 2000000000}                        },
        {{10, 10}, {90, 10},{90, 90},{10, 90}, {30, 30}, {70, 30}, {70, 70}, {30, 70}, {30, 30}, {10, 90}},
        {{50, -1000000},                  {99, 1000000},                                   {0, 1000000}                                                                          },
    };
    for (size_t k = 0; k < polys.size(); k++) {
        SCOPED_TRACE(k);
        const auto &p = polys[k];
        gfx_img *i = img(100, 100);
        gfx_img_draw_polygon(i, p.data(), static_cast<int>(p.size()), red);
        int wrong = 0, inside = 0;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 100; x++) {
                bool in = false, near = false;
                for (size_t e = 0; e < p.size(); e++) {
                    const gfx_point &a = p[e], &b = p[(e + 1) % p.size()];
                    if (seg_distance(x, y, a.x, a.y, b.x, b.y) <= 1.0)
                        near = true;
                    if ((a.y > y) != (b.y > y) && x < a.x + (static_cast<double>(y) - a.y) *
                                                                (static_cast<double>(b.x) - a.x) /
                                                                (static_cast<double>(b.y) - a.y))
                        in = !in;
                }
                if (near)
                    continue;
                inside += in;
                if (in != (gfx_img_getpixel(i, x, y) == RED))
                    wrong++;
            }
        EXPECT_GT(inside, 100);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(GfxTest, PolygonBufferGrowsToTheLargestAndStays) {
    gfx_img *i = img(64, 64);
    gfx_point pts[100];
    for (int k = 0; k < 100; k++)
        pts[k] = gfx_point{32 + (k % 2 ? 20 : 10) * (k % 4 < 2 ? 1 : -1), 5 + k / 2};
    ml_stats before;
    ml_get_stats(&before);
    gfx_img_draw_polygon(i, pts, 100, red);
    gfx_img_draw_polygon(i, pts, 10, red);
    gfx_stats st;
    gfx_get_stats(&st);
    EXPECT_EQ(st.polygon_cap, 100);
    ml_stats after;
    ml_get_stats(&after);
    EXPECT_EQ(after.blocks, before.blocks + 1);
    gfx_reset();
    ml_get_stats(&after);
    EXPECT_EQ(after.blocks, before.blocks);
}

TEST_F(GfxTest, BlockCopiesAreClippedAtTheEdges) {
    struct row {
        int sw, sh, dw, dh; // source and destination sizes
        int x, y, w, h, sx, sy;
        int copied; // pixels that arrive
    } cases[] = {
        {1000, 100, 1000, 100, 0,   0,   100, 100, 950, 0,   50 * 100}, // 50 columns left in the source
        {100,  300, 100,  300, 0,   250, 100, 100, 0,   200, 100 * 50}, // 50 rows left in the destination
        {50,   50,  50,   50,  0,   0,   50,  50,  50,  0,   0       }, // nothing left
        {50,   50,  50,   50,  -10, -20, 30,  30,  0,   0,   20 * 10 }, // left and top edges too
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.copied);
        gfx_img *s = img(c.sw, c.sh);
        gfx_img_clear(s, red);
        gfx_img *d = img(c.dw, c.dh);
        gfx_img_draw_img(d, c.x, c.y, c.w, c.h, s, c.sx, c.sy);
        EXPECT_EQ(count(d, RED), c.copied);
    }
}

TEST_F(GfxTest, CopyKeepsThePixelsItMoves) {
    gfx_img *s = img(8, 8);
    gfx_img_draw_line(s, 0, 0, 8, 8, gfx_linestyle{white, red, 1.0f});
    gfx_img *d = img(8, 8);
    gfx_img_draw_img(d, 2, 0, 6, 8, s, 0, 0);
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(gfx_img_getpixel(d, k + 2, k), RED);
    EXPECT_EQ(count(d, RED), 6);
}

TEST_F(GfxTest, TextIsCutAfter255Units) {
    std::string t254(254, 'i'), t255(255, 'i'), t300(300, 'i');
    gfx_img *a = img(2400, 16), *b = img(2400, 16), *c = img(2400, 16);
    gfx_img_draw_text(a, 0, 0, t254.c_str(), red);
    gfx_img_draw_text(b, 0, 0, t255.c_str(), red);
    gfx_img_draw_text(c, 0, 0, t300.c_str(), red);
    EXPECT_GT(diff(a, b), 0);
    EXPECT_EQ(diff(b, c), 0);
}

TEST_F(GfxTest, AmpersandUnderlinesTheNextCharacterAndIsNotDrawn) {
    gfx_img *plain = img(40, 20), *prefixed = img(40, 20);
    gfx_img_draw_text(plain, 2, 2, "Ab", red);
    gfx_img_draw_text(prefixed, 2, 2, "&Ab", red);
    // The glyphs are the same; only a line under the 'A' is added, below the baseline.
    int added = 0, lost = 0, above = 0;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++) {
            uint32_t p = gfx_img_getpixel(plain, x, y), q = gfx_img_getpixel(prefixed, x, y);
            if (p != q) {
                added += q == RED;
                lost += p != WHITE && q == WHITE;
                above += y < 12;
            }
        }
    EXPECT_GE(added, 5);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(above, 0);
    // Every prefixed character of a line gets its own line.
    gfx_img *both = img(40, 20);
    gfx_img_draw_text(both, 2, 2, "&A&b", red);
    int left = 0, right = 0;
    for (int y = 12; y < 20; y++)
        for (int x = 0; x < 40; x++)
            if (gfx_img_getpixel(both, x, y) != gfx_img_getpixel(plain, x, y))
                (x < 9 ? left : right)++;
    EXPECT_GE(left, 5);
    EXPECT_GE(right, 4);
    // "&&" draws one ampersand; a lone '&' at the end draws nothing.
    gfx_img *two = img(40, 20), *one = img(40, 20), *none = img(40, 20);
    gfx_img_draw_text(two, 2, 2, "&&", red);
    gfx_img_draw_text(one, 2, 2, "&", red);
    EXPECT_GT(40 * 20 - count(two, WHITE), 10);
    EXPECT_EQ(diff(one, none), 0);
}

TEST_F(GfxTest, LineFeedStartsALineBelow) {
    gfx_img *i = img(60, 40);
    gfx_img_draw_text(i, 0, 0, "H\nH", red);
    auto ink_rows = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < 60; x++)
                n += gfx_img_getpixel(i, x, y) != WHITE;
        return n;
    };
    EXPECT_GT(ink_rows(0, 13), 10);
    EXPECT_GT(ink_rows(14, 28), 10);
    EXPECT_EQ(ink_rows(30, 40), 0);
}

TEST_F(GfxTest, ImagesThatCannotBeHadAreNullAndNullDrawsNothing) {
    EXPECT_EQ(gfx_img_alloc(-1, 10), nullptr);
    EXPECT_EQ(gfx_img_alloc(10, GFX_IMG_MAXSIDE + 1), nullptr);
    gfx_img *empty = gfx_img_alloc(0, 0);
    ASSERT_NE(empty, nullptr);
    gfx_img_draw_line(empty, 0, 0, 5, 5, gfx_linestyle{white, red, 2.0f});
    gfx_img_free(empty);
    const gfx_point p[] = {
        {0, 0},
        {5, 5},
        {0, 5}
    };
    gfx_img_clear(nullptr, red);
    gfx_img_draw_line(nullptr, 0, 0, 5, 5, gfx_linestyle{white, red, 1.0f});
    gfx_img_draw_polygon(nullptr, p, 3, red);
    gfx_img_draw_text(nullptr, 0, 0, "x", red);
    gfx_img_draw_img(nullptr, 0, 0, 5, 5, nullptr, 0, 0);
    gfx_img_free(nullptr);
    EXPECT_EQ(gfx_img_getpixel(nullptr, 0, 0), 0u);
    ml_stats st;
    ml_get_stats(&st);
    EXPECT_EQ(st.blocks, 0);
}

TEST_F(GfxTest, PngIsWrittenWholeOrNotAtAll) {
    gfx_img *i = img(16, 8);
    scratch_dir scratch("gfx");
    std::string dir = scratch.path.string();
    ASSERT_FALSE(dir.empty());
    std::string ok = dir + "/a.png";
    EXPECT_EQ(gfx_img_write_png(i, ok.c_str()), 0);
    FILE *f = fopen(ok.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char sig[8] = {};
    EXPECT_EQ(fread(sig, 1, 8, f), 8u);
    fclose(f);
    EXPECT_EQ(sig[1], 'P');
    EXPECT_EQ(sig[2], 'N');
    EXPECT_EQ(access((ok + ".tmp").c_str(), F_OK), -1);
    std::string bad = dir + "/missing/a.png";
    EXPECT_EQ(gfx_img_write_png(i, bad.c_str()), -1);
    EXPECT_EQ(access(bad.c_str(), F_OK), -1);
}

TEST_F(GfxTest, PassGuardAndWindowCopyOnTheHeadlessWindow) {
    wnd_select_backend(WND_BACKEND_HEADLESS);
    wnd_headless_size(40, 30 + GFX_STATUSBAR_H);
    ASSERT_TRUE(wnd_register_class("T", wnd_default_proc));
    ASSERT_NE(wnd_create_window("T", "t"), 0);
    int w = -1, h = -1;
    draw_getsize(&w, &h);
    EXPECT_EQ(w, 0); // no paint answered yet
    EXPECT_EQ(h, 0);
    draw_wm_paint = 1;
    ASSERT_EQ(draw_start(), 1);
    EXPECT_EQ(draw_start(), 0); // nested pass
    draw_getsize(&w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    gfx_img *s = img(100, 100);
    gfx_img_clear(s, red);
    draw_screensize = {w, h};
    gfx_draw_img(0, 0, 100, 100, s, 0, 0);
    draw_stop();
    EXPECT_EQ(dont_draw, 0);
    EXPECT_EQ(draw_wm_paint, 0);
    EXPECT_EQ(wnd_frame_count(), 1);
    EXPECT_EQ(wnd_getpixel(39, 29), RED);
    EXPECT_EQ(wnd_getpixel(39, 30), WHITE); // the strip below the map area is erased, not copied to
    // The paint request was answered: the queue has nothing more to hand out.
    wnd_msg m;
    EXPECT_EQ(wnd_peek_message(&m), 0);
    // Drawing on the window at once, outside a pass.
    gfx_draw_rect(5, 5, 8, 7, white);
    EXPECT_EQ(wnd_getpixel(5, 5), WHITE);
    EXPECT_EQ(wnd_getpixel(7, 6), WHITE);
    EXPECT_EQ(wnd_getpixel(8, 6), RED);
    EXPECT_EQ(wnd_getpixel(7, 7), RED);
    EXPECT_EQ(wnd_frame_count(), 2);
    draw_screensize = {0, 0};
}

} // namespace
