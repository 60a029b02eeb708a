// The installed program's files found by its own path: PREFIX/bin and
// PREFIX/libexec/torvanel both lead to PREFIX/share/; a program outside such
// a tree finds none; a result that does not fit is refused, not cut.
#include "core/install_dirs.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class InstallDirs : public ::testing::Test {
  protected:
    fs::path root;

    void SetUp() override {
        // A blank in the path, as an installation may have.
        root = scratch_make("install dirs");
        ASSERT_FALSE(root.empty());
        for (const char *d : {"usr/bin", "usr/libexec/torvanel", "usr/share/torvanel/sample", "other"})
            fs::create_directories(root / d);
        for (const char *f : {"usr/bin/torvanel", "usr/libexec/torvanel/torvanel-draw", "other/torvanel"}) {
            std::ofstream(root / f) << "#!/bin/sh\n";
            fs::permissions(root / f, fs::perms::owner_all);
        }
    }
    void TearDown() override {
        install_set_program(nullptr);
        scratch_remove(root);
    }
};

TEST_F(InstallDirs, FoundFromTheProgramsOwnPath) {
    const std::string share = fs::canonical(root / "usr/share").string() + "/";
    struct row {
        const char *program;
        int share_rc;
        const char *draw; // where torvanel-draw is found, "" for nowhere
    } rows[] = {
        {"usr/bin/torvanel",                   0,  "usr/bin/../libexec/torvanel/torvanel-draw"},
        {"usr/libexec/torvanel/torvanel-draw", 0,  "usr/libexec/torvanel/torvanel-draw"       },
        {"other/torvanel",                     -1, ""                                         },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.program);
        install_set_program((root / r.program).c_str());
        char out[512];
        ASSERT_EQ(install_share_dir(out, sizeof out), r.share_rc);
        if (r.share_rc == 0) {
            EXPECT_EQ(std::string(out), share);
            ASSERT_EQ(install_sample_dir(out, sizeof out), 0);
            EXPECT_EQ(std::string(out), share + "torvanel/sample/");
        } else {
            EXPECT_EQ(install_sample_dir(out, sizeof out), -1);
        }
        int rc = install_program_path("torvanel-draw", out, sizeof out);
        if (r.draw[0]) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(fs::canonical(out), fs::canonical(root / r.draw));
        } else {
            EXPECT_EQ(rc, -1);
        }
    }
}

TEST_F(InstallDirs, NoSampleAndTooLong) {
    install_set_program((root / "usr/bin/torvanel").c_str());
    char out[INSTALL_PATHLEN];
    // A path one byte longer than the room is refused whole.
    std::string sample = fs::canonical(root / "usr/share").string() + "/torvanel/sample/";
    EXPECT_EQ(install_sample_dir(out, static_cast<int>(sample.size())), -1);
    EXPECT_EQ(install_sample_dir(out, static_cast<int>(sample.size()) + 1), 0);
    fs::remove_all(root / "usr/share/torvanel/sample");
    EXPECT_EQ(install_sample_dir(out, sizeof out), -1);
    EXPECT_EQ(install_share_dir(out, sizeof out), 0);
    // A name that is no executable file beside the program or in libexec.
    EXPECT_EQ(install_program_path("torvanel-none", out, sizeof out), -1);
}

} // namespace
