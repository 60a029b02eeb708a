// Tile files: the open-file table, appends and the free list, the rebuild at
// the free-list limit, damaged files, and defrag.
#include "tile_helpers.h"

namespace {

using TileFileTest = MapStoreTest;

TEST_F(TileFileTest, FirstSaveCreatesTheFileAndAReplacementFreesTheOldRecord) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    map_lsstat *ls = map_ls_statget(path.c_str());
    // An entry in the open-file table does not need a file on disk: r_fd stays 0 while there is
    // none, and loading a cell then gives -1.
    EXPECT_EQ(ls->r_fd, 0);
    EXPECT_EQ(load_version(path, 5), -1);
    ASSERT_EQ(save_version(map_ls_statget(path.c_str()), 5, 1), 1);
    std::string rec1 = version_record(5, 1);
    map_save_all();
    std::string bytes = read_file(path);
    // The file is the header followed directly by the records, so the first record starts at
    // offset MAP_LS_HEADERSIZE.
    ASSERT_EQ(bytes.size(), MAP_LS_HEADERSIZE + rec1.size());
    EXPECT_EQ(bytes.substr(MAP_LS_HEADERSIZE), rec1);
    tile_header h = read_header(path);
    EXPECT_EQ(h.cells[5].pos, MAP_LS_HEADERSIZE);
    EXPECT_EQ(h.cells[5].size, static_cast<int>(rec1.size()));
    for (int i = 0; i < MAP_LS_CELLS; i++) {
        if (i != 5) {
            ASSERT_EQ(h.cells[i].pos, 0) << i;
        }
    }
    // Entry 0 of the free list is a summary, not a block: its pos holds the number of free blocks
    // and its size their total bytes. The blocks themselves start at entry 1.
    EXPECT_EQ(h.freelist[0].pos, 0);

    // A replacement is appended behind the old record instead of overwriting it, so cell 5 moves
    // to MAP_LS_HEADERSIZE + rec1.size() and the old place goes to the free list.
    ASSERT_EQ(save_version(map_ls_statget(path.c_str()), 5, 2), 1);
    EXPECT_EQ(load_version(path, 5), 2);
    map_save_all();
    h = read_header(path);
    EXPECT_EQ(h.cells[5].pos, MAP_LS_HEADERSIZE + static_cast<int64_t>(rec1.size()));
    EXPECT_EQ(h.freelist[0].pos, 1);
    EXPECT_EQ(h.freelist[0].size, static_cast<int>(rec1.size()));
    EXPECT_EQ(h.freelist[1].pos, MAP_LS_HEADERSIZE);
    // The old record is still in the file, untouched.
    EXPECT_EQ(read_file(path).substr(MAP_LS_HEADERSIZE, rec1.size()), rec1);
    EXPECT_EQ(load_version(path, 5), 2);
    EXPECT_EQ(load_version(path, 6), -1);
}

