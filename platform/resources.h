// The dialog resources of the program: dialog 200 "Com Settings" (the GPS
// device and the serial settings) and dialog 260 "Select Dir" (the directory
// chooser), with the identifiers of their controls, and the menu resource 101
// that names the program's commands.
#pragma once

#include "platform/dialog.h"

#include <cstdint>

constexpr int IDD_COMSETTINGS = 200;
constexpr int IDD_SELECTDIR = 260;
constexpr int IDR_MENU = 101;

// Controls of dialog 200.
enum comsettings_ids : int {
    IDC_COM1 = 201,
    IDC_COM2 = 202,
    IDC_BAUD1200 = 205, // 205 to 212: the rates of gps_serial_baudratearray in order
    IDC_BAUD115200 = 212,
    IDC_DEVICE = 220, // edit: the device string
    IDC_FILE = 221,   // button: choose an NMEA file
    IDC_SIMULATION = 222,
    IDC_CREATELOG = 223,
    IDC_DETECT = 224, // button: fill the device field from the receivers present
};

// Controls of dialog 260.
enum selectdir_ids : int {
    IDC_PATHLABEL = 251,
    IDC_PATH = 252,    // edit: the path
    IDC_DIRLIST = 261, // list: ".." and the directories below the path
};

extern const dlg_template dlg_comsettings;
extern const dlg_template dlg_selectdir;

// One entry of menu 101: a command, or a pop-up (command 0) whose entries follow up to its end marker.
struct menu_entry {
    int level;        // 0 the top pop-ups, 1 their entries, 2 the entries of a nested pop-up
    const char *text; // with its '&' mark
    uint16_t command; // 0: a pop-up
};
extern const menu_entry menu_101[];
extern const int menu_101_count;
