// The glyph cache: masks of the map font's glyphs, rendered once by Cairo
// at one of GFX_GLYPH_ANGLES rotations and grown by the halo, then blended
// into images as small copies. Text with a halo and text along a road are
// drawn from it.
//
// Sections: the cache; blending; layout; drawing.
#include "core/tracked_alloc.h"
#include "core/utf8.h"
#include "platform/gfx.h"
#include "platform/gfx_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// On x86-64, masks are blended eight pixels at a time where the processor
// has AVX2 (asked once, at the first blend); TORVANEL_GLYPHS_NO_AVX2 builds
// without, to test the four-pixel path on such a machine.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                           \
    !defined(TORVANEL_GLYPHS_NO_AVX2)
#include <immintrin.h>
#define GLYPHS_AVX2 1
#define AVX2_FN __attribute__((target("avx2")))
#endif

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr int MASK_SIDE = 48;              // a glyph is rendered around the middle of a square this wide
constexpr int MASK_ORIGIN = MASK_SIDE / 2; // the glyph's origin in that square
constexpr int SLOTS = 4096;                // cache entries (a power of two); half full at most
constexpr int ARENA_BYTES = 1 << 20;       // mask bytes; a full arena empties the cache

// One mask of a cached glyph: w x h pixels from (x0, y0) relative to the
// glyph's origin. A row is pitch bytes (w rounded up to whole groups of
// four, the rest 0), so that the blend goes over a row four pixels at a
// time with no tail.
struct mask_box {
    int16_t x0, y0;
    int16_t w, h;  // 0 x 0: the glyph covers no pixel
    int16_t pitch; // bytes of a row, a multiple of 4
    int32_t off;   // into arena
};

// One cached glyph: the text's coverage over the box of its own pixels and
// the halo's over the larger box of the halo.
struct mask_entry {
    uint32_t index;
    int16_t bucket; // rotation, 0 .. GFX_GLYPH_ANGLES - 1; -1: free slot
    int16_t halo;
    mask_box m[2]; // 0: the text's, 1: the halo's
};

mask_entry *slots = nullptr;
int slots_used = 0;
uint8_t *arena = nullptr;
int arena_len = 0;
int made = 0;
int clears = 0; // times the cache was emptied

void cache_clear() {
    clears++;
    for (int i = 0; i < SLOTS; i++)
        slots[i].bucket = -1;
    slots_used = 0;
    arena_len = 0;
}

bool cache_ready() {
    if (slots)
        return true;
    slots = static_cast<mask_entry *>(ml_malloc(sizeof(mask_entry) * SLOTS));
    arena = static_cast<uint8_t *>(ml_malloc(ARENA_BYTES));
    if (!slots || !arena) {
        ml_free(slots);
        ml_free(arena);
        slots = nullptr;
        arena = nullptr;
        return false;
    }
    ml_addinfo(slots, "glyphtab");
    ml_addinfo(arena, "glyphmask");
    cache_clear();
    return true;
}

int bucket_of(float angle) {
    double turns = angle / (2 * PI);
    turns -= std::floor(turns);
    if (!std::isfinite(turns))
        return 0;
    // turns * GFX_GLYPH_ANGLES lies in [0, GFX_GLYPH_ANGLES]: rounded half up,
    // as std::lround rounds it (its fraction is exact).
    double at = turns * GFX_GLYPH_ANGLES;
    int whole = static_cast<int>(at);
    return (whole + (at - whole >= 0.5)) % GFX_GLYPH_ANGLES;
}