// A cell's first save frees nothing and each later one frees one block, so n saves of cell 0 leave
// n - 1 free blocks. The rebuild renames the old tile to ".tmp" and writes a new file under the
// tile's own name. Until the close, cells not saved anew are still read from the old file.
TEST_F(TileFileTest, RebuildStartsAfter4094FreeBlocksAndReadsFromBothFiles) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    std::string tmp = path + ".tmp";
    for (int nr : {1, 2, 3})
        save_version(map_ls_statget(path.c_str()), nr, 100 + nr);
    // 4094 saves of cell 0 leave 4093 free blocks.
    for (int v = 1; v <= 4094; v++)
        save_version(map_ls_statget(path.c_str()), 0, v);
    map_lsstat *ls = map_ls_statget(path.c_str());
    ASSERT_EQ(ls->freelist[0].pos, 4093);
    // Save 4095 brings the list to 4094 blocks without starting a rebuild; w_fd 0 means that none
    // is running. The next replacement, of any cell, finds the list at its limit and starts one.
    save_version(ls, 0, 4095);
    EXPECT_EQ(ls->freelist[0].pos, 4094);
    EXPECT_EQ(ls->w_fd, 0);
    EXPECT_FALSE(file_exist(tmp.c_str()));
    save_version(ls, 2, 2000); // a rebuild starts here
    EXPECT_GT(ls->w_fd, 0);
    EXPECT_TRUE(file_exist(tmp.c_str()));
    // The list starts empty because it describes the new file, which holds just one record so far.
    // The record of cell 2 that was replaced lies in the old file and is not counted.
    EXPECT_EQ(ls->freelist[0].pos, 0);
    // Saved anew: from the new file; not saved anew: from the old one.
    EXPECT_EQ(load_version(path, 2), 2000);
    EXPECT_EQ(load_version(path, 0), 4095);
    EXPECT_EQ(load_version(path, 1), 101);
    save_version(map_ls_statget(path.c_str()), 2, 2001);
    // The second save of cell 2 since the rebuild began replaces a record of the new file, so this
    // one does count as a free block.
    EXPECT_EQ(map_ls_statget(path.c_str())->freelist[0].pos, 1);
    EXPECT_EQ(load_version(path, 2), 2001);

    map_save_all(); // closing finishes the rebuild
    EXPECT_FALSE(file_exist(tmp.c_str()));
    tile_header h = read_header(path);
    // Copying cells 0, 1 and 3 at the close appends records without replacing any, so the count
    // stays at the 1 from saving cell 2 twice.
    EXPECT_EQ(h.freelist[0].pos, 1);
    for (auto [nr, v] : {
             std::pair{0, 4095},
             {1, 101 },
             {2, 2001},
             {3, 103 }
    })
        EXPECT_EQ(load_version(path, nr), v) << nr;
    // Two records of cell 2 from the rebuild, then the copies in cell order.
    EXPECT_LT(h.cells[0].pos, h.cells[1].pos);
    EXPECT_LT(h.cells[1].pos, h.cells[3].pos);
    EXPECT_LT(h.cells[2].pos, h.cells[0].pos);
    int64_t len = static_cast<int64_t>(read_file(path).size());
    // Cell 3 is the last one copied, so its record must end exactly at the end of the file.
    EXPECT_EQ(h.cells[3].pos + h.cells[3].size, len);
}

// Save 4096 finds 4094 free blocks and becomes the first record of the new file, with the count
// back at 0. Each of the 2048 saves that follow frees one block, and the last of them passes 2047,
// which ends the rebuild inside that save.
TEST_F(TileFileTest, ManyFreeBlocksDuringARebuildFinishItAtOnce) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    save_version(map_ls_statget(path.c_str()), 1, 11);
    for (int v = 1; v <= 4096; v++)
        save_version(map_ls_statget(path.c_str()), 0, v);
    ASSERT_GT(map_ls_statget(path.c_str())->w_fd, 0);
    // The rebuild began at save 4096; 2048 replacements more exceed 2047 free blocks.
    for (int v = 5000; v < 5000 + 2048; v++)
        save_version(map_ls_statget(path.c_str()), 0, v);
    // map_save_all has not been called here, so the old file can only be gone because a save
    // finished the rebuild.
    EXPECT_FALSE(file_exist((path + ".tmp").c_str()));
    bool in_table = false;
    for (int i = 0; i < MAP_LSSTAT_MAX; i++)
        in_table |= path == mlsstat[i]->fname;
    // Finishing also closes the file and drops it from the table. A map_lsstat pointer held across
    // a save may therefore no longer stand for this tile, which is why the loops above ask
    // map_ls_statget anew each time.
    EXPECT_FALSE(in_table);
    EXPECT_EQ(load_version(path, 0), 5000 + 2047);
    EXPECT_EQ(load_version(path, 1), 11);
    EXPECT_EQ(read_header(path).freelist[0].pos, 2048);
}

