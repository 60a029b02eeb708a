// Helpers for the GPS tests: a scratch directory, a test clock for the
// replay pacing, and a start of the GPS on a replay of given bytes.
#pragma once

#include "core/config.h"
#include "core/tracked_alloc.h"
#include "gps/gps.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline time_t gps_test_now = 1000000;
inline time_t gps_test_clock() {
    return gps_test_now;
}

inline std::string gps_test_data(const char *name) {
    return std::string(TORVANEL_TEST_DATA) + "/nmea/" + name;
}

// Every GPS test starts from the reset state with a scratch directory as the
// log directory and the test clock in charge.
class GpsTest : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        gps_reset();
        ml_reset();
        dir = scratch_make("gps");
        ASSERT_FALSE(dir.empty());
        snprintf(logpath, sizeof logpath, "%s/", dir.c_str());
        gps_test_now = 1000000;
        gps_set_clock(gps_test_clock);
    }
    void TearDown() override {
        gps_reset();
        scratch_remove(dir);
    }

    // Writes bytes to a scratch file and starts the GPS on its unpaced replay.
    void start_replay(const std::string &bytes, bool paced = false) {
        std::string path = dir + "/in.nmea";
        write_file(path, bytes);
        snprintf(gpsdevice, sizeof gpsdevice, "file:%s%s", paced ? "" : "sim,", path.c_str());
        gps_start();
        ASSERT_EQ(gpsstatus, 1);
    }
};