// Renders the glyph at its rotation and grows the halo around it.
bool render(mask_entry *e) {
    double ascent = 0;
    cairo_scaled_font_t *font = gfx_font(&ascent);
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, MASK_SIDE);
    static uint8_t cover[MASK_SIDE * MASK_SIDE * 4];
    memset(cover, 0, sizeof cover);
    cairo_surface_t *s = cairo_image_surface_create_for_data(cover, CAIRO_FORMAT_A8, MASK_SIDE, MASK_SIDE, stride);
    cairo_t *cr = cairo_create(s);
    cairo_translate(cr, MASK_ORIGIN, MASK_ORIGIN);
    cairo_rotate(cr, e->bucket * (2 * PI / GFX_GLYPH_ANGLES));
    cairo_set_font_face(cr, cairo_scaled_font_get_font_face(font));
    cairo_set_font_size(cr, GFX_FONT_SIZE);
    cairo_font_options_t *opt = cairo_font_options_create();
    cairo_scaled_font_get_font_options(font, opt);
    cairo_set_font_options(cr, opt);
    cairo_font_options_destroy(opt);
    cairo_glyph_t g = {e->index, 0, 0};
    cairo_show_glyphs(cr, &g, 1);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    made++;

    // The halo: the largest coverage within the halo's disc around each
    // pixel, doubled, so that the halo is solid wherever a glyph's edge
    // comes near (small glyphs cover few of their pixels wholly).
    static uint8_t halo[MASK_SIDE * MASK_SIDE];
    const int r = e->halo;
    // Only around the glyph's own pixels can the halo have any.
    int gx0 = MASK_SIDE, gy0 = MASK_SIDE, gx1 = -1, gy1 = -1;
    for (int y = 0; y < MASK_SIDE; y++)
        for (int x = 0; x < MASK_SIDE; x++)
            if (cover[y * stride + x]) {
                gx0 = std::min(gx0, x);
                gy0 = std::min(gy0, y);
                gx1 = std::max(gx1, x);
                gy1 = std::max(gy1, y);
            }
    int x0 = MASK_SIDE, y0 = MASK_SIDE, x1 = -1, y1 = -1;
    memset(halo, 0, sizeof halo);
    for (int y = std::max(0, gy0 - r); y <= std::min(MASK_SIDE - 1, gy1 + r); y++)
        for (int x = std::max(0, gx0 - r); x <= std::min(MASK_SIDE - 1, gx1 + r); x++) {
            uint8_t m = 0;
            for (int dy = -r; dy <= r; dy++)
                for (int dx = -r; dx <= r; dx++) {
                    int xx = x + dx, yy = y + dy;
                    if (dx * dx + dy * dy > r * r + r || xx < 0 || yy < 0 || xx >= MASK_SIDE || yy >= MASK_SIDE)
                        continue;
                    m = std::max(m, cover[yy * stride + xx]);
                }
            m = static_cast<uint8_t>(std::min(255, 2 * m));
            halo[y * MASK_SIDE + x] = m;
            if (m) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    if (x1 < 0) {
        e->m[0] = e->m[1] = mask_box{0, 0, 0, 0, 0, 0};
        return true;
    }
    // The halo is at least the coverage: the text's box lies inside the halo's.
    auto box = [](int bx0, int by0, int bx1, int by1) {
        int w = bx1 - bx0 + 1;
        return mask_box{
            static_cast<int16_t>(bx0 - MASK_ORIGIN), static_cast<int16_t>(by0 - MASK_ORIGIN), static_cast<int16_t>(w),
            static_cast<int16_t>(by1 - by0 + 1),     static_cast<int16_t>((w + 3) & ~3),      0};
    };
    mask_box text = box(gx0, gy0, gx1, gy1), around = box(x0, y0, x1, y1);
    int text_bytes = text.pitch * text.h, bytes = text_bytes + around.pitch * around.h;
    if (arena_len + bytes > ARENA_BYTES)
        return false;
    text.off = arena_len;
    around.off = arena_len + text_bytes;
    memset(arena + arena_len, 0, static_cast<size_t>(bytes));
    for (int y = 0; y < text.h; y++)
        memcpy(arena + text.off + y * text.pitch, cover + (gy0 + y) * stride + gx0, text.w);
    for (int y = 0; y < around.h; y++)
        memcpy(arena + around.off + y * around.pitch, halo + (y0 + y) * MASK_SIDE + x0, around.w);
    e->m[0] = text;
    e->m[1] = around;
    arena_len += bytes;
    return true;
}

