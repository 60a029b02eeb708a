// The window over map data it cannot write: read-only map data is drawn and
// said once in the status line; a save that fails is said there too, and the
// program goes on.
#include "app/app_bind.h"
#include "app/app_config.h"
#include "app/app_main.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw.h"
#include "draw/draw_view.h"
#include "gps/gps.h"
#include "gps/gps_device.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "platform/gfx.h"
#include "platform/window.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class WindowStoreTest : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        dir = scratch_make("ws");
        ASSERT_FALSE(dir.empty());
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        gfx_reset();
        draw_reset();
        draw_view_reset();
        gps_reset();
        gps_device_reset();
        config_reset();
        map_loadsave_reset();
        ml_reset();
        std::filesystem::create_directories(dir + "/d");
        std::filesystem::copy_file(std::string(TORVANEL_SOURCE_DIR) + "/data/sample/mlon187lat223.mapdata",
                                   dir + "/d/mlon187lat223.mapdata");
        config_set_override((dir + "/c").c_str(), (dir + "/d").c_str(), (dir + "/l").c_str());
    }
    void TearDown() override {
        app_main_reset();
        app_bind(APP_BIND_SPINE);
        draw_reset();
        gfx_reset();
        map_loadsave_reset();
        config_reset();
        scratch_remove(dir);
        unsetenv("XDG_RUNTIME_DIR");
    }
    // Start-up on the headless backend with the view on the sample map.
    bool open_window() {
        config_init();
        config_load();
        map_init();
        view_lon = 7.42f;
        view_lat = 43.735f;
        draw_setscalef(0.002f);
        wnd_select_backend(WND_BACKEND_HEADLESS);
        return InitApplication() == 1 && InitInstance(1) == 1;
    }
    static void steps(int n) {
        for (int i = 0; i < n; i++)
            main_wnd_update();
    }
    bool status_says(const char *part) { return strstr(statusline_text, part) != nullptr; }
};

bool write_text(const char *path, const std::string &text) {
    int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Makes dir read-only for this process alone: a user and mount namespace of
// its own with dir bound onto itself read-only. false when the system has none.
bool make_readonly(const std::string &dir) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return false;
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST_F(WindowStoreTest, ReadOnlyMapDataIsDrawnAndSaidOnce) {
    // In a child: the namespaces are the child's alone. Its exit status is
    // the number of the first check that failed, 77 when it cannot run.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string data = dir + "/d";
        if (!make_readonly(data))
            _exit(77);
        if (::open((data + "/mlon187lat223.mapdata").c_str(), O_RDWR) >= 0 || errno != EROFS)
            _exit(2);
        if (!open_window())
            _exit(3);
        steps(5);
        // The map is there and drawn.
        if (!map_hash_geti(map_geo2igeo(7.42f), map_geo2igeo(43.735f), 0))
            _exit(4);
        if (!status_says("read-only") || !status_says("cannot be saved"))
            _exit(5);
        // Said once: the tile opened again says nothing more.
        main_wnd_status("", -1);
        map_clear();
        draw_redrawmap();
        wnd_invalidate(hMainWnd);
        steps(5);
        if (statusline_text[0] != 0)
            _exit(6);
        if (!map_hash_geti(map_geo2igeo(7.42f), map_geo2igeo(43.735f), 0))
            _exit(7);
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "no user and mount namespace here for read-only map data";
    EXPECT_EQ(WEXITSTATUS(st), 0) << "check " << WEXITSTATUS(st) << " failed";
}

TEST_F(WindowStoreTest, AFailedSaveIsSaidInTheStatusLineAndTheWindowGoesOn) {
    ASSERT_TRUE(open_window());
    steps(3);
    // A changed block of a tile that has no file yet, then a disk too full for
    // its header; the block leaves the cache when 128 others come in.
    map_hash *mh = map_hash_alloc(64);
    mh->pos = {100, 100};
    mh->status = MAP_HASH_S_CHANGED;
    map_hash_add(mh);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    void (*old_sig)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit full{MAP_LS_HEADERSIZE / 2, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &full);
    for (int i = 0; i < MAP_HASH_MAX; i++) {
        map_hash *o = map_hash_alloc(64);
        o->pos = {200 + i, 100};
        map_hash_add(o);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_sig);
    steps(3);
    EXPECT_TRUE(status_says("map not saved")) << statusline_text;
    EXPECT_TRUE(status_says("mlon1lat1.mapdata")) << statusline_text;
    EXPECT_FALSE(std::filesystem::exists(dir + "/d/mlon1lat1.mapdata"));
    // The window goes on drawing the map.
    steps(3);
    EXPECT_NE(map_hash_geti(map_geo2igeo(7.42f), map_geo2igeo(43.735f), MAP_HASH_F_LOAD), nullptr);
}

} // namespace
