// Writes that fail (a full disk, read-only map data): the map store reports
// them instead of ending the process, leaves no part of a record behind and
// keeps every file readable. A full disk is made with a file size limit
// (RLIMIT_FSIZE): a write past it fails with EFBIG, as one past the end of
// the free space fails with ENOSPC.
#include "tile_helpers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>

namespace {

// Writes of regular files past `bytes` fail while this lives.
struct file_size_limit {
    rlimit old{};
    void (*old_sig)(int) = nullptr;
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        old_sig = signal(SIGXFSZ, SIG_IGN);
        rlimit l{bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_sig);
    }
};

bool has(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

int64_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

using StoreFailTest = MapStoreTest;

TEST_F(StoreFailTest, AFailedSaveIsReportedAndLeavesNoPartOfItsRecord) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    const std::string reason = strerror(EFBIG);
    {
        // Not even the header of a new file fits: no file is left.
        file_size_limit full(MAP_LS_HEADERSIZE - 1000);
        EXPECT_EQ(save_version(map_ls_statget(path.c_str()), 1, 11), 0);
    }
    EXPECT_FALSE(file_exist(path.c_str()));
    EXPECT_EQ(map_ls_failure_count(), 1);
    EXPECT_TRUE(has(map_ls_failure_text(), path)) << map_ls_failure_text();
    EXPECT_TRUE(has(map_ls_failure_text(), reason)) << map_ls_failure_text();
    char msg[256];
    ASSERT_EQ(map_ls_take_message(msg, sizeof msg), 1);
    EXPECT_TRUE(has(msg, "map not saved: " + path)) << msg;
    EXPECT_EQ(map_ls_take_message(msg, sizeof msg), 0); // said once

    for (int nr : {1, 2, 3})
        ASSERT_EQ(save_version(map_ls_statget(path.c_str()), nr, 10 + nr), 1);
    map_save_all();
    const int64_t len = file_size(path);
    {
        // The next record does not fit whole: the file is cut back to where it began.
        file_size_limit full(static_cast<rlim_t>(len + 20));
        EXPECT_EQ(save_version(map_ls_statget(path.c_str()), 4, 14), 0);
        EXPECT_EQ(file_size(path), len);
        // A changed block that cannot be written when it is flushed is reported too.
        map_hash_add(make_cell_block(tile_cell(5).x, tile_cell(5).y, 15));
        map_save_all();
    }
    EXPECT_EQ(map_ls_failure_count(), 3);
    EXPECT_EQ(file_size(path), len);
    map_loadsave_reset();
    map_init();
    for (auto [nr, v] : {
             std::pair{1, 11},
             {2, 12},
             {3, 13},
             {4, -1},
             {5, -1}
    })
        EXPECT_EQ(load_version(path, nr), v) << nr;
}

// A rebuild whose copy runs out of room puts the old file back under its
// name: nothing half-written stays there and no ".tmp" is left.
TEST_F(StoreFailTest, ARebuildThatCannotBeFinishedKeepsTheOldFile) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    for (int nr = 1; nr <= 40; nr++)
        save_version(map_ls_statget(path.c_str()), nr, 100 + nr);
    for (int v = 1; v <= 4095; v++)
        save_version(map_ls_statget(path.c_str()), 0, v);
    map_lsstat *ls = map_ls_statget(path.c_str());
    ASSERT_EQ(ls->freelist[0].pos, 4094);
    ASSERT_EQ(save_version(ls, 2, 2000), 1); // the rebuild starts
    ASSERT_TRUE(file_exist((path + ".tmp").c_str()));
    {
        file_size_limit full(MAP_LS_HEADERSIZE + 1000);
        map_save_all(); // the copies of the 40 old cells do not fit
    }
    EXPECT_EQ(map_ls_failure_count(), 1);
    EXPECT_TRUE(has(map_ls_failure_text(), path)) << map_ls_failure_text();
    EXPECT_FALSE(file_exist((path + ".tmp").c_str()));
    map_loadsave_reset();
    map_init();
    EXPECT_EQ(load_version(path, 0), 4095);
    EXPECT_EQ(load_version(path, 1), 101);
    EXPECT_EQ(load_version(path, 2), 102); // the save of the unfinished rebuild is gone
    EXPECT_EQ(load_version(path, 40), 140);
}

} // namespace

#include "../shell_run.h"

