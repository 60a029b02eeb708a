/*
 * Exercises the low-level helpers declared in core/system.h: byte swapping, fatal exit, the buffer
 * cursors, the path checks and the trace log. The plain tests work on local buffers or a scratch
 * directory, while the trace tests share a fixture that resets the modules and points the global
 * logpath at a fresh directory. Each trace test sets the switch first, then calls d_print_init,
 * then prints, and judges the result by logfile.txt or d_trace_active.
 */
#include "core/config.h"
#include "core/system.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(MemSwap, SwapsUpToThirtyTwoBytes) {
    struct Row {
        int n;
    } rows[] = {{0}, {1}, {17}, {32}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n);
        unsigned char a[32], b[32];
        // The two ranges, 0 to 31 and 100 to 131, do not overlap, so each byte shows which buffer
        // it came from. With n = 17, a[16] becomes 116 and a[17] stays 17.
        for (int i = 0; i < 32; i++) {
            a[i] = static_cast<unsigned char>(i);
            b[i] = static_cast<unsigned char>(100 + i);
        }
        memswap(a, b, r.n);
        for (int i = 0; i < 32; i++) {
            EXPECT_EQ(a[i], i < r.n ? 100 + i : i);
            EXPECT_EQ(b[i], i < r.n ? i : 100 + i);
        }
    }
}

TEST(MemSwapDeathTest, MoreThanThirtyTwoBytesIsFatal) {
    unsigned char a[40] = {}, b[40] = {};
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run.
    EXPECT_EXIT(memswap(a, b, 33), ::testing::ExitedWithCode(255), "");
}

TEST(ErrorExitDeathTest, EndsWithTheStatus) {
    EXPECT_EXIT(errorexit(1), ::testing::ExitedWithCode(1), "");
    // An exit status keeps only its low eight bits, so -1 arrives as 255.
    EXPECT_EXIT(errorexit(-1), ::testing::ExitedWithCode(255), "");
}

TEST(BufferCursors, PushAndPopStayInStep) {
    uint8_t buf[64];
    int32_t i = -5;
    float f = 1.25f;
    uint8_t *w = mempush(buf, &i, sizeof i);
    w = mempush(w, &f, sizeof f);
    // Size 4 takes in the terminating zero, which memstrpop needs to find the end of the string.
    w = mempush(w, "abc", 4);
    w = mempush(w, "", 1);
    ASSERT_EQ(w - buf, 4 + 4 + 4 + 1);

    int32_t i2;
    float f2;
    char s[8];
    int len = 0;
    const uint8_t *r = mempop(buf, &i2, sizeof i2);
    r = mempop(r, &f2, sizeof f2);
    r = memstrpop(r, s, &len);
    EXPECT_EQ(i2, -5);
    EXPECT_EQ(f2, 1.25f);
    EXPECT_STREQ(s, "abc");
    // The length counts the terminating zero: three letters and one more.
    EXPECT_EQ(len, 4);
    // An empty string copies one zero byte, reports 1 and advances by 1.
    s[0] = 'x';
    const uint8_t *end = memstrpop(r, s, &len);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(end, r + 1);
}

TEST(Exist, FilesAndDirectories) {
    scratch_dir scratch("exist");
    const std::filesystem::path &dir = scratch.path;
    ASSERT_FALSE(dir.empty());
    std::string file = (dir / "f.txt").string();
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);

    EXPECT_NE(file_exist(file.c_str()), nullptr);
    EXPECT_EQ(dir_exist(file.c_str()), nullptr);
    // file_exist also accepts a directory; dir_exist refuses a plain file.
    EXPECT_NE(file_exist(dir.c_str()), nullptr);
    EXPECT_NE(dir_exist(dir.c_str()), nullptr);
    EXPECT_EQ(file_exist((dir / "missing").c_str()), nullptr);
    EXPECT_EQ(dir_exist((dir / "missing").c_str()), nullptr);
}

class Trace : public ::testing::Test {
  protected:
    void SetUp() override {
        system_reset();
        config_reset();
        dir = scratch_make("trace");
        ASSERT_FALSE(dir.empty());
        // The trailing slash makes logfile.txt land inside dir, where read_log looks for it.
        snprintf(logpath, sizeof logpath, "%s/", dir.c_str());
    }
    void TearDown() override {
        system_reset();
        scratch_remove(dir);
    }
    std::string read_log() { return read_file((dir / "logfile.txt").string()); }
    std::filesystem::path dir;
};

TEST_F(Trace, OffByDefaultDeletesTheOldLog) {
    FILE *f = fopen((dir / "logfile.txt").c_str(), "w");
    fputs("old run\n", f);
    fclose(f);
    d_trace_enable(false);
    d_print_init();
    d_printf("hello %d", 42);
    EXPECT_FALSE(std::filesystem::exists(dir / "logfile.txt"));
}

TEST_F(Trace, SwitchedOnWritesBannerAndMessages) {
    d_trace_enable(true);
    d_print_init();
    d_printf("load config file:%s", "x");
    std::string log = read_log();
    EXPECT_NE(log.find("Starting"), std::string::npos);
    EXPECT_NE(log.find("load config file:x"), std::string::npos);
}

TEST_F(Trace, MissingLogDirectoryIsNotAnError) {
    snprintf(logpath, sizeof logpath, "%s/nonexistent/deeper/", dir.c_str());
    d_trace_enable(true);
    d_print_init();
    d_printf("goes nowhere");
    // Tracing was switched on, yet it reports inactive because the log's directory does not exist.
    EXPECT_FALSE(d_trace_active());
}

} // namespace
