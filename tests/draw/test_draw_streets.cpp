// Street names along the roads, label halos and the looks of the map: the
// names' placement on handmade ways (upright, inside, clear of each other and
// of what covers the map), renders of the sample and of an imported extract
// at each scale through `torvanel render --labels`, the contrast of each
// label against its halo read from the PNG, and the sun that switches auto.
#include "../shell_run.h"
#include "draw_fixture.h"

#include "draw/draw_map.h"
#include "draw/draw_streets.h"

#include <cairo.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace {
struct json_label {
    std::string text, kind;
    int x, y, w, h;
    long long way;
};

// The labels list as render writes it: one object a line.
std::vector<json_label> read_labels(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::vector<json_label> out;
    std::string line;
    std::regex re(
        R"re(\{"text":"((?:[^"\\]|\\.)*)","kind":"(\w+)","box":\[(-?\d+),(-?\d+),(\d+),(\d+)\](?:,"way":(\d+))?\})re");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            out.push_back({m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]),
                           m[7].matched ? std::stoll(m[7]) : 0});
    }
    return out;
}

bool overlap(const json_label &a, const json_label &b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The pixels of a PNG, 0x00RRGGBB.
struct png {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};
png read_png(const std::filesystem::path &p) {
    png out;
    cairo_surface_t *s = cairo_image_surface_create_from_png(p.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        out.w = cairo_image_surface_get_width(s);
        out.h = cairo_image_surface_get_height(s);
        int stride = cairo_image_surface_get_stride(s);
        const unsigned char *d = cairo_image_surface_get_data(s);
        for (int y = 0; y < out.h; y++)
            for (int x = 0; x < out.w; x++)
                out.px.push_back(*reinterpret_cast<const uint32_t *>(d + y * stride + 4 * x) & 0xffffffu);
    }
    cairo_surface_destroy(s);
    return out;
}

gfx_color from_rgb(uint32_t v) {
    gfx_color c;
    color_alloc(&c, static_cast<uint16_t>(((v >> 16) & 0xff) * 257), static_cast<uint16_t>(((v >> 8) & 0xff) * 257),
                static_cast<uint16_t>((v & 0xff) * 257));
    return c;
}
} // namespace

class DrawStreets : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        open_window(W, H);
    }
    // The street labels of the last map image.
    std::vector<draw_label_info> streets() {
        const draw_label_info *l = nullptr;
        int n = draw_labels_list(&l);
        std::vector<draw_label_info> out;
        for (int i = 0; i < n; i++)
            if (l[i].kind == DRAW_LABEL_STREET)
                out.push_back(l[i]);
        return out;
    }
    // A straight named road from pixel (x0, y0) to (x1, y1) of the screen.
    void road(int64_t id, int type, int x0, int y0, int x1, int y1, const char *name) {
        add_way(id, type, 0, {geo(x0, y0), geo((x0 + x1) / 2, (y0 + y1) / 2), geo(x1, y1)}, {}, name);
    }
};

// Roads in every direction: each name reads from left to right, its glyphs
// turned no further than upright, inside the map image.
TEST_F(DrawStreets, NamesStandUprightInEveryDirection) {
    struct {
        int x0, y0, x1, y1;
    } dirs[] = {
        {20,  40,  220, 40 }, // east
        {220, 80,  20,  80 }, // west
        {20,  300, 20,  110}, // north
        {225, 110, 225, 300}, // south
        {50,  290, 110, 190}, // north-east
        {200, 210, 130, 300}, // south-west
    };
    // Names of their own: the same name is not repeated within 200 pixels.
    const char *names[] = {"Rue de la Paix", "Rue du Port", "Rue Grimaldi", "Rue Bellevue", "Rue Basse", "Rue Haute"};
    int id = 1;
    for (const auto &d : dirs) {
        road(id, 3, d.x0, d.y0, d.x1, d.y1, names[id - 1]);
        id++;
    }
    draw_redrawmap();
    std::vector<draw_label_info> s = streets();
    ASSERT_EQ(s.size(), std::size(dirs)) << "one name on each road";
    for (const draw_label_info &l : s) {
        SCOPED_TRACE(l.way);
        ASSERT_GE(l.glyph_cnt, 9);
        for (int i = 0; i < l.glyph_cnt; i++) {
            float a = l.glyphs[i].angle;
            EXPECT_LE(std::fabs(a), 3.14159f / 2 + 0.01f) << "glyph " << i << " upside down";
            if (i > 0) {
                float dx = l.glyphs[i].x - l.glyphs[i - 1].x, dy = l.glyphs[i].y - l.glyphs[i - 1].y;
                EXPECT_GT(dx * std::cos(a) + dy * std::sin(a), 0.0f) << "glyph " << i << " out of reading order";
            }
        }
        EXPECT_GE(l.box.x0, 0);
        EXPECT_GE(l.box.y0, 0);
        EXPECT_LE(l.box.x1, img_map->width);
        EXPECT_LE(l.box.y1, img_map->height);
    }
}