namespace {

class StoreCmdTest : public MapStoreTest {
  protected:
    std::string dirs() { return " --config-dir '" + dir + "cfg' --log-dir '" + dir + "log'"; }
    // The command line run with writes of regular files limited to kib KiB.
    shell_result run_limited(int kib, const std::string &args) {
        return shell_run("bash -c \"trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec '" + TORVANEL_BINARY +
                         "' " + args + "\"");
    }
};

int lines(const std::string &s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

TEST_F(StoreCmdTest, CommandsThatWriteSayWhyWhenTheDiskIsFull) {
    const std::string reason = strerror(EFBIG);
    // A tile of 200 cells (some replaced) is larger than 128 KiB: its rebuild cannot be written whole.
    std::string path = path_of(TILE_X0, TILE_Y0);
    for (int nr = 0; nr < 200; nr++)
        save_version(map_ls_statget(path.c_str()), nr, nr);
    for (int nr = 0; nr < 10; nr++)
        save_version(map_ls_statget(path.c_str()), nr, 1000 + nr);
    map_save_all();
    const std::string before = read_file(path);
    ASSERT_GT(before.size(), 128u * 1024u + 4096u);
    shell_result r = run_limited(128, "tile defrag '" + dir + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_TRUE(has(r.err, path) && has(r.err, reason)) << r.err;
    EXPECT_TRUE(read_file(path) == before);
    EXPECT_FALSE(file_exist((path + ".tmp").c_str()));

    std::string out = dir + "imported";
    const std::string pbf = std::string(TORVANEL_SOURCE_DIR) + "/data/sample/monaco.osm.pbf";
    r = run_limited(1000, "import --quiet '" + pbf + "' --out '" + out + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_TRUE(has(r.err, ".mapdata") && has(r.err, reason)) << r.err;
    EXPECT_FALSE(file_exist(out.c_str()));
}

} // namespace

namespace {

// Runs a command line with dir bind-mounted read-only in a private mount
// namespace (an unprivileged user namespace); status -2 when this system
// offers none.
shell_result run_readonly(const std::string &dir, const std::string &cmdline) {
    if (shell_run("unshare -rm true").status != 0)
        return shell_result{-2, "", ""};
    std::string q = "'" + dir + "'";
    return shell_run("unshare -rm sh -c \"mount --bind " + q + " " + q + " && mount -o remount,bind,ro " + q + " " + q +
                     " && exec " + cmdline + "\"");
}

TEST_F(StoreCmdTest, EachOutputIsWrittenWholeOrNotAtAll) {
    const std::string sample = std::string(TORVANEL_SOURCE_DIR) + "/data/sample";
    const std::string view = " --lon 7.42 --lat 43.735 --scale 0.002 --size 64x64";
    // A device is written directly: /dev/full says why, and stays a device.
    shell_result r = torvanel_run("render" + view + " --data-dir '" + sample + "' -o /dev/full" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "/dev/full") && has(r.err, strerror(ENOSPC))) << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A regular file is replaced whole.
    std::string png = dir + "view.png";
    write_file(png, "old");
    r = torvanel_run("render" + view + " --data-dir '" + sample + "' -o '" + png + "'" + dirs());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
    EXPECT_FALSE(file_exist((png + ".tmp").c_str()));
    // A data directory that is not there is an error and stays absent.
    std::string missing = dir + "no-such-map";
    r = torvanel_run("render" + view + " --data-dir '" + missing + "' -o '" + png + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "no-such-map")) << r.err;
    EXPECT_FALSE(file_exist(missing.c_str()));

    // On a full disk the GPX and the drive keep the old file (or none).
    std::string gpx = dir + "track.gpx";
    write_file(gpx, "old");
    r = run_limited(8, "nmea2gpx '" + sample + "/drive.nmea' -o '" + gpx + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, gpx) && has(r.err, strerror(EFBIG))) << r.err;
    EXPECT_EQ(read_file(gpx), "old");
    EXPECT_FALSE(file_exist((gpx + ".tmp").c_str()));
    std::string nmea = dir + "drive.nmea";
    r = run_limited(8, "drive --data-dir '" + sample + "' --start 7.42,43.735 --out '" + nmea + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, nmea) && has(r.err, strerror(EFBIG))) << r.err;
    EXPECT_FALSE(file_exist(nmea.c_str()));
    EXPECT_FALSE(file_exist((nmea + ".tmp").c_str()));
}