// The cached masks of a glyph at a rotation and halo; nullptr when they cannot be had.
const mask_entry *lookup(uint32_t index, int bucket, int halo) {
    if (!cache_ready())
        return nullptr;
    for (int attempt = 0; attempt < 2; attempt++) {
        uint32_t h = (index * 2654435761u) ^ (static_cast<uint32_t>(bucket) * 40503u) ^ (halo * 977u);
        for (uint32_t i = h & (SLOTS - 1);; i = (i + 1) & (SLOTS - 1)) {
            mask_entry &e = slots[i];
            if (e.bucket < 0) {
                if (slots_used >= SLOTS / 2)
                    break;
                e.index = index;
                e.bucket = static_cast<int16_t>(bucket);
                e.halo = static_cast<int16_t>(halo);
                if (!render(&e)) {
                    e.bucket = -1;
                    break;
                }
                slots_used++;
                return &e;
            }
            if (e.index == index && e.bucket == bucket && e.halo == halo)
                return &e;
        }
        cache_clear();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Blending

// (s a + d (255 - a)) / 255 per channel, rounded: red and blue side by side
// in one word, green in another (each product fits its 16 bits), divided by
// 255 exactly as (t + 128 + (t + 128) / 256) / 256.
inline uint32_t blend(uint32_t d, uint32_t s, unsigned a) {
    if (a == 0)
        return d;
    if (a == 255)
        return s;
    unsigned na = 255 - a;
    uint32_t rb = (s & 0xff00ff) * a + (d & 0xff00ff) * na + 0x800080;
    uint32_t g = (s & 0xff00) * a + (d & 0xff00) * na + 0x8000;
    rb = ((rb + ((rb >> 8) & 0xff00ff)) >> 8) & 0xff00ff;
    g = ((g + ((g >> 8) & 0xff00)) >> 8) & 0xff00;
    return rb | g;
}

uint32_t rgb_of(const gfx_color &c) {
    return static_cast<uint32_t>(c.red >> 8) << 16 | static_cast<uint32_t>(c.green >> 8) << 8 |
           static_cast<uint32_t>(c.blue >> 8);
}

// Blends one mask of a glyph whose origin lies at (ox, oy) into the pixels
// px (stride pixels a row), four pixels at a time: four uncovered pixels in
// a row are passed over, four wholly covered ones set, the others blended
// as blend() does (a coverage of 0 leaves a pixel's colour as it is, 255
// sets it: the blend is exact at both ends). Only a glyph cut by the
// image's right edge has a tail pixel by pixel.
#if defined(__SSE2__)
typedef __m128i px4;
// The source colour four times, and as 16-bit lanes for two pixels.
struct source {
    px4 s4, s16;
};
source source_of(uint32_t rgb) {
    px4 s4 = _mm_set1_epi32(static_cast<int>(rgb));
    return {s4, _mm_unpacklo_epi8(s4, _mm_setzero_si128())};
}
// Each channel is a 16-bit lane: x = s a + d (255 - a) + 128 is at most
// 65153, and blend()'s (x + (x >> 8)) >> 8 is the high half of x * 257.
inline void group4(uint32_t *p, const uint8_t *mask, const source &src) {
    uint32_t four;
    memcpy(&four, mask, 4);
    if (four == 0)
        return;
    px4 *q = reinterpret_cast<px4 *>(p);
    if (four == 0xffffffffu) {
        _mm_storeu_si128(q, src.s4);
        return;
    }
    const px4 zero = _mm_setzero_si128();
    const px4 c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128), c257 = _mm_set1_epi16(257);
    px4 a = _mm_cvtsi32_si128(static_cast<int>(four));
    a = _mm_unpacklo_epi8(a, a);
    a = _mm_unpacklo_epi16(a, a); // each pixel's coverage in its four bytes
    px4 alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    px4 d = _mm_loadu_si128(q);
    px4 dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
    px4 xlo = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(src.s16, alo), _mm_mullo_epi16(dlo, _mm_sub_epi16(c255, alo))), c128);
    px4 xhi = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(src.s16, ahi), _mm_mullo_epi16(dhi, _mm_sub_epi16(c255, ahi))), c128);
    px4 r = _mm_packus_epi16(_mm_mulhi_epu16(xlo, c257), _mm_mulhi_epu16(xhi, c257));
    // The fourth byte of a blended pixel is 0, as blend() leaves it.
    _mm_storeu_si128(q, _mm_and_si128(r, _mm_set1_epi32(0x00ffffff)));
}
#else
typedef uint32_t px4 __attribute__((vector_size(16)));
struct source {
    px4 s4, s_rb, s_g;
};
source source_of(uint32_t rgb) {
    px4 s4 = {rgb, rgb, rgb, rgb};
    return {s4, s4 & 0xff00ff, s4 & 0xff00};
}
inline void group4(uint32_t *p, const uint8_t *mask, const source &src) {
    uint32_t four;
    memcpy(&four, mask, 4);
    if (four == 0)
        return;
    if (four == 0xffffffffu) {
        memcpy(p, &src.s4, sizeof src.s4);
        return;
    }
    px4 a = {mask[0], mask[1], mask[2], mask[3]};
    px4 na = 255 - a, d;
    memcpy(&d, p, sizeof d);
    px4 rb = src.s_rb * a + (d & 0xff00ff) * na + 0x800080;
    px4 g = src.s_g * a + (d & 0xff00) * na + 0x8000;
    rb = ((rb + ((rb >> 8) & 0xff00ff)) >> 8) & 0xff00ff;
    g = ((g + ((g >> 8) & 0xff00)) >> 8) & 0xff00;
    d = rb | g;
    memcpy(p, &d, sizeof d);
}
#endif