TEST_F(TileFileTest, SeventeenthFileClosesTheLeastRecentlyUsedOne) {
    std::string first = path_of(TILE_X0, TILE_Y0);
    save_version(map_ls_statget(first.c_str()), 7, 70);
    // The record has been appended, but the changed header stays in memory until the file is
    // closed, so the header on disk still shows cell 7 as empty.
    EXPECT_EQ(read_header(first).cells[7].pos, 0); // not yet written
    // A step of MAP_LSHASHFACTOR cells leads to the next tile, so each call opens a different
    // file. Together with the first they fill the table exactly, and nothing is closed yet.
    for (int i = 1; i < MAP_LSSTAT_MAX; i++)
        map_ls_statget(path_of(TILE_X0 + i * MAP_LSHASHFACTOR, TILE_Y0).c_str());
    EXPECT_STREQ(mlsstat[MAP_LSSTAT_MAX - 1]->fname, first.c_str());
    EXPECT_EQ(read_header(first).cells[7].pos, 0);
    map_ls_statget(path_of(TILE_X0, TILE_Y0 + MAP_LSHASHFACTOR).c_str());
    // Making room for one more file closes the one in the last slot, and that close writes its
    // header.
    EXPECT_EQ(read_header(first).cells[7].pos, MAP_LS_HEADERSIZE);
    for (int i = 0; i < MAP_LSSTAT_MAX; i++)
        EXPECT_NE(first, mlsstat[i]->fname);
    // A hit moves the file to slot 0 and keeps the others in order.
    // The records themselves stay where they are: only the slots move.
    std::string third = mlsstat[2]->fname, second = mlsstat[1]->fname;
    // With the slots holding first, second, third, a hit on the third gives third, first, second.
    // Comparing the pointers as well as the names shows that the entries were not copied.
    map_lsstat *third_rec = mlsstat[2], *second_rec = mlsstat[1], *first_rec = mlsstat[0];
    EXPECT_EQ(map_ls_statget(third.c_str()), third_rec);
    EXPECT_EQ(third, mlsstat[0]->fname);
    EXPECT_EQ(mlsstat[1], first_rec);
    EXPECT_EQ(mlsstat[2], second_rec);
    EXPECT_EQ(second, mlsstat[2]->fname);
    EXPECT_EQ(map_ls_statget(second.c_str()), second_rec);
}

TEST_F(TileFileTest, DefragCopiesEveryCellInOrderAndLeavesNoTemporaryFile) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    // Six saves for four cells leave two replaced records behind for defrag to drop. The version
    // depends on the current file length, so the expected values for cells 50 and 3 are read back
    // below rather than written out here.
    for (int nr : {50, 3, 4000, 3, 50, 17})
        save_version(map_ls_statget(path.c_str()), nr, nr * 10 + static_cast<int>(read_file(path).size() % 7));
    map_save_all();
    int64_t v50 = load_version(path, 50), v3 = load_version(path, 3);
    map_save_all();
    size_t before = read_file(path).size();
    // Starting at -1 shows that map_defrag sets the count itself, even when it skips nothing.
    int skipped = -1;
    EXPECT_EQ(map_defrag(&skipped), 1);
    EXPECT_EQ(skipped, 0);
    EXPECT_FALSE(file_exist((path + ".tmp").c_str()));
    tile_header h = read_header(path);
    EXPECT_EQ(h.freelist[0].pos, 0);
    EXPECT_EQ(h.freelist[0].size, 0);
    // The running offset proves that the records lie back to back in cell order, although they
    // were saved in another order, with no gap and nothing behind the last one.
    int64_t at = MAP_LS_HEADERSIZE;
    for (int nr : {3, 17, 50, 4000}) {
        EXPECT_EQ(h.cells[nr].pos, at) << nr;
        at += h.cells[nr].size;
    }
    EXPECT_EQ(static_cast<int64_t>(read_file(path).size()), at);
    EXPECT_LT(static_cast<size_t>(at), before);
    EXPECT_EQ(load_version(path, 50), v50);
    EXPECT_EQ(load_version(path, 3), v3);
    EXPECT_EQ(mhash_pos, MAP_HASH_MAX / 2);
}

