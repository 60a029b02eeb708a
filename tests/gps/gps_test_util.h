// Helpers for the GPS tests: a scratch directory, whole-file reads and
// writes, a test clock for the replay pacing, and a start of the GPS on a
// replay of given bytes.
#pragma once

#include "core/config.h"
#include "core/tracked_alloc.h"
#include "gps/gps.h"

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

inline std::string gps_read_file(const std::string &path) {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}

inline void gps_write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Every GPS test starts from the reset state with a scratch directory as the
// log directory and the test clock in charge.
class GpsTest : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        gps_reset();
        ml_reset();
        char tmpl[] = "/tmp/torvanel-gps-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        snprintf(logpath, sizeof logpath, "%s/", dir.c_str());
        gps_test_now = 1000000;
        gps_set_clock(gps_test_clock);
    }
    void TearDown() override {
        gps_reset();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
    }

    // Writes bytes to a scratch file and starts the GPS on its unpaced replay.
    void start_replay(const std::string &bytes, bool paced = false) {
        std::string path = dir + "/in.nmea";
        gps_write_file(path, bytes);
        snprintf(gpsdevice, sizeof gpsdevice, "file:%s%s", paced ? "" : "sim,", path.c_str());
        gps_start();
        ASSERT_EQ(gpsstatus, 1);
    }
};