// Whole rows of G groups (a mask the image holds across), unrolled.
template <int G> void whole_rows(uint32_t *row, int stride, const uint8_t *mr, int rows, const source &src) {
    for (int y = 0; y < rows; y++, row += stride, mr += 4 * G)
        for (int k = 0; k < G; k++)
            group4(row + 4 * k, mr + 4 * k, src);
}

#if defined(GLYPHS_AVX2)
// group4 on eight pixels in 256-bit registers: each 128-bit half holds
// four pixels, its coverages spread from the eight mask bytes.
struct source8 {
    __m256i s8, s16;
};
AVX2_FN source8 source8_of(uint32_t rgb) {
    __m256i s8 = _mm256_set1_epi32(static_cast<int>(rgb));
    return {s8, _mm256_unpacklo_epi8(s8, _mm256_setzero_si256())};
}
AVX2_FN inline void group8(uint32_t *p, const uint8_t *mask, const source8 &src) {
    uint64_t eight;
    memcpy(&eight, mask, 8);
    if (eight == 0)
        return;
    __m256i *q = reinterpret_cast<__m256i *>(p);
    if (eight == ~0ull) {
        _mm256_storeu_si256(q, src.s8);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c255 = _mm256_set1_epi16(255), c128 = _mm256_set1_epi16(128), c257 = _mm256_set1_epi16(257);
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6,
                                            6, 6, 6, 7, 7, 7, 7);
    __m256i a = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(eight)), spread);
    __m256i alo = _mm256_unpacklo_epi8(a, zero), ahi = _mm256_unpackhi_epi8(a, zero);
    __m256i d = _mm256_loadu_si256(q);
    __m256i dlo = _mm256_unpacklo_epi8(d, zero), dhi = _mm256_unpackhi_epi8(d, zero);
    __m256i xlo = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(src.s16, alo), _mm256_mullo_epi16(dlo, _mm256_sub_epi16(c255, alo))), c128);
    __m256i xhi = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(src.s16, ahi), _mm256_mullo_epi16(dhi, _mm256_sub_epi16(c255, ahi))), c128);
    __m256i r = _mm256_packus_epi16(_mm256_mulhi_epu16(xlo, c257), _mm256_mulhi_epu16(xhi, c257));
    _mm256_storeu_si256(q, _mm256_and_si256(r, _mm256_set1_epi32(0x00ffffff)));
}