TEST_F(TileFileTest, ClearingClosesEveryFileAndDropsChanges) {
    int fds = count_open_fds();
    for (int i = 0; i < 5; i++) {
        map_hash *mh = make_cell_block(TILE_X0 + i * MAP_LSHASHFACTOR, TILE_Y0, i);
        map_hash_add(mh);
        map_save_hash(mh);
    }
    EXPECT_GT(count_open_fds(), fds);
    // This cell belongs to the tile of i = 0, whose file exists. The loading lookup below would
    // find the cell there if map_clear had written it.
    map_hash_add(make_cell_block(TILE_X0, TILE_Y0 + 1, 99)); // changed, never saved
    map_clear();
    // The descriptors are counted before the lookup with MAP_HASH_F_LOAD below, since that one may
    // open the tile again.
    EXPECT_EQ(count_open_fds(), fds);
    EXPECT_EQ(mhash_pos, MAP_HASH_MAX / 2);
    EXPECT_EQ(map_hash_geti(TILE_X0, TILE_Y0, 0), nullptr);
    EXPECT_EQ(map_hash_geti(TILE_X0, TILE_Y0 + 1, MAP_HASH_F_LOAD), nullptr);
    ml_stats st;
    ml_get_stats(&st);
    EXPECT_EQ(st.blocks, 4); // the two tables and the two buffers
}

TEST_F(TileFileTest, SaveAllWritesChangedBlocksInSlotOrder) {
    map_hash *blocks[3];
    for (int i = 0; i < 3; i++) {
        blocks[i] = make_cell_block(TILE_X0, TILE_Y0 + i, i);
        map_hash_add(blocks[i]);
    }
    map_hash_add(make_cell_block(TILE_X0, TILE_Y0 + 3, 3));
    // Clearing the status takes away the changed mark, so map_save_all passes over this block and
    // cell 3 has no record in the file.
    map_hash_geti(TILE_X0, TILE_Y0 + 3, 0)->status = 0;
    map_save_all();
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(blocks[i]->status & MAP_HASH_S_CHANGED);
    // An empty name marks an unused slot: saving everything also closes every file, which is what
    // puts the headers on disk.
    for (int i = 0; i < MAP_LSSTAT_MAX; i++)
        EXPECT_EQ(mlsstat[i]->fname[0], 0);
    tile_header h = read_header(path_of(TILE_X0, TILE_Y0));
    // The last inserted block sits in the lowest slot and is written first.
    EXPECT_LT(h.cells[2].pos, h.cells[1].pos);
    EXPECT_LT(h.cells[1].pos, h.cells[0].pos);
    EXPECT_EQ(h.cells[3].pos, 0);
}

