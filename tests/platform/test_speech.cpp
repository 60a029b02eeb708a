// The speech program as a child process: a real speech synthesiser writing a
// WAV file that holds sound, and programs that are missing, fail or hang
// switching speech off with one status line.
#include "core/hooks.h"
#include "platform/speech.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string last_status;
void record_status(const char *text, int) {
    last_status = text;
}

class Speech : public ::testing::Test {
  protected:
    void SetUp() override {
        speech_reset();
        last_status.clear();
        hooks_set_status(record_status);
    }
    void TearDown() override {
        speech_reset();
        hooks_set_status(nullptr);
    }
};

bool have(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

TEST_F(Speech, RealSynthesiserWritesSound) {
    if (!have("espeak-ng") || !have("sox"))
        GTEST_SKIP() << "espeak-ng or sox not installed (scripts/deps.sh installs both)";
    char wav[] = "/tmp/torvanel-speech-XXXXXX.wav";
    int fd = mkstemps(wav, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    snprintf(speech_program, sizeof speech_program, "espeak-ng -w %s", wav);
    ASSERT_EQ(speech_say("In 300 m, turn left onto Main Street"), 0);
    EXPECT_EQ(speech_drain(30), 0);
    EXPECT_FALSE(speech_failed()) << last_status;
    // sox's statistics of the file: a maximum amplitude well above silence.
    std::string cmd = std::string("sox ") + wav + " -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    double amplitude = 0;
    EXPECT_EQ(fscanf(p, "%lf", &amplitude), 1);
    pclose(p);
    EXPECT_GT(amplitude, 0.05);
    unlink(wav);
}

TEST_F(Speech, FailingProgramsSwitchSpeechOff) {
    struct {
        const char *program;
        const char *status;
    } cases[] = {
        {"/nonexistent/speaker", "cannot be started"},
        {"false",                "failed (status 1)"},
        {"",                     "did not finish"   }, // a program that never ends, written below
    };
    char hang[] = "/tmp/torvanel-hang-XXXXXX";
    int fd = mkstemp(hang);
    ASSERT_GE(fd, 0);
    const char script[] = "#!/bin/sh\nexec sleep 30\n";
    ASSERT_EQ(write(fd, script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
    close(fd);
    chmod(hang, 0700);
    cases[2].program = hang;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        speech_reset();
        last_status.clear();
        snprintf(speech_program, sizeof speech_program, "%s", c.program);
        speech_hang_seconds = 0.3;
        speech_say("first");
        speech_say("second");
        speech_drain(5);
        EXPECT_TRUE(speech_failed());
        EXPECT_NE(last_status.find(c.status), std::string::npos) << last_status;
        // Nothing more is started, and no further status line comes.
        last_status.clear();
        EXPECT_EQ(speech_say("third"), -1);
        speech_poll();
        EXPECT_EQ(last_status, "");
        EXPECT_FALSE(speech_busy());
    }
    unlink(hang);
}
// A program that starts one of its own and hangs: stopping it ends both.
TEST_F(Speech, AStoppedProgramTakesWhatItStartedWithIt) {
    char dir[] = "/tmp/torvanel-group-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string script = std::string(dir) + "/speak", pidfile = std::string(dir) + "/child";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#!/bin/sh\nsleep 30 &\necho $! > %s.new\nmv %s.new %s\nwait\n", pidfile.c_str(), pidfile.c_str(),
            pidfile.c_str());
    fclose(f);
    chmod(script.c_str(), 0700);
    snprintf(speech_program, sizeof speech_program, "%s", script.c_str());
    speech_hang_seconds = 0.5;
    speech_say("hello");
    pid_t child = 0;
    for (int i = 0; i < 200 && child <= 0; i++) {
        usleep(10000);
        if (FILE *p = fopen(pidfile.c_str(), "r")) {
            if (fscanf(p, "%d", &child) != 1)
                child = 0;
            fclose(p);
        }
    }
    ASSERT_GT(child, 0);
    speech_drain(5);
    EXPECT_TRUE(speech_failed());
    EXPECT_NE(std::string(speech_fail_text()).find("did not finish"), std::string::npos) << speech_fail_text();
    // Killed with its group; once its new parent has reaped it, it is gone.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; i++) {
        gone = kill(child, 0) != 0;
        if (!gone)
            usleep(10000);
    }
    EXPECT_TRUE(gone) << "the program's own child " << child << " still runs";
    if (!gone)
        kill(child, SIGKILL);
    unlink(pidfile.c_str());
    unlink(script.c_str());
    rmdir(dir);
}
} // namespace
