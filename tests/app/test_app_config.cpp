#include "../core/config_fixture.h"
#include "app/app_bind.h"
#include "app/app_config.h"
#include "draw/draw.h"
#include "draw/draw_labels.h"
#include "draw/draw_streets.h"
#include "draw/draw_styles.h"
#include "draw/draw_view.h"
#include "gps/gps_device.h"
#include "gps/gps_track.h"
#include "map/map_webload.h"
#include "routing/routing.h"
#include "search/favorites.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The whole program's modules back to their start state.
struct Config : ConfigDirs {
    void reset_modules() override { app_reset_all(); }
};

TEST_F(Config, InitCreatesTheDirectoriesWithParents) {
    config_set_override((root / "a/b/cfg").c_str(), (root / "data").c_str(), (root / "x/y/log").c_str());
    config_init();
    EXPECT_EQ(std::string(configpath), (root / "a/b/cfg").string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/cfg"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "x/y/log"));
    EXPECT_EQ(app_status, 0);
}

TEST_F(Config, BuiltInDirectoriesFollowXdg) {
    char out[CONFIG_PATHLEN];
    setenv("XDG_CONFIG_HOME", "/xdg/cfg", 1);
    config_builtin_dir("config", out, sizeof out);
    EXPECT_STREQ(out, "/xdg/cfg/torvanel/");
    // A relative value is not a valid XDG directory: the home fallback applies.
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/home/u", 1);
    config_builtin_dir("data", out, sizeof out);
    EXPECT_STREQ(out, "/home/u/.local/share/torvanel/map/");
    unsetenv("XDG_STATE_HOME");
    config_builtin_dir("log", out, sizeof out);
    EXPECT_STREQ(out, "/home/u/.local/state/torvanel/log/");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

TEST_F(Config, UncreatableDirectoryIsNotFatal) {
    write(root / "file", "x");
    config_set_override((root / "file/cfg").c_str(), nullptr, (root / "file/log").c_str());
    config_init();
    config_load();
    EXPECT_FALSE(std::filesystem::exists(root / "file/cfg"));
    config_save(); // cannot be created: silently nothing
    EXPECT_EQ(read(root / "file"), "x");
}

TEST_F(Config, SaveThenLoadRestoresEverySetting) {
    config_init();
    view_lon = 7.4246f;
    view_lat = 43.7384f;
    draw_setscalef(0.02f);
    gps_set_device("file:/tmp/drive.nmea");
    gpsflags &= ~1;
    gps_reconnect = 12;
    snprintf(gps_gpx_homepage, sizeof gps_gpx_homepage, "https://maps.example.org/");
    draw_set_flag(DRAW_F_DEBUG);
    route_mode = ROUTE_MODE_FASTEST;
    config_save();
    std::string text = read(root / "cfg/config.txt");
    EXPECT_NE(text.find("route_mode=fastest\n"), std::string::npos);
    EXPECT_EQ(text.rfind("# config file for torvanel\n\n", 0), 0u);
    EXPECT_NE(text.find("view_lon=7.424600\n"), std::string::npos);
    EXPECT_NE(text.find("gpsf_log=0\n"), std::string::npos);
    EXPECT_NE(text.find("debug=1\n"), std::string::npos);
    // Written beside and moved into place: no temporary file stays behind.
    EXPECT_FALSE(std::filesystem::exists(root / "cfg/config.txt.tmp"));

    draw_view_reset();
    gps_device_reset();
    gps_track_reset();
    routing_reset();
    EXPECT_EQ(gps_reconnect, GPS_RECONNECT_DEFAULT);
    EXPECT_EQ(route_mode, ROUTE_MODE_SHORTEST);
    config_load();
    EXPECT_EQ(route_mode, ROUTE_MODE_FASTEST);
    EXPECT_FLOAT_EQ(view_lon, 7.4246f);
    EXPECT_FLOAT_EQ(view_lat, 43.7384f);
    EXPECT_FLOAT_EQ(view_scale, 0.02f);
    EXPECT_STREQ(gps_get_device(), "file:/tmp/drive.nmea");
    EXPECT_EQ(gpsflags & 1, 0);
    EXPECT_EQ(gps_reconnect, 12);
    EXPECT_STREQ(gps_gpx_homepage, "https://maps.example.org/");
    EXPECT_TRUE(view_flags & DRAW_F_DEBUG);
}

// The map's look: street names, halos and the palette come back from the
// file; a palette that is none keeps classic and says so in the status line.
TEST_F(Config, LookSettingsAndAnUnknownPalette) {
    config_init();
    draw_street_names = 0;
    draw_label_halo = 0;
    draw_palette = DRAW_PALETTE_AUTO;
    config_save();
    std::string text = read(root / "cfg/config.txt");
    EXPECT_NE(text.find("street_names=0\nlabel_halo=0\npalette=auto\n"), std::string::npos) << text;
    draw_reset();
    config_init();
    ASSERT_EQ(draw_street_names, 1);
    ASSERT_EQ(draw_palette, DRAW_PALETTE_CLASSIC);
    config_load();
    EXPECT_EQ(draw_street_names, 0);
    EXPECT_EQ(draw_label_halo, 0);
    EXPECT_EQ(draw_palette, DRAW_PALETTE_AUTO);

    write(root / "cfg/config.txt", "palette=sepia\n");
    config_load();
    EXPECT_EQ(draw_palette, DRAW_PALETTE_CLASSIC);
    EXPECT_NE(strstr(statusline_text, "palette \"sepia\""), nullptr) << statusline_text;
}

TEST_F(Config, LineRules) {
    config_init();
    std::string long_path(200, 'p');
    write(root / "cfg/config.txt",
          "   View_LON  =  12.5  \n" // blanks, mixed case, spaces around and after
          "logpath=\n"               // empty value: ignored
          "=7\n"                     // empty key: ignored
          "no equals sign\n"
          "\n"
          "gps_device=file:x.nmea\t\n" // a tab is kept, only spaces are trimmed
          "debug=0.5\n"                // compared as a double
          "gpsf_log=0\n"
          "view_scale=abc\n" // not a number: 0, clamped by the scale rules
          "datapath=" +
              long_path +
              "\n"
              "view_lat=1\nview_lat=2\n"); // the last value wins
    config_set_override(nullptr, nullptr, nullptr);
    config_load();
    EXPECT_FLOAT_EQ(view_lon, 12.5f);
    EXPECT_EQ(std::string(logpath), (root / "log").string() + "/");
    EXPECT_STREQ(gps_get_device(), "file:x.nmea\t");
    EXPECT_TRUE(view_flags & DRAW_F_DEBUG);
    EXPECT_EQ(gpsflags & 1, 0);
    EXPECT_FLOAT_EQ(view_scale, DRAW_SCALE_MIN);
    // Too long for its file names: refused whole (never cut into another
    // directory), the built-in one stays and the refusal is said.
    EXPECT_EQ(std::string(datapath), (root / "data").string() + "/");
    EXPECT_NE(std::string(config_dir_problem()).find("datapath in config.txt is too long"), std::string::npos)
        << config_dir_problem();
    EXPECT_FLOAT_EQ(view_lat, 2.0f);
}

TEST_F(Config, CommandLineDirectoriesWinOverTheFile) {
    config_init();
    write(root / "cfg/config.txt", "datapath=/somewhere/else/\nlogpath=/other/log/\n");
    config_load();
    EXPECT_EQ(std::string(datapath), (root / "data").string() + "/");
    EXPECT_EQ(std::string(logpath), (root / "log").string() + "/");
}

TEST_F(Config, DirectoriesOfOneRunAreNotSaved) {
    config_init();
    write(root / "cfg/config.txt", "datapath=/maps/europe/\n");
    config_load();
    EXPECT_EQ(std::string(datapath), (root / "data").string() + "/");
    config_save();
    std::string text = read(root / "cfg/config.txt");
    EXPECT_NE(text.find("datapath=/maps/europe/\n"), std::string::npos);
    // No logpath in the file: the built-in one is written, not this run's.
    char builtin[CONFIG_PATHLEN];
    config_builtin_dir("log", builtin, sizeof builtin);
    EXPECT_NE(text.find("logpath=" + std::string(builtin) + "\n"), std::string::npos);
    // A directory chosen during the run is kept.
    snprintf(datapath, sizeof datapath, "/maps/monaco/");
    config_save();
    EXPECT_NE(read(root / "cfg/config.txt").find("datapath=/maps/monaco/\n"), std::string::npos);
}

TEST_F(Config, GpsDeviceOfOneRunIsNotSaved) {
    config_init();
    write(root / "cfg/config.txt", "gps_device=serial:com2,4800\n");
    config_set_gps_override("file:/run.nmea");
    config_load();
    EXPECT_STREQ(gps_get_device(), "file:/run.nmea");
    config_save();
    EXPECT_NE(read(root / "cfg/config.txt").find("gps_device=serial:com2,4800\n"), std::string::npos);
    // A device the user chooses during the run is kept.
    gps_set_device("gpsd:localhost:2947");
    config_save();
    EXPECT_NE(read(root / "cfg/config.txt").find("gps_device=gpsd:localhost:2947\n"), std::string::npos);
}

TEST_F(Config, MapServerIsASettingAndTheOneOfARunIsNotSaved) {
    config_init();
    config_save();
    EXPECT_NE(read(root / "cfg/config.txt").find("map_server=localhost:80\n"), std::string::npos);
    write(root / "cfg/config.txt", "map_server=[::1]:8080\n");
    config_load();
    EXPECT_STREQ(map_web_host, "::1");
    EXPECT_STREQ(map_web_port, "8080");
    // A value that is no server leaves the setting as it was.
    write(root / "cfg/config.txt", "map_server=bad host:1\n");
    config_load();
    EXPECT_STREQ(map_web_host, "::1");

    write(root / "cfg/config.txt", "map_server=maps.example.org\n");
    EXPECT_EQ(config_set_map_server_override("host\r\nX: 1"), -1);
    ASSERT_EQ(config_set_map_server_override("127.0.0.1:8000"), 0);
    config_load();
    EXPECT_STREQ(map_web_host, "127.0.0.1");
    EXPECT_STREQ(map_web_port, "8000");
    config_save();
    EXPECT_NE(read(root / "cfg/config.txt").find("map_server=maps.example.org:80\n"), std::string::npos);
    // A server chosen during the run is kept.
    ASSERT_EQ(map_web_set_server("other:81"), 0);
    config_save();
    EXPECT_NE(read(root / "cfg/config.txt").find("map_server=other:81\n"), std::string::npos);
}

TEST_F(Config, BadFilesChangeNothing) {
    struct Row {
        const char *name;
        std::string content;
    } rows[] = {
        {"empty",                           ""},
        {               "header only", "# config file for torvanel\n\n"  },
        {        "binary",                              std::string("\x00\x01\xff=\x00\x7f\n\x80\x81",                                10)},
        { "overlong line",                    std::string(5000,                      'k') + "=1\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        draw_view_reset();
        gps_device_reset();
        config_init();
        write(root / "cfg/config.txt", r.content);
        config_load();
        EXPECT_FLOAT_EQ(view_lon, VIEW_LON_DEFAULT);
        EXPECT_FLOAT_EQ(view_lat, VIEW_LAT_DEFAULT);
        EXPECT_FLOAT_EQ(view_scale, DRAW_SCALE_MIN);
        EXPECT_STREQ(gps_get_device(), GPS_DEVICE_DEFAULT);
        EXPECT_EQ(gpsflags & 1, 1);
        EXPECT_EQ(read(root / "cfg/config.txt"), r.content);
    }
}

// Values as hands and other systems write them: CR LF line ends, directories
// without their separator, numbers that are not finite (taken as missing).
TEST_F(Config, LineEndsDirectoriesAndNonFiniteNumbers) {
    config_init();
    write(root / "cfg/config.txt", "datapath=/srv/map\r\n"
                                   "logpath=/var/log/tv\r\n"
                                   "gps_device=file:a.nmea\r\n"
                                   "view_lon=nan\r\n"
                                   "view_lat=inf\n"
                                   "view_scale=-inf\n"
                                   "debug=nan\n");
    config_set_override(nullptr, nullptr, nullptr);
    config_load();
    EXPECT_STREQ(datapath, "/srv/map/");
    EXPECT_STREQ(logpath, "/var/log/tv/");
    EXPECT_STREQ(gps_get_device(), "file:a.nmea");
    EXPECT_FLOAT_EQ(view_lon, VIEW_LON_DEFAULT);
    EXPECT_FLOAT_EQ(view_lat, VIEW_LAT_DEFAULT);
    EXPECT_FLOAT_EQ(view_scale, DRAW_SCALE_MIN);
    EXPECT_FALSE(view_flags & DRAW_F_DEBUG);
}

// A pipe under the name of the configuration or the favourites file is
// refused at once: reading it would wait for a writer that never comes.
TEST_F(Config, APipeInPlaceOfTheFilesIsNotRead) {
    config_init();
    ASSERT_EQ(mkfifo((root / "cfg/config.txt").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((root / "cfg/favorites.txt").c_str(), 0644), 0);
    config_load(); // returns, with the built-in values
    EXPECT_FLOAT_EQ(view_lon, VIEW_LON_DEFAULT);
    EXPECT_EQ(favorites_cnt, 0);
    EXPECT_EQ(config_fopen_read((root / "cfg").c_str()), nullptr); // a directory neither
}

TEST_F(Config, LoadReadsTheFavouritesEvenWithoutAConfigFile) {
    config_init();
    write(root / "cfg/favorites.txt", "11.500000 # 48.250000 :Home\n");
    config_load();
    ASSERT_EQ(favorites_cnt, 1);
    EXPECT_STREQ(favorites[0].name, "Home");
}

} // namespace
