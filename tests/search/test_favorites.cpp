/*
 * Checks the favorites list and its text file by filling the list through fav_add or from a file
 * the test writes, then comparing the global array, its count and the bytes on disk. The tests
 * work on the same global list, which reset_modules empties through fav_reset, so the expected
 * counts hold only from an empty start.
 */
#include "../core/config_fixture.h"
#include "search/favorites.h"

#include <string>

namespace {

struct Favorites : ConfigDirs {
    void reset_modules() override { fav_reset(); }
};

fav_entry make(float lon, float lat, const char *name) {
    fav_entry e{};
    e.pos = map_pos{lon, lat};
    snprintf(e.name, sizeof e.name, "%s", name);
    return e;
}

TEST_F(Favorites, SaveAndLoadRoundTrip) {
    config_dirs_init();
    fav_add(0, make(11.5f, 48.25f, "Home")); // index 0 on an empty list appends
    fav_save(fav_getfilename());
    // Positions are written with six decimals, so 11.5 becomes 11.500000; the exact text pins the
    // file format.
    EXPECT_EQ(read(root / "cfg/favorites.txt"), "11.500000 # 48.250000 :Home\n");
    EXPECT_FALSE(std::filesystem::exists(root / "cfg/favorites.txt.tmp"));
    fav_new();
    EXPECT_EQ(favorites_cnt, 0);
    fav_load(fav_getfilename());
    // Loading appends to what is there: one entry from each call gives the count of 2.
    fav_load(fav_getfilename()); // no emptying in between: the list doubles
    ASSERT_EQ(favorites_cnt, 2);
    EXPECT_STREQ(favorites[1].name, "Home");
    EXPECT_FLOAT_EQ(favorites[1].pos.lon, 11.5f);
    EXPECT_FLOAT_EQ(favorites[1].pos.lat, 48.25f);
}

TEST_F(Favorites, LineRules) {
    config_dirs_init();
    write(root / "cfg/favorites.txt", "1.000000 # 2.000000 :" + std::string(40, 'n') +
                                          "\n" // cut to 31
                                          "no colon # here\n"
                                          "3 : no hash\n"
                                          "\n" +
                                          std::string(3000, 'x') + "\n" + // overlong junk, read in pieces
                                          "5.5 # 6.5 :name: with colon\n"
                                          "abc # def :unreadable numbers\n"
                                          "nan # inf :not finite\r\n");
    fav_load(fav_getfilename());
    // Of the eight lines four become entries: a line needs both a # and a colon, while unreadable
    // numbers only turn into 0 and keep the name.
    ASSERT_EQ(favorites_cnt, 4);
    EXPECT_EQ(std::string(favorites[0].name), std::string(31, 'n'));
    // The first colon ends the position; later ones belong to the name.
    EXPECT_STREQ(favorites[1].name, "name: with colon");
    EXPECT_FLOAT_EQ(favorites[1].pos.lat, 6.5f);
    EXPECT_STREQ(favorites[2].name, "unreadable numbers");
    EXPECT_EQ(favorites[2].pos.lon, 0.0f);
    EXPECT_EQ(favorites[2].pos.lat, 0.0f);
    // Not finite is not read; the CR of a CR LF line end is not part of the name.
    EXPECT_STREQ(favorites[3].name, "not finite");
    EXPECT_EQ(favorites[3].pos.lon, 0.0f);
    EXPECT_EQ(favorites[3].pos.lat, 0.0f);
}

TEST_F(Favorites, AddReplaceDeleteAndGrow) {
    for (int i = 0; i < 70; i++)
        fav_add(-1, make(static_cast<float>(i), 0, ("f" + std::to_string(i)).c_str()));
    ASSERT_EQ(favorites_cnt, 70);
    EXPECT_EQ(favorites_alloc % FAV_ALLOCSTEP, 0);
    // The capacity stays a multiple of the step and above the count.
    EXPECT_GT(favorites_alloc, 70);
    EXPECT_STREQ(favorites[69].name, "f69");
    // An index inside the list overwrites that entry, whereas -1 appends.
    fav_add(3, make(100, 0, "replaced"));
    EXPECT_EQ(favorites_cnt, 70);
    EXPECT_STREQ(favorites[3].name, "replaced");
    fav_del(favorites_cnt); // out of range: nothing
    EXPECT_EQ(favorites_cnt, 70);
    fav_del(0);
    EXPECT_STREQ(favorites[0].name, "f1");
    fav_del(favorites_cnt - 1);
    EXPECT_EQ(favorites_cnt, 68);
    // Deleting index 0 moves f1 to f69 down by one; deleting the last then removes f69, which
    // leaves f68 at index 67.
    EXPECT_STREQ(favorites[67].name, "f68");
    // Only the array itself is a live block: growing frees the old one.
    ml_stats s;
    ml_get_stats(&s);
    EXPECT_EQ(s.blocks, 1);
}

TEST_F(Favorites, MissingOrUnwritableFile) {
    fav_add(-1, make(1, 2, "keep"));
    fav_load((root / "missing.txt").c_str());
    // A failed load keeps the entries already in memory.
    EXPECT_EQ(favorites_cnt, 1);
    fav_save((root / "no/such/dir/favorites.txt").c_str());
    // Saving does not create missing directories.
    EXPECT_FALSE(std::filesystem::exists(root / "no"));
}

} // namespace
