// A fixture that gives each test its own configuration, data and log
// directories and puts every module the configuration touches back to its
// start state.
#pragma once

#include "app/app_config.h"
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw_view.h"
#include "gps/gps_device.h"
#include "gps/gps_track.h"
#include "map/map_webload.h"
#include "search/favorites.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

class ConfigDirs : public ::testing::Test {
  protected:
    // The modules of the floors above the ground that the test uses.
    virtual void reset_modules() {}

    void SetUp() override {
        system_reset();
        config_reset();
        ml_reset();
        reset_modules();
        root =
            std::filesystem::temp_directory_path() / ("tv_cfg_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        config_set_override((root / "cfg").c_str(), (root / "data").c_str(), (root / "log").c_str());
    }
    void TearDown() override {
        reset_modules();
        ml_reset();
        system_reset();
        config_reset();
        std::filesystem::remove_all(root);
    }
    void write(const std::filesystem::path &p, const std::string &text) {
        std::filesystem::create_directories(p.parent_path());
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    std::string read(const std::filesystem::path &p) {
        std::string s;
        FILE *f = fopen(p.c_str(), "rb");
        if (!f)
            return s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
        return s;
    }
    std::filesystem::path root;
};