// A long road carries its name about every 300 pixels; a short one and a
// one-pixel one carry none; names the font cannot draw or cannot order
// (CJK, right to left) are left out; a name of the largest size fits a long road.
class DrawStreetsWide : public DrawStreets {
  protected:
    void SetUp() override {
        W = 480; // a map image of 960 pixels across
        DrawStreets::SetUp();
    }
};
TEST_F(DrawStreetsWide, RepeatsOnLongRoadsAndSkipsWhatCannotBeDrawn) {
    std::string longest(MAP_W_NAMELEN - 1, 'e');
    add_way(1, 3, 0, {geo(-400, 20), geo(880, 20)}, {}, "Avenue Longue");
    road(2, 3, 100, 60, 130, 60, "Avenue Courte"); // 30 pixels: too short for its name
    road(3, 3, 50, 100, 51, 100, "Rue");           // one pixel
    road(4, 3, 0, 140, 479, 140, "東京通り");
    road(5, 3, 0, 180, 479, 180, "שדרות רוטשילד");
    add_way(6, 3, 0, {geo(-400, 240), geo(880, 240)}, {}, longest.c_str());
    draw_redrawmap();
    int longs = 0, longests = 0;
    for (const draw_label_info &l : streets()) {
        SCOPED_TRACE(l.text);
        EXPECT_TRUE(l.way == 1 || l.way == 6) << "only the long roads carry names";
        longs += l.way == 1;
        longests += l.way == 6;
    }
    // 960 pixels of road in the map image: its middle and 300 pixels to each side.
    EXPECT_EQ(longs, 3);
    EXPECT_GE(longests, 1);
}

// Labels of 300 bytes and in scripts the font lacks: cut or drawn with the
// font's stand-in glyphs, listed with their boxes, never a crash.
TEST_F(DrawStreets, OverlongAndForeignLabelsAreCut) {
    std::string long_name(300, 'M');
    add_place(1, 3, geo(10, 60), long_name.c_str());
    add_poi(2, 0, geo(120, 200), "東京タワー");
    draw_redrawmap();
    const draw_label_info *l = nullptr;
    int n = draw_labels_list(&l);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_LE(strlen(l[i].text), static_cast<size_t>(DRAW_LABEL_TEXTMAX));
        EXPECT_LT(l[i].box.x0, l[i].box.x1);
    }
    EXPECT_GT(count_not_bg(0, 50, W - 1, 80), 100) << "the long name drawn, cut by the image's edge";
}

