// The tile subcommands end to end: dump, check and defrag on files written
// by the map store, and on a damaged twin.
#include "../map/tile_helpers.h"
#include "../shell_run.h"

namespace {

// The exit status and standard output cut into lines without their line feeds; text on standard
// error is not kept.
struct run_result {
    int status;
    std::vector<std::string> lines;
};

// A final line feed does not produce an empty last line: "a\nb\n" and "a\nb" both give two lines,
// while "a\n\n" gives "a" and an empty one.
run_result run(const std::string &args) {
    shell_result sr = torvanel_run(args);
    run_result r{sr.status, {}};
    const std::string &all = sr.out;
    size_t at = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        // Text without a closing line feed still counts as a line; the step past it then ends the
        // loop.
        if (nl == std::string::npos)
            nl = all.size();
        r.lines.push_back(all.substr(at, nl - at));
        at = nl + 1;
    }
    return r;
}

bool has(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

class TileCmdTest : public MapStoreTest {
  protected:
    // The single quotes keep a path with blanks together as one shell argument.
    std::string dirs() { return " --config-dir '" + dir + "cfg' --log-dir '" + dir + "log'"; }

    // Two cells of one tile with a link between their ways, and a way whose
    // link names a way that does not exist.
    void write_map() {
        // These offsets decide the cell numbers the tests look for: 1 * 80 + 2 = 82 for a and 1 *
        // 80 + 3 = 83 for b.
        map_pos a = cell_centre(TILE_X0 + 1, TILE_Y0 + 2);
        map_pos b = cell_centre(TILE_X0 + 1, TILE_Y0 + 3);
        test_way w1(10, 0,
                    {
                        a, {a.lon, a.lat + 0.005f}
        },
                    "Hauptstr. \"1\"", "B 96");
        // Own point number and position come first, then the id, sid and point number of the
        // target: point 1 of way 10 leads to point 0 of way 11, and the first node of w2 leads
        // back.
        w1.node(1, b, 11, 0, 0);
        test_way w2(11, 0,
                    {
                        b, {b.lon + 0.002f, b.lat}
        },
                    "", "");
        w2.node(0, a, 10, 0, 1);                       // a link lies in the cell of the way it names
        w2.node(1, {b.lon + 0.002f, b.lat}, 99, 0, 0); // dangling
        map_way_add(&w1.w, MAP_HASH_F_LOAD);
        map_way_add(&w2.w, MAP_HASH_F_LOAD);
        map_place pl{};
        pl.pos = a;
        pl.id = 5;
        pl.text[3] = "Town";
        map_place_add(&pl, MAP_HASH_F_LOAD);
        map_poi poi{};
        poi.pos = b;
        poi.id = 6;
        poi.text[0] = "Fuel";
        map_poi_add(&poi, MAP_HASH_F_LOAD);
        map_pos ring[3] = {
            a, {a.lon + 0.001f, a.lat         },
             {a.lon,          a.lat + 0.001f}
        };
        map_area ar{};
        ar.id = 7;
        ar.type = 2;
        ar.p = ring;
        ar.p_cnt = 3;
        map_area_add(&ar, MAP_HASH_F_LOAD);
        // Replace one cell once, so that the free list is not empty.
        map_save_all();
        // Adding way 10 again replaces it, so the count stays at two ways, but its cell is written
        // anew. The block it had before becomes the one free block that the dump counts and defrag
        // removes.
        map_way_add(&w1.w, MAP_HASH_F_LOAD);
        map_save_all();
    }
};

TEST_F(TileCmdTest, DumpPrintsTheHeaderAndEveryCell) {
    write_map();
    std::string file = path_of(TILE_X0, TILE_Y0);
    run_result r = run("tile dump '" + file + "'" + dirs());
    ASSERT_EQ(r.status, 0);
    // One header line and one line for each of the two filled cells; empty cells of the tile are
    // not printed.
    ASSERT_EQ(r.lines.size(), 3u);
    tile_header h = read_header(file);
    // With a single free block, the total must equal the size of the first slot in the free list.
    EXPECT_EQ(r.lines[0], "{\"free_count\":1,\"free_total\":" + std::to_string(h.freelist[0].size) + ",\"cells\":2}");
    const std::string &c = r.lines[1];
    EXPECT_TRUE(has(c, "{\"nr\":82,\"x\":15441,\"y\":18562,\"pos\":" + std::to_string(h.cells[82].pos))) << c;
    EXPECT_TRUE(has(c, "\"id\":10,\"sid\":0,\"type\":3,\"flags\":0,\"name\":\"Hauptstr. \\\"1\\\"\",\"ref\":\"B 96\""))
        << c;
    EXPECT_TRUE(has(c, "\"nodes\":[{\"pnr\":1,\"pos\":[")) << c;
    EXPECT_TRUE(has(c, "\"to_id\":11,\"to_sid\":0,\"to_pnr\":0}")) << c;
    EXPECT_TRUE(has(c, "\"areas\":[{\"id\":7,\"type\":2,\"flags\":0,\"points\":[[")) << c;
    EXPECT_TRUE(has(c, "\"texts\":[\"\",\"\",\"\",\"Town\",\"\"]")) << c;
    EXPECT_TRUE(has(r.lines[2], "\"nr\":83")) << r.lines[2];
    EXPECT_TRUE(has(r.lines[2], "\"pois\":[{\"id\":6,\"type\":0,\"pos\":[")) << r.lines[2];

    r = run("tile dump '" + file + "' --cell 83" + dirs());
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_TRUE(has(r.lines[1], "\"nr\":83"));
    // Cell 84 lies in the tile but holds nothing, and asking for it by number is an error.
    EXPECT_EQ(run("tile dump '" + file + "' --cell 84" + dirs()).status, 1);
    EXPECT_NE(run("tile dump '" + dir + "nothing.mapdata'" + dirs()).status, 0);
}

TEST_F(TileCmdTest, CheckPassesOnWrittenFilesAndReportsDamage) {
    write_map();
    std::string file = path_of(TILE_X0, TILE_Y0);
    // The link to a way that is not there is an error of the data directory.
    run_result r = run("tile check '" + dir + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.lines.empty());
    // The three nodes are one on way 10 and two on way 11; the dangling one is also the only
    // error.
    EXPECT_EQ(r.lines.back(), "{\"files\":1,\"cells\":2,\"ways\":2,\"nodes\":3,\"dangling\":1,\"errors\":1}");
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_TRUE(has(r.lines[0], "leads to 99:0")) << r.lines[0];
    // Given a single file, check does not look for the ways that links name, so the same link to
    // 99 is no error here.
    r = run("tile check '" + file + "'" + dirs());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines.back(), "{\"files\":1,\"cells\":2,\"ways\":2,\"nodes\":3,\"dangling\":0,\"errors\":0}");

    // The damaged twin: the second cell's head promises more ways than it holds.
    std::string good = read_file(file);
    tile_header h = read_header(file);
    std::string bad = good;
    // pos is the cell's byte offset in the file, so this changes the first byte of its head, and
    // the report names cell 83 with offset 0.
    bad[static_cast<size_t>(h.cells[83].pos)] = 9;
    write_file(file, bad);
    r = run("tile check '" + dir + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.lines[0], "\"cell\":83,\"offset\":0,\"problem\":\"head counts promise more")) << r.lines[0];
    EXPECT_TRUE(has(r.lines.back(), "\"errors\":")) << r.lines.back();
    // Together with the line before, this asks for some error count other than zero without fixing
    // the number.
    EXPECT_FALSE(has(r.lines.back(), "\"errors\":0"));
    EXPECT_TRUE(read_file(file) == bad);
    // Defrag leaves it alone too.
    r = run("tile defrag '" + dir + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    // Rewriting a cell that cannot be read whole would lose what is left of it, so defrag must end
    // with status 1 and the bytes unchanged.
    EXPECT_TRUE(read_file(file) == bad);

    // Starts from the good bytes again, so the only damage is the cut, which falls inside the
    // header.
    write_file(file, good.substr(0, 5000));
    r = run("tile check '" + file + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.lines[0], "file shorter than its header")) << r.lines[0];
}

TEST_F(TileCmdTest, DefragRemovesTheFreeBlocks) {
    write_map();
    std::string file = path_of(TILE_X0, TILE_Y0);
    size_t before = read_file(file).size();
    run_result r = run("tile defrag '" + dir + "'" + dirs());
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_TRUE(has(r.lines[0], "\"defragmented\":1,\"skipped\":0")) << r.lines[0];
    EXPECT_LT(read_file(file).size(), before);
    // Position 0 marks an unused slot, so the free list is empty.
    EXPECT_EQ(read_header(file).freelist[0].pos, 0);
    r = run("tile check '" + dir + "'" + dirs());
    // The same totals as before defrag: the moved cells still read whole, and the dangling link is
    // neither dropped nor repaired.
    EXPECT_EQ(r.lines.back(), "{\"files\":1,\"cells\":2,\"ways\":2,\"nodes\":3,\"dangling\":1,\"errors\":1}");
}

} // namespace
