// Scratch directories and whole files for the tests. Each test works in a
// directory of its own under the system's temporary folder, made empty when
// the test starts and removed with everything in it when it ends.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

// A new empty directory "<temp>/tv_<tag>_XXXXXX" (temp: TMPDIR, else /tmp).
// When none can be made the test fails and the path is empty.
inline std::filesystem::path scratch_make(const std::string &tag) {
    std::string t = (std::filesystem::temp_directory_path() / ("tv_" + tag + "_XXXXXX")).string();
    if (!mkdtemp(t.data())) {
        ADD_FAILURE() << "no scratch directory " << t << ": " << strerror(errno);
        return {};
    }
    return t;
}

// Removes the directory with everything in it, also below directories a test
// made unreadable; nothing for an empty path. What cannot be removed fails
// the test.
inline void scratch_remove(const std::filesystem::path &dir) {
    namespace fs = std::filesystem;
    if (dir.empty())
        return;
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec)
        return;
    // Open every directory to its owner again, then remove once more.
    auto unlock = [](auto &self, const fs::path &d) -> void {
        std::error_code e;
        fs::permissions(d, fs::perms::owner_all, fs::perm_options::add, e);
        for (const auto &entry : fs::directory_iterator(d, e))
            if (entry.is_directory(e) && !entry.is_symlink(e))
                self(self, entry.path());
    };
    unlock(unlock, dir);
    fs::remove_all(dir, ec);
    if (ec)
        ADD_FAILURE() << "could not remove " << dir << ": " << ec.message();
}

// The bytes of the file, "" when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

// Writes the bytes as the whole file; a failure fails the test.
inline void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size()) << path;
    EXPECT_EQ(fclose(f), 0) << path;
}

// A scratch directory for the length of one block: made at once, removed
// with what it holds when the record goes (also when an assertion ends the
// test early).
struct scratch_dir {
    std::filesystem::path path;
    explicit scratch_dir(const std::string &tag) : path(scratch_make(tag)) {}
    ~scratch_dir() { scratch_remove(path); }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
};
