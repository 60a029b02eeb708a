#include "map/map_coord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(MapCoord, CellCoordinates) {
    struct Row {
        float f;
        int cell;
    } rows[] = {
        {0.0f,      14400},
        {-180.0f,   0    },
        {180.0f,    0    },
        {-90.0f,    7200 },
        {90.0f,     21600},
        {-0.0125f,  14399},
        {13.4f,     15472},
        {52.5f,     18600},
        {179.9999f, 28799},
        {720.0f,    14400},
        {720.5f,    14400},
        {-720.5f,   14400},
        {NAN,       14400},
        {-540.0f,   0    },
        {7.4246f,   14993},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.f);
        EXPECT_EQ(map_geo2igeo(r.f), r.cell);
    }
}

TEST(MapCoord, EveryCellOfTheAcceptedRangeIsInTheGrid) {
    // Values just below a whole turn round up in the float product; they must
    // still give a valid column.
    for (float f : {179.99999f, 179.999999f, std::nextafter(180.0f, 0.0f), std::nextafter(-180.0f, 0.0f)}) {
        int c = map_geo2igeo(f);
        EXPECT_GE(c, 0);
        EXPECT_LT(c, MAP_IGEO_MAX);
    }
}

TEST(MapCoord, CellEdges) {
    EXPECT_EQ(map_igeo2geo(14400), 0.0f);
    EXPECT_EQ(map_igeo2geo(0), -180.0f);
    for (float f : {13.4f, 52.5f, -33.9f, 7.4246f}) {
        SCOPED_TRACE(f);
        // The south-west corner of f's cell, up to the rounding of the float steps.
        float edge = map_igeo2geo(map_geo2igeo(f));
        EXPECT_LE(edge, f + 1e-5f);
        EXPECT_GT(edge + 0.0125f, f);
    }
    map_ipos p = map_pos2ipos(map_pos{13.4f, 52.5f});
    EXPECT_EQ(p.x, 15472);
    EXPECT_EQ(p.y, 18600);
}

TEST(MapCoord, Distances) {
    EXPECT_FLOAT_EQ(map_lat2km(1.0f), 111.17747f);
    EXPECT_FLOAT_EQ(map_lon2km(1.0f, 60.0f), 55.58873f);
    EXPECT_FLOAT_EQ(map_getdistance(map_pos{1, 0}, map_pos{0, 0}), 111.17747f);
    EXPECT_FLOAT_EQ(map_km2lat(111.17747f), 1.0f);
    EXPECT_NEAR(map_km2lon(55.58873f, 60.0f), 1.0f, 1e-6);
    // The longitude difference is scaled at the second point's latitude.
    map_pos a{10.0f, 50.0f}, b{11.0f, 51.0f};
    EXPECT_NE(map_getdistance(a, b), map_getdistance(b, a));
    EXPECT_NEAR(map_getdistance(a, b), map_getdistance(b, a), 0.01f * map_getdistance(a, b));
}

TEST(MapCoord, DegreesMinutesSeconds) {
    const std::string forty_ones(40, '1');
    struct Row {
        std::string text;
        float deg;
    } rows[] = {
        {"12\"30'36", 12.51f                            },
        {"48.25",     48.25f                            },
        {"-12\"30",   -11.5f                            }, // minutes are added whatever the sign
        {"",          0.0f                              },
 // 40 digits without a quote: the degrees field stops after 31 characters.
        {forty_ones,  1111111111111111111111111111111.0f},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        float out = -1;
        ASSERT_EQ(map_text2geo(r.text.c_str(), &out), 1);
        EXPECT_FLOAT_EQ(out, r.deg);
    }
    float out;
    EXPECT_EQ(map_text2geo(nullptr, &out), 0);
    EXPECT_EQ(map_text2geo("1", nullptr), 0);
}

TEST(MapCoord, Vectors) {
    map_pos t = vec_turn90(map_pos{1, 0});
    EXPECT_NEAR(t.lon, 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(t.lat, 1.0f);
    map_pos m = vec_mirror(map_pos{0.0f, -0.0f});
    EXPECT_TRUE(std::signbit(m.lon));
    EXPECT_FALSE(std::signbit(m.lat));
    EXPECT_FLOAT_EQ(vec_len(map_pos{3, 4}), 5.0f);
    map_pos one = vec_one(map_pos{3, 4});
    EXPECT_FLOAT_EQ(one.lon, 0.6f);
    EXPECT_FLOAT_EQ(one.lat, 0.8f);
    map_pos n = vec_normale(map_pos{2, 0}, map_pos{3, 5});
    EXPECT_FLOAT_EQ(n.lon, 3.0f);
    EXPECT_FLOAT_EQ(n.lat, 0.0f);
    map_pos s = vec_add(vec_sub(map_pos{5, 5}, map_pos{1, 2}), vec_mul(map_pos{1, 1}, 2.0f));
    EXPECT_FLOAT_EQ(s.lon, 6.0f);
    EXPECT_FLOAT_EQ(s.lat, 5.0f);
    // A zero vector has no direction: the result is not a number.
    EXPECT_TRUE(std::isnan(vec_one(map_pos{0, 0}).lon));
}

} // namespace
