// A process killed while it saves, rebuilds or defragments a tile file loses
// no cell that could be read before: a child process is stopped with SIGKILL
// at chosen points of the writer and the parent then reopens the file.
#include "tile_helpers.h"

#include <csignal>
#include <set>
#include <sys/wait.h>

namespace {

int kill_point = 0;
int kill_countdown = 0;

void kill_hook(int point) {
    if (point == kill_point && --kill_countdown == 0)
        kill(getpid(), SIGKILL);
}

// Runs op in a child that dies at the n-th arrival at point (point 0: never);
// true when it ended the way that was asked for.
template <typename Op> bool run_child(int point, int n, Op op) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        kill_point = point;
        kill_countdown = n;
        map_ls_crashhook = kill_hook;
        op();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (point == 0)
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class TileCrashTest : public MapStoreTest {
  protected:
    std::string path;
    std::string golden; // the file before the child ran

    // Cells 1..9 hold version 100 + nr; cell 0 holds version 4095 and the free
    // list is one replacement short of a rebuild.
    void prepare() {
        path = path_of(TILE_X0, TILE_Y0);
        for (int nr = 1; nr <= 9; nr++)
            save_version(map_ls_statget(path.c_str()), nr, 100 + nr);
        for (int v = 1; v <= 4095; v++)
            save_version(map_ls_statget(path.c_str()), 0, v);
        map_save_all();
        ASSERT_EQ(read_header(path).freelist[0].pos, 4094);
        golden = read_file(path);
    }

    void restart() {
        map_loadsave_reset();
        ml_reset();
        map_init();
    }

    // After a restart every cell holds one of its allowed versions, no ".tmp"
    // is left, and the header is consistent.
    void expect_versions(const std::vector<std::set<int64_t>> &allowed) {
        restart();
        for (size_t nr = 0; nr < allowed.size(); nr++) {
            if (allowed[nr].empty())
                continue;
            int64_t v = load_version(path, static_cast<int>(nr));
            EXPECT_TRUE(allowed[nr].count(v)) << "cell " << nr << " holds " << v;
        }
        EXPECT_FALSE(file_exist((path + ".tmp").c_str()));
        tile_header h = read_header(path);
        EXPECT_EQ(
            map_ls_header_check(h.cells, h.freelist, static_cast<int64_t>(read_file(path).size()), nullptr, nullptr),
            0);
        map_save_all();
    }
};

TEST_F(TileCrashTest, SaveAndRebuildCutShortLoseNothing) {
    prepare();
    // The child saves new cell 20, then cell 0 (which starts the rebuild), then
    // cell 5, and closes the file (which copies 8 old records and writes the header).
    auto child = [this] {
        save_version(map_ls_statget(path.c_str()), 20, 9020);
        save_version(map_ls_statget(path.c_str()), 0, 9000);
        save_version(map_ls_statget(path.c_str()), 5, 9005);
        map_save_all();
    };
    struct row {
        const char *what;
        int point, n;
        bool cell20_kept; // the rebuild had begun: the header of the old file named cell 20
        bool all_new;     // the rebuild was complete
    } rows[] = {
        {"after appending a new cell",                           MAP_LS_CP_APPENDED,  1, false, false},
        {"right after the rename",                               MAP_LS_CP_RENAMED,   1, true,  false},
        {"after creating the new file",                          MAP_LS_CP_CREATED,   1, true,  false},
        {"after the first append into the new file",             MAP_LS_CP_APPENDED,  2, true,  false},
        {"after the second append into the new file",            MAP_LS_CP_APPENDED,  3, true,  false},
        {"after the first copied record",                        MAP_LS_CP_COPYING,   1, true,  false},
        {"after the last copied record",                         MAP_LS_CP_COPYING,   8, true,  false},
        {"after the new header, before the old file is removed", MAP_LS_CP_NEWHEADER, 1, true,  true },
        {"not at all",                                           0,                   0, true,  true },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        write_file(path, golden);
        ASSERT_TRUE(run_child(r.point, r.n, child));
        std::vector<std::set<int64_t>> allowed(21);
        for (int nr = 1; nr <= 9; nr++)
            allowed[nr] = {100 + nr};
        allowed[0] = r.all_new ? std::set<int64_t>{9000} : std::set<int64_t>{4095, 9000};
        allowed[5] = r.all_new ? std::set<int64_t>{9005} : std::set<int64_t>{105, 9005};
        allowed[20] = r.cell20_kept ? std::set<int64_t>{9020} : std::set<int64_t>{-1, 9020};
        expect_versions(allowed);
        // The recovered file works normally afterwards.
        EXPECT_EQ(save_version(map_ls_statget(path.c_str()), 7, 7777), 1);
        map_save_all();
        restart();
        EXPECT_EQ(load_version(path, 7), 7777);
        EXPECT_EQ(load_version(path, 1), 101);
    }
}

TEST_F(TileCrashTest, HeaderWriteOfAPlainSaveCutShortKeepsTheOldState) {
    prepare();
    restart();
    ASSERT_TRUE(run_child(MAP_LS_CP_HEADER, 1, [this] {
        map_lsstat *ls = map_ls_statget(path.c_str());
        // Drop the free list first so that this save appends without a rebuild.
        memset(ls->freelist, 0, sizeof ls->freelist);
        save_version(ls, 3, 3333);
        map_save_all();
    }));
    std::vector<std::set<int64_t>> allowed(10);
    allowed[0] = {4095};
    allowed[3] = {103};
    expect_versions(allowed);
}

TEST_F(TileCrashTest, DefragCutShortLosesNothing) {
    prepare();
    auto child = [this] { map_defragfile(path.c_str()); };
    struct row {
        const char *what;
        int point, n;
    } rows[] = {
        {"right after the rename",        MAP_LS_CP_RENAMED,   1},
        {"after creating the new file",   MAP_LS_CP_CREATED,   1},
        {"after the first copied record", MAP_LS_CP_COPYING,   1},
        {"after the sixth copied record", MAP_LS_CP_COPYING,   6},
        {"after the new header",          MAP_LS_CP_NEWHEADER, 1},
        {"not at all",                    0,                   0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        write_file(path, golden);
        ASSERT_TRUE(run_child(r.point, r.n, child));
        std::vector<std::set<int64_t>> allowed(10);
        allowed[0] = {4095};
        for (int nr = 1; nr <= 9; nr++)
            allowed[nr] = {100 + nr};
        expect_versions(allowed);
    }
}

TEST_F(TileCrashTest, AMissingFileWithItsTemporaryCopyIsPutBack) {
    prepare();
    restart();
    ASSERT_EQ(rename(path.c_str(), (path + ".tmp").c_str()), 0);
    EXPECT_EQ(map_ls_recover(path.c_str()), 1);
    EXPECT_TRUE(read_file(path) == golden);
    EXPECT_EQ(map_ls_recover(path.c_str()), 0);
}

// Anything under ".tmp" that is not a complete tile file (a download cut
// short by an older version used that name) must not replace the tile.
TEST_F(TileCrashTest, APartialDownloadBesideTheTileIsNotRestored) {
    prepare();
    restart();
    std::string tmp = path + ".tmp";
    for (size_t cut : {size_t{0}, size_t{1000}, golden.size() - 10}) {
        SCOPED_TRACE(cut);
        write_file(tmp, golden.substr(0, cut));
        EXPECT_EQ(map_ls_recover(path.c_str()), 0);
        EXPECT_TRUE(read_file(path) == golden);
        EXPECT_EQ(load_version(path, 3), 103);
        map_clear();
        unlink(path.c_str());
        EXPECT_EQ(map_ls_recover(path.c_str()), 0);
        EXPECT_FALSE(file_exist(path.c_str()));
        write_file(path, golden);
    }
    unlink(tmp.c_str());
    // While a download runs (app_status 1) its ".part" grows and will be
    // moved over the tile: the tile is read but not written.
    std::string part = path + ".part";
    write_file(part, golden);
    app_status = 1;
    EXPECT_EQ(load_version(path, 3), 103);
    EXPECT_EQ(save_version(map_ls_statget(path.c_str()), 3, 9), 0);
    map_save_all();
    app_status = 0;
    EXPECT_TRUE(file_exist(part.c_str()));
    EXPECT_TRUE(read_file(path) == golden);
}

} // namespace