// A road's label is its name, else its first reference; a name with a
// letter of a script written from right to left anywhere in it is left out,
// one in the scripts whose lead bytes lie just below or share them kept.
TEST_F(DrawStreets, LabelIsTheNameElseTheFirstReference) {
    struct {
        const char *name, *ref;
        const char *label; // nullptr: none
    } cases[] = {
        {"Quai Albert 1er",                 "D6007",     "Quai Albert 1er"               },
        {"",                                "D6007;E74", "D6007"                         },
        {"",                                "M6",        "M6"                            },
        {"",                                ";E74",      nullptr                         },
        {"",                                "",          nullptr                         },
        {"Ulitsa Улица Ленина",  "",          "Ulitsa Улица Ленина"}, // lead bytes 0xd0, 0xd1
        {"Rue d'Erevan \u0589",             "",          "Rue d'Erevan \u0589"           }, // lead byte 0xd6, Armenian
        {"Rue Herzl \u05d4\u05e8",          "",          nullptr                         },
        {"Avenue \u0634\u0627\u0631\u0639", "",          nullptr                         },
        {"Rue \ufefb",                      "",          nullptr                         }, // a presentation form, lead byte 0xef
        {"Avenue Princesse Grace \u05d0",   "",          nullptr                         }, // past the first 16 bytes
        {"Rue \ufb1d",                      "",          nullptr                         },
        {"Rue \ufb01",                      "",          "Rue \ufb01"                    }, // lead byte 0xef, a Latin ligature
    };
    gfx_img *img = gfx_img_alloc(400, 100);
    ASSERT_NE(img, nullptr);
    const draw_ipoint line[] = {
        {20,  50},
        {380, 50}
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name[0] ? c.name : c.ref);
        map_way w{};
        w.id = 7;
        w.type = 3;
        snprintf(w.name, sizeof w.name, "%s", c.name);
        snprintf(w.ref, sizeof w.ref, "%s", c.ref);
        draw_labels_begin(img);
        draw_streets_begin(400, 100, 0, 0, 400, 100);
        draw_street_add(&w, line, 2);
        draw_labels_end();
        const draw_label_info *l = nullptr;
        int n = draw_labels_list(&l);
        if (!c.label) {
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_EQ(n, 1);
        EXPECT_STREQ(l[0].text, c.label);
        EXPECT_EQ(l[0].way, 7);
    }
    gfx_img_free(img);
}

// Names keep clear of the boxes other modules cover the screen with, of the
// scale bar, and of each other; with decluttering, no two labels meet.
TEST_F(DrawStreets, NamesKeepClearOfPanelsAndEachOther) {
    static const draw_label_box panel = {0, 100, 240, 160};
    draw_hook.label_keepout = [](draw_label_box *b, int max) {
        if (max < 1)
            return 0;
        b[0] = panel;
        return 1;
    };
    for (int i = 0; i < 8; i++) {
        std::string name = "Chemin des Crêtes " + std::to_string(i + 1);
        road(10 + i, 3, 10, 20 + 38 * i, 230, 24 + 38 * i, name.c_str());
    }
    road(30, 3, 120, 10, 122, 310, "Rue Traversière");
    draw_redrawmap();
    draw_hook.label_keepout = nullptr;
    int ox = img_map->width / 2 - W / 2, oy = img_map->height / 2 - H / 2;
    draw_label_box scale;
    ASSERT_TRUE(draw_scalebar_box(W, H, &scale));
    std::vector<draw_label_info> s = streets();
    ASSERT_GE(s.size(), 4u);
    for (const draw_label_info &l : s) {
        draw_label_box b = {l.box.x0 - ox, l.box.y0 - oy, l.box.x1 - ox, l.box.y1 - oy};
        for (const draw_label_box &k : {panel, scale})
            EXPECT_FALSE(b.x0 < k.x1 && k.x0 < b.x1 && b.y0 < k.y1 && k.y0 < b.y1)
                << l.text << " at " << b.x0 << "," << b.y0;
    }
    const draw_label_info *all = nullptr;
    int n = draw_labels_list(&all);
    for (int i = 0; i < n; i++)
        for (int k = i + 1; k < n; k++)
            EXPECT_FALSE(all[i].box.x0 < all[k].box.x1 && all[k].box.x0 < all[i].box.x1 &&
                         all[i].box.y0 < all[k].box.y1 && all[k].box.y0 < all[i].box.y1)
                << all[i].text << " meets " << all[k].text;
}

