// Refresh requests: which tiles a rectangle asks for, in which order.
#include "map_testutil.h"

namespace {

void collect(void *ctx, int col, int row) {
    // Stored row first, though the callback gets the column first.
    static_cast<std::vector<std::pair<int, int>> *>(ctx)->push_back({row, col});
}

TEST(MapRefresh, TilesOfARectangleRowByRowFromTheSouth) {
    map_pos p{13.4f, 52.5f};
    std::vector<std::pair<int, int>> got;
    map_refreshblock_each(p, p, 0.0f, collect, &got);
    // Without a margin a point asks for one tile: 13.4 + 180 gives column 193, 52.5 + 180 row 232.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                       {232, 193}
    }));

    got.clear();
    map_refreshblock_each(p, p, 100.0f, collect, &got);
    std::vector<std::pair<int, int>> want;
    for (int c = 191; c <= 194; c++)
        want.push_back({231, c});
    for (int c = 191; c <= 194; c++)
        want.push_back({232, c});
    // The expected columns differ by row: this one starts at 192, not 191.
    for (int c = 192; c <= 195; c++)
        want.push_back({233, c});
    EXPECT_EQ(got, want);

    // The corners may come in any order.
    std::vector<std::pair<int, int>> ab, ba;
    map_refreshblock_each({12.2f, 50.1f}, {14.9f, 52.9f}, 20.0f, collect, &ab);
    map_refreshblock_each({14.9f, 52.9f}, {12.2f, 50.1f}, 20.0f, collect, &ba);
    EXPECT_EQ(ab, ba);
    // 50.1 alone lies in row 230; the 20 km margin, about 0.18 degrees, reaches down to 49.92, row
    // 229.
    EXPECT_EQ(ab.front().first, 229);
}

} // namespace