// A valid two-cell file, then one damage applied to it.
TEST_F(TileFileTest, DamagedFilesAreReadWhereTheyCanBeAndNeverWritten) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    save_version(map_ls_statget(path.c_str()), 1, 11);
    save_version(map_ls_statget(path.c_str()), 2, 22);
    map_save_all();
    const std::string good = read_file(path);
    tile_header h = read_header(path);
    // A header entry takes 12 bytes, an 8-byte position and then a 4-byte size. The free list
    // follows the cells, so index MAP_LS_CELLS is its summary entry. Each call patches a fresh
    // copy and leaves good unchanged.
    auto patch_entry = [&](int index, int64_t pos, int32_t size) {
        std::string b = good;
        memcpy(&b[static_cast<size_t>(index) * 12], &pos, 8);
        memcpy(&b[static_cast<size_t>(index) * 12 + 8], &size, 4);
        return b;
    };
    // A bad cell entry costs that cell alone, and a bad free list costs no cell, yet either one
    // makes the whole tile read-only. For example, cell 2 has the last record, so one byte more in
    // its size reaches past the end of the file, while cell 1 still loads as 11.
    struct row {
        const char *what;
        std::string bytes;
        int64_t want1, want2; // versions loaded from cells 1 and 2 (-1: none)
    } rows[] = {
        {"file shorter than its header", good.substr(0,      1000), -1, -1},
        {                             "header only, entries past the end",                 good.substr(0, MAP_LS_HEADERSIZE),    -1, -1  },
        { "entry reaching past the end",                patch_entry(2,              h.cells[2].pos,    h.cells[2].size + 1), 11,   -1},
        {     "entry inside the header",                           patch_entry(2,                             100,    h.cells[2].size), 11,   -1},
        {               "negative size",                patch_entry(2,                               h.cells[2].pos,    -5), 11,   -1},
        {     "free count out of range",                         patch_entry(MAP_LS_CELLS,                                         99999,    0), 11,   22},
        {              "free total off",                             patch_entry(MAP_LS_CELLS,                                            0,    12), 11,   22},
        {         "overlapping records",            patch_entry(2,              h.cells[1].pos + 4,    h.cells[2].size), 11,   -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Without the reset, blocks and header from the previous row would still be in memory and
        // the new bytes would not be read.
        map_loadsave_reset();
        map_init();
        write_file(path, r.bytes);
        map_hash *c1 = map_hash_geti(tile_cell(1).x, tile_cell(1).y, MAP_HASH_F_LOAD);
        map_hash *c2 = map_hash_geti(tile_cell(2).x, tile_cell(2).y, MAP_HASH_F_LOAD);
        EXPECT_EQ(c1 && c1->ways ? c1->ways->id : -1, r.want1);
        EXPECT_EQ(c2 && c2->ways ? c2->ways->id : -1, r.want2);
        // Changes to the damaged tile are refused and the file stays as it was.
        map_pos p = cell_centre(tile_cell(9).x, tile_cell(9).y);
        test_way w(5, 0, {p});
        // Adding the way succeeds because it changes the block in memory; the refusal comes when
        // that block is to be saved.
        ASSERT_EQ(map_way_add(&w.w, MAP_HASH_F_LOAD), 1);
        map_hash *c9 = map_hash_geti(tile_cell(9).x, tile_cell(9).y, 0);
        EXPECT_EQ(map_save_hash(c9), 0);
        map_save_all();
        EXPECT_TRUE(read_file(path) == r.bytes);
        // Defrag has to refuse before it renames anything, so the tile keeps its bytes and no
        // ".tmp" appears.
        EXPECT_EQ(map_defragfile(path.c_str()), -1);
        EXPECT_TRUE(read_file(path) == r.bytes);
        EXPECT_FALSE(file_exist((path + ".tmp").c_str()));
    }
}

// A damaged record found while loading loses that cell only: a cell saved in
// the same run is in the file after the close, and the damaged record stays
// byte for byte.
TEST_F(TileFileTest, ADamagedRecordLeavesTheRestOfTheFileWritable) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    save_version(map_ls_statget(path.c_str()), 1, 11);
    save_version(map_ls_statget(path.c_str()), 2, 22);
    map_save_all();
    tile_header h = read_header(path);
    std::string bytes = read_file(path);
    // A record begins with its way count in little-endian order, so this changes the low byte and
    // turns 1 into 50. The header stays valid, and the damage shows only when the record itself is
    // read.
    bytes[static_cast<size_t>(h.cells[2].pos)] = 50; // 50 ways in a record of one
    write_file(path, bytes);
    const std::string damaged = bytes.substr(static_cast<size_t>(h.cells[2].pos), static_cast<size_t>(h.cells[2].size));
    map_loadsave_reset();
    map_init();
    // Save cell 1 anew first, then meet the damage.
    map_pos p = cell_centre(tile_cell(1).x, tile_cell(1).y);
    test_way w(33, 0, {p});
    // Loading the cell first puts the stored way 11 into the block, so the save below writes a
    // record with both 11 and 33.
    ASSERT_NE(map_hash_geti(tile_cell(1).x, tile_cell(1).y, MAP_HASH_F_LOAD), nullptr);
    ASSERT_EQ(map_way_add(&w.w, MAP_HASH_F_LOAD), 1);
    EXPECT_EQ(map_save_hash(map_hash_geti(tile_cell(1).x, tile_cell(1).y, 0)), 1);
    // At this point the new place of cell 1 is known only to the header in memory. Meeting the
    // damage must not stop the close from writing that header, or way 33 would be lost.
    EXPECT_EQ(map_hash_geti(tile_cell(2).x, tile_cell(2).y, MAP_HASH_F_LOAD), nullptr);
    // A later save into the same file is taken too.
    map_pos q = cell_centre(tile_cell(9).x, tile_cell(9).y);
    test_way w9(99, 0, {q});
    ASSERT_EQ(map_way_add(&w9.w, MAP_HASH_F_LOAD), 1);
    map_save_all();
    map_loadsave_reset();
    map_init();
    map_hash *c1 = map_hash_geti(tile_cell(1).x, tile_cell(1).y, MAP_HASH_F_LOAD);
    ASSERT_NE(c1, nullptr);
    EXPECT_NE(map_way_find(c1, 33, 0), nullptr);
    EXPECT_NE(map_way_find(c1, 11, 0), nullptr);
    EXPECT_EQ(load_version(path, 9), 99);
    tile_header after = read_header(path);
    // The entry of cell 2 must still lead to the same bytes: the record is neither dropped from
    // the header nor overwritten by the later saves.
    EXPECT_EQ(read_file(path).substr(static_cast<size_t>(after.cells[2].pos), static_cast<size_t>(after.cells[2].size)),
              damaged);
}