// The vehicle's road wins a crossing over a road of higher rank.
TEST_F(DrawStreets, TheVehiclesRoadIsPreferred) {
    road(1, 0, 20, 160, 220, 160, "Autoroute du Soleil");
    road(2, 3, 120, 40, 120, 300, "Rue du Vehicule");
    draw_redrawmap();
    auto has = [&](long long way) {
        for (const draw_label_info &l : streets())
            if (l.way == way)
                return true;
        return false;
    };
    ASSERT_TRUE(has(1));
    drawgps_on_way_id = 2;
    draw_redrawmap();
    EXPECT_TRUE(has(2));
    drawgps_on_way_id = 0;
}

TEST_F(DrawStreets, SettingsSwitchNamesAndHalosOff) {
    road(1, 3, 20, 160, 220, 160, "Rue de la Paix");
    add_place(2, 3, geo(100, 60), "Sainte-Dévote");
    draw_redrawmap();
    ASSERT_EQ(streets().size(), 1u);
    const draw_label_info *l = nullptr;
    int n = draw_labels_list(&l);
    int halo_w = 0;
    for (int i = 0; i < n; i++)
        if (l[i].kind == DRAW_LABEL_PLACE)
            halo_w = l[i].box.x1 - l[i].box.x0;
    draw_street_names = 0;
    draw_label_halo = 0;
    draw_redrawmap();
    EXPECT_TRUE(streets().empty());
    n = draw_labels_list(&l);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(l[0].box.x1 - l[0].box.x0, halo_w - 2 * DRAW_LABEL_HALO_PX) << "the box without its halo";
}

// The sun over Monaco on 21 June 2024 sets at 19:15 UTC and rises at 03:55;
// north of the polar circle it neither sets at midsummer nor rises at midwinter.
TEST(DrawSun, DayAndNightBySunAndAutoFollowsIt) {
    struct {
        long long t;
        float lon, lat;
        int look;
    } rows[] = {
        {1718996400, 7.42f,  43.73f, DRAW_PALETTE_DAY  }, // 2024-06-21 19:00 UTC
        {1718998800, 7.42f,  43.73f, DRAW_PALETTE_NIGHT}, // 19:40
        {1718940000, 7.42f,  43.73f, DRAW_PALETTE_NIGHT}, // 03:20
        {1718943600, 7.42f,  43.73f, DRAW_PALETTE_DAY  }, // 04:20
        {1718928000, 18.96f, 69.65f, DRAW_PALETTE_DAY  }, // Tromsø, midnight
        {1734782400, 18.96f, 69.65f, DRAW_PALETTE_NIGHT}, // Tromsø, 2024-12-21 noon
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.t);
        EXPECT_EQ(draw_palette_by_sun(r.t, r.lon, r.lat), r.look);
    }
}

TEST_F(DrawStreets, AutoSwitchesAtSunsetAndUnknownLooksKeepClassic) {
    view_lon = 7.42f;
    view_lat = 43.73f;
    draw_palette = DRAW_PALETTE_AUTO;
    draw_test_now = 1718996400; // before sunset
    draw();
    EXPECT_EQ(draw_palette_shown, DRAW_PALETTE_DAY);
    EXPECT_EQ(gfx_img_getpixel(img_map, 0, 0), rgb(color_bg));
    draw_test_now = 1718998800; // after it
    draw();
    EXPECT_EQ(draw_palette_shown, DRAW_PALETTE_NIGHT);
    EXPECT_EQ(gfx_img_getpixel(img_map, 0, 0), rgb(color_bg)) << "the map drawn anew in the night look";

    EXPECT_EQ(draw_palette_set("sepia"), -1);
    EXPECT_EQ(draw_palette, DRAW_PALETTE_CLASSIC);
    EXPECT_NE(strstr(statusline_text, "\"sepia\""), nullptr) << statusline_text;
    draw();
    EXPECT_EQ(draw_palette_shown, DRAW_PALETTE_CLASSIC);
}

