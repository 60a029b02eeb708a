// The working directories and the configuration file "config.txt" as text:
// the directories with their run overrides, the reader of "key=value" lines
// and the safe replacement of a file. Which module a key belongs to is known
// one floor up (app/app_config.h), which applies and collects the values.
#pragma once

#include <cstdio>

constexpr int CONFIG_PATHLEN = 128;   // directory fields, terminator included
constexpr int CONFIG_LINELEN = 1024;  // one read of the configuration file, terminator included
constexpr int CONFIG_DEVICELEN = 256; // a GPS device string, terminator included
// Room a directory leaves for the longest file name put into it (a tile file
// with its download or rebuild suffix, a log named by its start time, a
// temporary file beside the configuration), terminator included.
constexpr int CONFIG_NAMEROOM = 32;
constexpr int CONFIG_DIRMAX = CONFIG_PATHLEN - CONFIG_NAMEROOM; // a directory with its '/', terminator included

// Directories, each ending with '/'.
extern char configpath[CONFIG_PATHLEN];
extern char datapath[CONFIG_PATHLEN];
extern char logpath[CONFIG_PATHLEN];

// 0 idle, 1 while a download or an index rebuild runs.
extern int app_status;

// --- start and reset
// Directories that replace the built-in ones for this run (a nullptr or empty
// text keeps the built-in). Set before config_init; they also win over the
// datapath and logpath keys of the configuration file. A directory too long
// for its file names is not taken: -1, with config_dir_problem saying which.
int config_set_override(const char *configdir, const char *datadir, const char *logdir);
// A GPS device for this run only (nullptr or empty: none). config_load applies
// it after the file; config_save writes the file's device back as long as
// the run's device is still in use, so the override is not made permanent.
void config_set_gps_override(const char *device);
// 1 when a GPS device for this run was given, else 0.
int config_gps_override_active();
// Puts the directories, the overrides and app_status back to their start state (tests).
void config_reset();

// --- what the binding of the settings to the modules works with
// The directories, the trace and the missing directories of config_init:
// the run's directories where given, else the built-in ones.
void config_dirs_init();
// Creates a directory given with its trailing '/' (and its missing parents) unless it exists.
void config_create_dir(const char *path);
// Reads a configuration file line by line and hands each "key=value" pair to
// apply, the key in lower case, both without surrounding blanks; lines
// without '=' or with an empty value are passed over, and a line longer than
// CONFIG_LINELEN - 1 bytes is ignored whole (said through the status line).
// -1 when the file cannot be opened, else 0.
int config_read(const char *fname, void (*apply)(const char *key, const char *value));
// Reads the next line of f into buf (size bytes, terminator included; the
// line feed is kept when it fits). 1 for a line, 0 at the end of the file,
// -1 for a line longer than the buffer: its rest is read and dropped, so a
// long line is never handed on as pieces, and the status line says so
// (naming path and the line number nr).
int config_getline(FILE *f, char *buf, int size, const char *path, int nr);
// Opens a regular file for reading; nullptr (errno set) when it cannot be
// opened or is anything else (a pipe, a device, a directory), at once.
FILE *config_fopen_read(const char *path);
// Makes a directory field end with '/' (cutting its last character when the
// field is full), so that a file name can be appended.
void config_dir_slash(char *dir);
// The run's directory of a role (0 config, 1 data, 2 log); "" when none was given.
const char *config_override_dir(int role);
// The run's GPS device; "" when none was given.
const char *config_override_gps();
// The data (1) and log (2) directory as the configuration file has them
// (CONFIG_PATHLEN bytes, writable): what config_save writes while the run's
// directory is in use.
char *config_file_dir(int role);
// The device the configuration had before the run's device replaced it (CONFIG_DEVICELEN bytes, writable).
char *config_file_gps();

// 1 when the directory (with the '/' it is given) leaves room for every file
// name put into it (fewer than CONFIG_DIRMAX bytes), else 0.
int config_dir_fits(const char *dir);
// Notes a directory that was refused because it is too long (what: the
// option or key that gave it); the first such note is kept.
void config_dir_refuse(const char *what, const char *dir);
// What was refused, as one line ("" when nothing): a command stops with it
// (status 2), the window shows it in the status line.
const char *config_dir_problem();

// --- queries
// The built-in directory of a role ("config", "data", "log") as this platform
// defines it (XDG base directories), with its trailing '/'.
void config_builtin_dir(const char *role, char *out, int outlen);
// Writes "<configpath>config.txt" into out.
void config_getfilename(char *out, int outlen);
// Opens "<path>.tmp" for writing in place of path; config_commit_file then
// moves it over path, so that a run cut short never leaves a half-written
// file under the real name. A path that is a device or a pipe is opened
// directly instead (tmpname is then ""). nullptr (errno says why) when it
// cannot be opened.
FILE *config_open_replace(const char *path, char *tmpname, int tmplen);
// Flushes and closes f and renames tmpname to path; 0 on success, -1 (errno
// says why; the old file stays, the temporary one is removed) on failure.
int config_commit_file(FILE *f, const char *tmpname, const char *path);
// Creates a directory and its missing parents (path may end with '/'); 0 on success, -1 on failure.
int config_mkdirs(const char *path);