// whole_rows with the groups taken two at a time.
template <int G>
AVX2_FN void whole_rows8(uint32_t *row, int stride, const uint8_t *mr, int rows, uint32_t rgb, const source &src) {
    const source8 src8 = source8_of(rgb);
    for (int y = 0; y < rows; y++, row += stride, mr += 4 * G) {
        for (int k = 0; k + 2 <= G; k += 2)
            group8(row + 4 * k, mr + 4 * k, src8);
        if (G % 2)
            group4(row + 4 * (G - 1), mr + 4 * (G - 1), src);
    }
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void blit(uint32_t *px, int stride, const gfx_img *img, const mask_box &e, int ox, int oy, uint32_t rgb) {
    const uint8_t *m = arena + e.off;
    int bx = ox + e.x0, by = oy + e.y0;
    int right = img->width - bx;
    int xa = std::max(0, -bx), xb = std::min<int>(e.w, right);
    // The groups of four end at the row's pitch when the image holds them.
    int xg = std::min<int>(e.pitch, right);
    int ya = std::max(0, -by), yb = std::min<int>(e.h, img->height - by);
    if (ya >= yb)
        return;
    const source src = source_of(rgb);
    uint32_t *row0 = px + static_cast<long>(by + ya) * stride + bx;
    const uint8_t *mr0 = m + ya * e.pitch;
    if (xa == 0 && xg == e.pitch) {
#if defined(GLYPHS_AVX2)
        if (has_avx2())
            switch (e.pitch / 4) {
            case 2:
                return whole_rows8<2>(row0, stride, mr0, yb - ya, rgb, src);
            case 3:
                return whole_rows8<3>(row0, stride, mr0, yb - ya, rgb, src);
            case 4:
                return whole_rows8<4>(row0, stride, mr0, yb - ya, rgb, src);
            case 5:
                return whole_rows8<5>(row0, stride, mr0, yb - ya, rgb, src);
            case 6:
                return whole_rows8<6>(row0, stride, mr0, yb - ya, rgb, src);
            default:
                break;
            }
#endif
        switch (e.pitch / 4) {
        case 1:
            return whole_rows<1>(row0, stride, mr0, yb - ya, src);
        case 2:
            return whole_rows<2>(row0, stride, mr0, yb - ya, src);
        case 3:
            return whole_rows<3>(row0, stride, mr0, yb - ya, src);
        case 4:
            return whole_rows<4>(row0, stride, mr0, yb - ya, src);
        case 5:
            return whole_rows<5>(row0, stride, mr0, yb - ya, src);
        case 6:
            return whole_rows<6>(row0, stride, mr0, yb - ya, src);
        default:
            break;
        }
    }
    for (int y = ya; y < yb; y++) {
        uint32_t *row = px + static_cast<long>(by + y) * stride + bx;
        const uint8_t *mr = m + y * e.pitch;
        int x = xa;
        for (; x + 4 <= xg; x += 4)
            group4(row + x, mr + x, src);
        for (; x < xb; x++)
            row[x] = blend(row[x], rgb, mr[x]);
    }
}

// A pixel coordinate from a float, far-off values kept far off; halves
// rounded away from 0 as std::lround does (v minus its integer part is
// exact below 2^23).
int round_px(float v) {
    if (!(v > -1e6f && v < 1e6f))
        return v > 0 ? 1000000 : -1000000;
    int i = static_cast<int>(v);
    float f = v - static_cast<float>(i);
    return f >= 0.5f ? i + 1 : f <= -0.5f ? i - 1 : i;
}

void draw_run(gfx_img *img, const gfx_glyph *g, int n, gfx_color c, gfx_color halo_color, int halo_px) {
    halo_px = std::clamp(halo_px, 0, GFX_HALO_MAX);
    // The masks are looked up once for both passes; a lookup that empties
    // the cache (a full arena) would drop those of the glyphs before it, so
    // the run is cut into pieces that the cache holds whole.
    static const mask_entry *masks[GFX_GLYPHS_MAX];
    int stride = 0;
    uint32_t *px = gfx_img_pixels(img, &stride);
    for (int from = 0; from < n; from += GFX_GLYPHS_MAX) {
        int cnt = std::min(n - from, GFX_GLYPHS_MAX);
        int clears_before = clears;
        for (int i = 0; i < cnt; i++)
            masks[i] = lookup(g[from + i].index, bucket_of(g[from + i].angle), halo_px);
        if (clears != clears_before) {
            // The cache was emptied on the way: look the masks up one by one.
            for (int pass = halo_px > 0 ? 1 : 0; pass >= 0; pass--)
                for (int i = 0; i < cnt; i++) {
                    const mask_entry *e = lookup(g[from + i].index, bucket_of(g[from + i].angle), halo_px);
                    if (e && e->m[1].w > 0)
                        blit(px, stride, img, e->m[pass], round_px(g[from + i].x), round_px(g[from + i].y),
                             rgb_of(pass ? halo_color : c));
                }
            continue;
        }
        for (int pass = halo_px > 0 ? 1 : 0; pass >= 0; pass--) {
            uint32_t rgb = rgb_of(pass ? halo_color : c);
            for (int i = 0; i < cnt; i++)
                if (masks[i] && masks[i]->m[1].w > 0)
                    blit(px, stride, img, masks[i]->m[pass], round_px(g[from + i].x), round_px(g[from + i].y), rgb);
        }
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Layout

namespace {
// Layouts of the texts met lately (street names come back frame after
// frame, and in many pieces of one road; a frame of the map at 1 m per
// pixel has a few hundred): sets of LAYOUT_WAYS entries chosen by a hash of
// the text, the least recently used of a set replaced, short texts only.
// A layout is one line, so only each glyph's index and x are kept (its y
// and angle are 0).
constexpr int LAYOUT_SETS = 256; // a power of two
constexpr int LAYOUT_WAYS = 4;
constexpr int LAYOUT_TEXT = 64;   // bytes of a text kept, terminator included
constexpr int LAYOUT_GLYPHS = 48; // glyphs of a layout kept
struct layout_glyph {
    uint32_t index;
    float x;
};
struct layout_entry {
    uint32_t hash;
    uint32_t used; // layout_clock when last met: the smallest of a set goes first
    int8_t strict; // -1: a free entry
    int16_t n;     // -1: the font lacks a glyph
    float advance;
    char text[LAYOUT_TEXT];
    layout_glyph g[LAYOUT_GLYPHS];
};
layout_entry *layouts = nullptr;
uint32_t layout_clock = 0;

uint32_t text_hash(const char *text, size_t len) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; i++)
        h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return h;
}

// The set of the text; nullptr for a text too long to keep or no memory.
layout_entry *layout_set(uint32_t hash, size_t len) {
    if (len >= LAYOUT_TEXT)
        return nullptr;
    if (!layouts) {
        layouts = static_cast<layout_entry *>(ml_malloc(sizeof(layout_entry) * LAYOUT_SETS * LAYOUT_WAYS));
        if (!layouts)
            return nullptr;
        ml_addinfo(layouts, "glyphlay");
        for (int i = 0; i < LAYOUT_SETS * LAYOUT_WAYS; i++) {
            layouts[i].strict = -1;
            layouts[i].hash = layouts[i].used = 0;
        }
    }
    return &layouts[(hash & (LAYOUT_SETS - 1)) * LAYOUT_WAYS];
}

// The kept layout of the text, else nullptr.
layout_entry *layout_find(layout_entry *set, uint32_t hash, const char *text, size_t len, bool strict) {
    for (int k = 0; k < LAYOUT_WAYS; k++) {
        layout_entry &e = set[k];
        if (e.strict == static_cast<int8_t>(strict) && e.hash == hash && memcmp(e.text, text, len + 1) == 0) {
            e.used = ++layout_clock;
            return &e;
        }
    }
    return nullptr;
}

int layout_uncached(const char *text, gfx_glyph *out, int max, float *advance, bool strict);

// Keeps the layout of n glyphs (n -1: the font lacks one) in the set, in
// place of the least recently used entry; a layout of more than one line
// is not kept.
void layout_keep(layout_entry *set, uint32_t hash, const char *text, size_t len, bool strict, const gfx_glyph *g, int n,
                 float advance) {
    for (int i = 0; i < n; i++)
        if (g[i].y != 0 || g[i].angle != 0)
            return;
    layout_entry *e = &set[0];
    for (int k = 1; k < LAYOUT_WAYS; k++)
        if (set[k].strict < 0 || (e->strict >= 0 && set[k].used < e->used))
            e = &set[k];
    e->hash = hash;
    e->used = ++layout_clock;
    memcpy(e->text, text, len + 1);
    e->strict = static_cast<int8_t>(strict);
    e->n = static_cast<int16_t>(n);
    e->advance = advance;
    for (int i = 0; i < n; i++)
        e->g[i] = {g[i].index, g[i].x};
}

// The glyphs of one line; strict: -1 when the font lacks one of them, else
// the font's stand-in glyph takes its place, as in gfx_img_draw_text.
int layout(const char *text, gfx_glyph *out, int max, float *advance, bool strict) {
    *advance = 0;
    if (!text)
        return 0;
    size_t len = strlen(text);
    uint32_t hash = text_hash(text, len);
    layout_entry *set = layout_set(hash, len);
    if (const layout_entry *e = set ? layout_find(set, hash, text, len, strict) : nullptr) {
        *advance = e->advance;
        if (e->n < 0 || e->n > max)
            return -1;
        for (int i = 0; i < e->n; i++)
            out[i] = gfx_glyph{e->g[i].index, e->g[i].x, 0.0f, 0.0f};
        return e->n;
    }
    int n = layout_uncached(text, out, max, advance, strict);
    if (set && n <= LAYOUT_GLYPHS && (n >= 0 || strict))
        layout_keep(set, hash, text, len, strict, out, n, *advance);
    return n;
}

int layout_uncached(const char *text, gfx_glyph *out, int max, float *advance, bool strict) {
    cairo_scaled_font_t *font = gfx_font(nullptr);
    cairo_glyph_t *gl = nullptr;
    int n = 0;
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text, -1, &gl, &n, nullptr, nullptr, nullptr) !=
        CAIRO_STATUS_SUCCESS)
        return -1;
    int rc = n;
    if (n > max)
        rc = -1;
    for (int i = 0; rc >= 0 && i < n; i++) {
        // Glyph 0 is the font's stand-in for a character it does not have.
        if (gl[i].index == 0 && strict) {
            rc = -1;
            break;
        }
        out[i] = gfx_glyph{static_cast<uint32_t>(gl[i].index), static_cast<float>(gl[i].x), static_cast<float>(gl[i].y),
                           0.0f};
    }
    if (rc >= 0) {
        cairo_text_extents_t te;
        cairo_scaled_font_glyph_extents(font, gl, n, &te);
        *advance = static_cast<float>(te.x_advance);
    }
    cairo_glyph_free(gl);
    return rc;
}
} // namespace