// Through `torvanel render --labels`: on the sample and on an imported
// extract at 1, 2, 5 and 20 m/px in each look, street names on named roads,
// every label inside the image, none meeting another, and every label's
// text against its halo at 4.5 : 1 or better, read from the PNG.
class DrawStreetsRender : public DrawTest {
  protected:
    std::string dirs(const std::string &data) {
        return " --config-dir '" + (root / "cfg").string() + "' --log-dir '" + (root / "log").string() +
               "' --data-dir '" + data + "'";
    }
    void check(const std::string &data, const char *lon, const char *lat, const char *scale, const char *look,
               int min_streets) {
        SCOPED_TRACE(testing::Message() << data << " " << scale << " " << look);
        std::filesystem::path out = root / "f.png", labels = root / "f.json";
        shell_result r = torvanel_run(std::string("render --lon ") + lon + " --lat " + lat + " --scale " + scale +
                                          " --palette " + look + " --size 320x400 -o '" + out.string() +
                                          "' --labels '" + labels.string() + "'" + dirs(data),
                                      true);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<json_label> l = read_labels(labels);
        png img = read_png(out);
        ASSERT_EQ(img.w, 320);
        int streets = 0;
        draw_palette_apply(draw_palette_parse(look));
        uint32_t halo = rgb(color_halo), plate = 0xffffff;
        for (size_t i = 0; i < l.size(); i++) {
            SCOPED_TRACE(l[i].text);
            streets += l[i].kind == "street";
            ASSERT_TRUE(l[i].x >= 0 && l[i].y >= 0 && l[i].x + l[i].w <= img.w && l[i].y + l[i].h <= img.h);
            // Map labels never meet; the scale bar (over the map) meets no street name.
            for (size_t k = i + 1; k < l.size(); k++) {
                bool bar = l[i].kind == "scale" || l[k].kind == "scale";
                bool street = l[i].kind == "street" || l[k].kind == "street";
                if (!bar || street) {
                    EXPECT_FALSE(overlap(l[i], l[k])) << "meets " << l[k].text;
                }
            }
            // The halo's pixels are there, and the pixel farthest from them
            // in luminance (the text's full cover) stands out 4.5 : 1; a label
            // cut by the image's edge may have lost either.
            if (l[i].x == 0 || l[i].y == 0 || l[i].x + l[i].w == img.w || l[i].y + l[i].h == img.h)
                continue;
            uint32_t h = l[i].kind == "scale" ? plate : halo;
            int halo_px = 0;
            double best = 1;
            for (int y = l[i].y; y < l[i].y + l[i].h; y++)
                for (int x = l[i].x; x < l[i].x + l[i].w; x++) {
                    halo_px += img.at(x, y) == h;
                    best = std::max(best, draw_contrast(from_rgb(img.at(x, y)), from_rgb(h)));
                }
            EXPECT_GT(halo_px, 0);
            EXPECT_GE(best, DRAW_LABEL_CONTRAST);
        }
        EXPECT_GE(streets, min_streets);
    }
};

TEST_F(DrawStreetsRender, SampleAndImportedExtractAtEachScale) {
    std::filesystem::path oak = root / "oakland";
    std::filesystem::create_directories(oak);
    shell_result imp =
        torvanel_run("import --quiet '" TORVANEL_SOURCE_DIR "/tests/data/osm/West-Oakland.osm.bz2' --out '" +
                         oak.string() + "'" + dirs(oak.string()),
                     true);
    ASSERT_EQ(imp.status, 0) << imp.out;
    struct {
        const char *scale;
        int sample_min, oakland_min;
    } rows[] = {
        {"0.001", 2, 4},
        {"0.002", 2, 4},
        {"0.005", 0, 2},
        {"0.02",  1, 0},
    };
    for (const auto &r : rows)
        for (const char *look : {"classic", "day", "night"}) {
            check(TORVANEL_SOURCE_DIR "/data/sample", "7.4197", "43.7374", r.scale, look, r.sample_min);
            check(oak.string(), "-122.3004", "37.8076", r.scale, look, r.oakland_min);
        }
}

TEST_F(DrawStreetsRender, AnUnknownLookIsRefused) {
    shell_result r = torvanel_run("render --lon 7.42 --lat 43.73 --scale 0.001 --palette sepia -o '" +
                                      (root / "x.png").string() + "'" + dirs(TORVANEL_SOURCE_DIR "/data/sample"),
                                  true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("--palette must be classic, day, night or auto"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(root / "x.png"));
}