TEST_F(StoreCmdTest, TileCommandsSayWhatIsWrong) {
    std::string path = path_of(TILE_X0, TILE_Y0);
    for (int nr : {1, 2})
        save_version(map_ls_statget(path.c_str()), nr, nr);
    save_version(map_ls_statget(path.c_str()), 1, 5); // one free block
    map_save_all();
    const std::string good = read_file(path);

    shell_result r = torvanel_run("tile dump '" + path + "' --cell -1" + dirs());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "from 0 to 6399")) << r.err;

    // A free list whose total does not match its blocks is damage.
    std::string bad = good;
    int32_t total = 1;
    memcpy(&bad[MAP_LS_CELLS * MAP_LS_ENTRYSIZE + 8], &total, 4);
    write_file(path, bad);
    r = torvanel_run("tile dump '" + path + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "free entry 0")) << r.err;
    EXPECT_TRUE(has(r.out, "\"nr\":1,")) << r.out; // the cells are still shown
    write_file(path, good);

    // No tile file at all, and a rebuild cut short after its first step.
    std::string empty = dir + "empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    r = torvanel_run("tile check '" + empty + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "no tile file")) << r.err;
    std::string moved = empty + "/mlon1lat1.mapdata";
    write_file(moved + ".tmp", good);
    r = torvanel_run("tile check '" + empty + "'" + dirs());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "interrupted rebuild")) << r.out;
    EXPECT_TRUE(has(r.out, "\"errors\":1}")) << r.out;

    // A read-only map directory is named as such, and its file stays as it was.
    std::string ro = dir + "ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    write_file(ro + "/mlon193lat232.mapdata", good);
    r = run_readonly(ro, std::string("'") + TORVANEL_BINARY + "' tile defrag '" + ro + "'" + dirs());
    if (r.status == -2)
        GTEST_SKIP() << "no private mount namespace here for a read-only directory";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "read-only")) << r.err;
    EXPECT_FALSE(has(r.err, "damaged")) << r.err;
    EXPECT_TRUE(read_file(ro + "/mlon193lat232.mapdata") == good);
}

} // namespace

namespace {

// A rebuild cut short right after the tile file was moved to ".tmp": the first
// frame opens the tile, which puts the file back, and draws its cells.
TEST_F(StoreCmdTest, TheFirstFrameAfterARecoveryDrawsTheRecoveredCells) {
    const std::string name = "mlon187lat223.mapdata";
    std::string data = dir + "map";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    write_file(data + "/" + name + ".tmp", read_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/" + name));
    shell_result r = torvanel_run("render --lon 7.42 --lat 43.735 --scale 0.002 --size 64x64 --data-dir '" + data +
                                  "' -o '" + dir + "f.png'" + dirs());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "\"cells\":")) << r.out;
    EXPECT_FALSE(has(r.out, "\"cells\":0")) << r.out;
    EXPECT_TRUE(file_exist((data + "/" + name).c_str()));
    EXPECT_FALSE(file_exist((data + "/" + name + ".tmp").c_str()));
}

} // namespace

namespace {

// The grid wraps at 180 degrees east; a box whose east edge lies there keeps
// what lies inside it.
TEST_F(StoreCmdTest, ABoxUpToTheEastEdgeOfTheGridKeepsItsAreas) {
    write_file(dir + "east.osm",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\">\n"
               " <node id=\"1\" lat=\"0.5\" lon=\"179.5\" version=\"1\"/>\n"
               " <node id=\"2\" lat=\"0.5\" lon=\"179.6\" version=\"1\"/>\n"
               " <node id=\"3\" lat=\"0.6\" lon=\"179.6\" version=\"1\"/>\n"
               " <node id=\"4\" lat=\"0.6\" lon=\"179.5\" version=\"1\"/>\n"
               " <way id=\"10\" version=\"1\"><nd ref=\"1\"/><nd ref=\"2\"/><nd ref=\"3\"/><nd ref=\"4\"/>"
               "<nd ref=\"1\"/><tag k=\"natural\" v=\"water\"/></way>\n</osm>\n");
    shell_result all = torvanel_run("import --quiet '" + dir + "east.osm' --out '" + dir + "all'" + dirs());
    shell_result box =
        torvanel_run("import --quiet '" + dir + "east.osm' --out '" + dir + "box' --bbox 179,0,180,1" + dirs());
    ASSERT_EQ(all.status, 0) << all.err;
    ASSERT_EQ(box.status, 0) << box.err;
    EXPECT_TRUE(has(all.out, "\"area_pieces\":81")) << all.out;
    EXPECT_EQ(box.out, all.out);
}

} // namespace