// A stored way whose first point lies in a neighbouring cell loads with its
// cell, and the block keeps it when it grows.
TEST_F(TileFileTest, AWayStartingOutsideItsCellLoadsAndSurvivesGrowth) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    map_ipos c = tile_cell(3);
    // The block is built by hand and saved directly under cell c, so the way is stored there
    // although its first point lies in cell c.x + 1.
    map_hash *mh = map_hash_alloc(4096);
    mh->pos = c;
    map_pos out = cell_centre(c.x + 1, c.y), in = cell_centre(c.x, c.y);
    test_way stray(5, 0, {out, in});
    ASSERT_EQ(map_way_keep_in_hash(mh, &stray.w), 1);
    int size = 0;
    const uint8_t *rec = map_ls_hash2data(mh, &size);
    ASSERT_EQ(map_ls_savedata(map_ls_statget(path.c_str()), rec, size, c.x, c.y), 1);
    ml_free(mh);
    map_save_all();
    map_loadsave_reset();
    map_init();
    map_hash *got = map_hash_geti(c.x, c.y, MAP_HASH_F_LOAD);
    ASSERT_NE(got, nullptr);
    ASSERT_NE(map_way_find(got, 5, 0), nullptr);
    // 600 points of 8 bytes take 4800 bytes, far more than a block loaded for one way of two
    // points has room for, so adding them forces it to grow.
    std::vector<map_pos> many(600, in);
    test_way big(6, 0, many);
    ASSERT_EQ(map_way_add(&big.w, MAP_HASH_F_LOAD), 1);
    // Growth can move the block to another address, so it is looked up again instead of using the
    // earlier pointer.
    got = map_hash_geti(c.x, c.y, 0);
    EXPECT_NE(map_way_find(got, 5, 0), nullptr);
    EXPECT_NE(map_way_find(got, 6, 0), nullptr);
    EXPECT_EQ(got->wayscnt, 2);
}

TEST_F(TileFileTest, OutOfRangeCellsAreIgnored) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    map_lsstat *ls = map_ls_statget(path.c_str());
    std::string rec = version_record(1, 1);
    int size = 0;
    EXPECT_EQ(map_ls_loaddata(ls, &size, -1, 5), nullptr);
    EXPECT_EQ(map_ls_savedata(ls, reinterpret_cast<const uint8_t *>(rec.data()), static_cast<int>(rec.size()), -1, 5),
              0);
    // The record and its size are valid, so the cell number alone causes the refusal, and it comes
    // before the file is created.
    EXPECT_FALSE(file_exist(path.c_str()));
}

} // namespace