bool gfx_text_advance_cached(const char *text, double *advance) {
    size_t len = strlen(text);
    if (len >= LAYOUT_TEXT)
        return false;
    // A kept layout gives its advance without its glyphs.
    uint32_t hash = text_hash(text, len);
    layout_entry *set = layout_set(hash, len);
    if (const layout_entry *e = set ? layout_find(set, hash, text, len, false) : nullptr) {
        if (e->n < 0 || e->n > LAYOUT_GLYPHS)
            return false;
        *advance = e->advance;
        return true;
    }
    static gfx_glyph g[LAYOUT_GLYPHS];
    float adv = 0;
    int n = layout(text, g, LAYOUT_GLYPHS, &adv, false);
    if (n < 0)
        return false;
    *advance = adv;
    return true;
}

int gfx_text_glyphs(const char *text, gfx_glyph *out, int max, float *advance) {
    return layout(text, out, max, advance, true);
}

int gfx_glyph_box(const gfx_glyph *g, int halo, int *x0, int *y0, int *x1, int *y1) {
    *x0 = *y0 = *x1 = *y1 = 0;
    const mask_entry *e = lookup(g->index, bucket_of(g->angle), std::clamp(halo, 0, GFX_HALO_MAX));
    if (!e || e->m[1].w == 0)
        return 0;
    int ox = round_px(g->x), oy = round_px(g->y);
    *x0 = ox + e->m[1].x0;
    *y0 = oy + e->m[1].y0;
    *x1 = *x0 + e->m[1].w;
    *y1 = *y0 + e->m[1].h;
    return 1;
}

