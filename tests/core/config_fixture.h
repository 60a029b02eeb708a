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
#include "support/files.h"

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
        root = scratch_make("cfg");
        ASSERT_FALSE(root.empty());
        std::filesystem::create_directories(root);
        config_set_override((root / "cfg").c_str(), (root / "data").c_str(), (root / "log").c_str());
    }
    void TearDown() override {
        reset_modules();
        ml_reset();
        system_reset();
        config_reset();
        scratch_remove(root);
    }
    // The file with its missing parent directories.
    void write(const std::filesystem::path &p, const std::string &text) {
        std::filesystem::create_directories(p.parent_path());
        write_file(p.string(), text);
    }
    std::string read(const std::filesystem::path &p) { return read_file(p.string()); }
    std::filesystem::path root;
};
