// Where an installed torvanel finds its read-only files: the sample map, the
// icons. They are found from the program's own path, so that any install
// prefix works: PREFIX/bin/torvanel reads PREFIX/share/torvanel/. A program
// run from its build directory has no such files and finds none.
#pragma once

constexpr int INSTALL_PATHLEN = 128; // a directory found here, terminator included (as the working directories)

// Writes "PREFIX/share/" (with its trailing '/') when PREFIX/share/torvanel/
// exists beside the running program's bin/ or libexec/torvanel/ directory;
// -1 when it does not, when the program's own path cannot be read or when the
// result would not fit outlen bytes.
int install_share_dir(char *out, int outlen);
// Writes "PREFIX/share/torvanel/sample/" when that directory exists; -1 as above.
int install_sample_dir(char *out, int outlen);
// Writes the path of another program of torvanel: beside the running one (a
// build directory) or in PREFIX/libexec/torvanel/ (an installed one); -1 when
// neither is an executable file or the path would not fit.
int install_program_path(const char *name, char *out, int outlen);
// The program path install_share_dir starts from, for tests (nullptr: the
// running program's own, from /proc/self/exe).
void install_set_program(const char *path);