// ---------------------------------------------------------------------------
// Drawing

void gfx_img_draw_glyphs(gfx_img *img, const gfx_glyph *g, int n, gfx_color c, gfx_color halo_color, int halo_px) {
    if (!img || !g || n <= 0)
        return;
    draw_run(img, g, n, c, halo_color, halo_px);
}

void gfx_img_draw_text_halo(gfx_img *img, int x, int y, const char *text, gfx_color c, gfx_color halo_color,
                            int halo_px) {
    if (!img || !text)
        return;
    double ascent = 0;
    cairo_scaled_font_t *font = gfx_font(&ascent);
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(font, &fe);
    // The same lines as gfx_img_draw_text: the prefix rule applied, a line
    // feed starting the next line, the text cut to what that draws.
    char line[GFX_TEXTLEN * 3 + 1];
    static gfx_glyph glyphs[GFX_GLYPHS_MAX];
    struct mark {
        int x, w, row;
    } marks[GFX_TEXTLEN];
    int marks_cnt = 0, total = 0, row = 0;
    size_t cut = strnlen(text, GFX_TEXTLEN * 3);
    size_t i = 0;
    while (i <= cut) {
        int len = 0, under[GFX_TEXTLEN], under_cnt = 0;
        while (i < cut && text[i] != '\n' && len < static_cast<int>(sizeof line) - 5) {
            if (text[i] == '&') {
                i++;
                if (i >= cut || text[i] == '\n')
                    break;
                if (text[i] != '&' && under_cnt < GFX_TEXTLEN)
                    under[under_cnt++] = len;
            }
            // One whole character.
            int n = 1;
            while (!utf8_boundary(text, cut, i + n) && n < UTF8_MAXLEN)
                n++;
            memcpy(line + len, text + i, n);
            len += n;
            i += n;
        }
        line[len] = 0;
        int baseline = y + static_cast<int>(std::lround(row * fe.height + ascent));
        float adv = 0;
        int n = len ? layout(line, glyphs + total, GFX_GLYPHS_MAX - total, &adv, false) : 0;
        for (int k = 0; k < n; k++) {
            glyphs[total + k].x += static_cast<float>(x);
            glyphs[total + k].y += static_cast<float>(baseline);
        }
        for (int k = 0; n > 0 && k < under_cnt && marks_cnt < GFX_TEXTLEN; k++) {
            cairo_text_extents_t before, one;
            char keep = line[under[k]];
            line[under[k]] = 0;
            cairo_scaled_font_text_extents(font, line, &before);
            line[under[k]] = keep;
            int m = 1;
            while (!utf8_boundary(line, static_cast<size_t>(len), static_cast<size_t>(under[k] + m)))
                m++;
            char ch[8] = {};
            memcpy(ch, line + under[k], m);
            cairo_scaled_font_text_extents(font, ch, &one);
            marks[marks_cnt++] = {x + static_cast<int>(std::floor(before.x_advance)),
                                  std::max(1, static_cast<int>(std::ceil(one.x_advance))), baseline + 1};
        }
        if (n > 0)
            total += n;
        if (i < cut && text[i] == '\n') {
            i++;
            row++;
            continue;
        }
        break;
    }
    draw_run(img, glyphs, total, c, halo_color, halo_px);
    for (int k = 0; k < marks_cnt; k++) {
        gfx_img_fill_rect(img, marks[k].x, marks[k].row, marks[k].x + marks[k].w, marks[k].row + 1, c);
    }
}

void gfx_glyphs_reset() {
    ml_free(layouts);
    layouts = nullptr;
    layout_clock = 0;
    ml_free(slots);
    ml_free(arena);
    slots = nullptr;
    arena = nullptr;
    slots_used = arena_len = 0;
    made = 0;
}

int gfx_glyphs_made() {
    return made;
}
