// The working directories and the configuration file "config.txt": the map
// data directory, the log directory, the last view, the GPS device, the
// NMEA-logging switch and the debug switch, read at start-up and written at
// every orderly exit.
#pragma once

#include <cstdio>

constexpr int CONFIG_PATHLEN = 128;  // directory fields, terminator included
constexpr int CONFIG_LINELEN = 1024; // one read of the configuration file, terminator included

// Directories, each ending with '/'.
extern char configpath[CONFIG_PATHLEN];
extern char datapath[CONFIG_PATHLEN];
extern char logpath[CONFIG_PATHLEN];

// 0 idle, 1 while a download or an index rebuild runs.
extern int app_status;

// --- start and reset
// Directories that replace the built-in ones for this run (a nullptr or empty
// text keeps the built-in). Set before config_init; they also win over the
// datapath and logpath keys of the configuration file.
void config_set_override(const char *configdir, const char *datadir, const char *logdir);
// A GPS device for this run only (nullptr or empty: none). config_load applies
// it after the file; config_save writes the file's device back as long as
// the run's device is still in use, so the override is not made permanent.
void config_set_gps_override(const char *device);
// 1 when a GPS device for this run was given, else 0.
int config_gps_override_active();
// Puts the directories, the overrides and app_status back to their start state (tests).
void config_reset();

// --- the three steps of start-up and exit
// Built-in directories, trace start, missing directories created, drawing tables, app_status 0.
void config_init();
// Applies the configuration file when it can be opened, then loads the favourites.
void config_load();
// Writes the configuration file anew; silently nothing when it cannot be created.
void config_save();

// --- queries
// The built-in directory of a role ("config", "data", "log") as this platform
// defines it (XDG base directories), with its trailing '/'.
void config_builtin_dir(const char *role, char *out, int outlen);
// Writes "<configpath>config.txt" into out.
void config_getfilename(char *out, int outlen);
// Opens "<path>.tmp" for writing in place of path; config_commit_file then
// moves it over path, so that a run cut short never leaves a half-written
// file under the real name. nullptr when it cannot be created.
FILE *config_open_replace(const char *path, char *tmpname, int tmplen);
// Flushes and closes f and renames tmpname to path; 0 on success, -1 (the old file stays) on failure.
int config_commit_file(FILE *f, const char *tmpname, const char *path);
// Creates a directory and its missing parents (path may end with '/'); 0 on success, -1 on failure.
int config_mkdirs(const char *path);
