// The resource tables. Positions and sizes in dialog units, which the
// dialogs turn into pixels with the program's own font.
#include "platform/resources.h"

namespace {

// Linux receivers go by more names than two ports: the Detect button,
// placed in the free room under "&Create Logfile", fills the device field
// with the next receiver found.
const dlg_item_template comsettings_items[] = {
    {DLG_DEFPUSHBUTTON, DLG_IDOK,       "OK",              5,  140, 50,  14, 0},
    {DLG_PUSHBUTTON,    DLG_IDCANCEL,   "Cancel",          85, 140, 50,  14, 0},
    {DLG_GROUPBOX,      DLG_IDSTATIC,   "Comport:",        5,  4,   60,  37, 0},
    {DLG_RADIOBUTTON,   IDC_COM1,       "Com1",            20, 14,  38,  10, 0},
    {DLG_RADIOBUTTON,   IDC_COM2,       "Com2",            20, 25,  38,  10, 0},
    {DLG_GROUPBOX,      DLG_IDSTATIC,   "Baud:",           5,  45,  130, 55, 0},
    {DLG_RADIOBUTTON,   205,            "1200",            20, 55,  38,  10, 0},
    {DLG_RADIOBUTTON,   206,            "2400",            20, 65,  38,  10, 0},
    {DLG_RADIOBUTTON,   207,            "4800",            20, 75,  38,  10, 0},
    {DLG_RADIOBUTTON,   208,            "9600",            20, 85,  38,  10, 0},
    {DLG_RADIOBUTTON,   209,            "19200",           75, 55,  38,  10, 0},
    {DLG_RADIOBUTTON,   210,            "38400",           75, 65,  38,  10, 0},
    {DLG_RADIOBUTTON,   211,            "57600",           75, 75,  38,  10, 0},
    {DLG_RADIOBUTTON,   212,            "115200",          75, 85,  38,  10, 0},
    {DLG_EDIT,          IDC_DEVICE,     "",                5,  105, 130, 12, 0},
    {DLG_CHECKBOX,      IDC_SIMULATION, "&Simmulation",    10, 120, 50,  14, 0},
    {DLG_CHECKBOX,      IDC_CREATELOG,  "&Create Logfile", 75, 8,   60,  14, 0},
    {DLG_PUSHBUTTON,    IDC_FILE,       "File",            74, 120, 50,  14, 0},
    {DLG_PUSHBUTTON,    IDC_DETECT,     "&Detect",         75, 25,  60,  14, 0},
};

// The edit begins where the label ends (5 + 20 = 25) and ends where the list ends (25 + 85 = 5 +
// 105 = 110), so moving one of them breaks the alignment. The list reaches down to 25 + 95 = 120,
// which leaves 5 units above the buttons.
const dlg_item_template selectdir_items[] = {
    {DLG_DEFPUSHBUTTON, DLG_IDOK,      "OK",     5,  125, 50,  14, 0           },
    {DLG_PUSHBUTTON,    DLG_IDCANCEL,  "Cancel", 60, 125, 50,  14, 0           },
    {DLG_LABEL,         IDC_PATHLABEL, "Path:",  5,  5,   20,  8,  0           },
    {DLG_EDIT,          IDC_PATH,      "",       25, 5,   85,  12, 0           },
    {DLG_LISTBOX,       IDC_DIRLIST,   "",       5,  25,  105, 95, DLG_S_NOTIFY},
};

} // namespace

// The item count is taken here because the array's size is known only in this file; it comes to
// 19, and a row added above is counted by itself. The 140 x 160 area holds the lowest buttons,
// which end at 140 + 14 = 154, and the widest rows, which end at 5 + 130 = 135.
const dlg_template dlg_comsettings = {"Com Settings", 140, 160, comsettings_items,
                                      static_cast<int>(sizeof comsettings_items / sizeof comsettings_items[0])};

// A control placed further right or down needs this size raised too: the list ends at 110 of 115
// units, the buttons at 125 + 14 = 139 of 145.
const dlg_template dlg_selectdir = {"Select Dir", 115, 145, selectdir_items,
                                    static_cast<int>(sizeof selectdir_items / sizeof selectdir_items[0])};

// The tree is flattened in display order, so the order of rows carries the nesting: a pop-up owns
// the rows after it that have a higher level. "&GPS" (level 1) owns commands 132 to 136, and "&Log
// Path", again level 1, ends it. Command 0 marks a pop-up, so no real command may use it.
const menu_entry menu_101[] = {
    {0, "&Menu",              0  },
    {1, "&Map",               0  },
    {2, "&Path",              121},
    {2, "&Refresh",           122},
    {2, "&Refresh Map Index", 123},
    {1, "&GPS",               0  },
    {2, "&Start",             132},
    {2, "&Stop",              133},
    {2, "&Setting",           131},
    {2, "&Load Log",          134},
    {2, "&Export GPX",        135},
    {2, "&Save Route",        136},
    {1, "&Log Path",          140},
    {1, "E&xit",              111},
    {0, "&Test",              0  },
    {1, "SelectDir",          112},
};
// 16 rows, pop-ups included; the number of commands is smaller.
const int menu_101_count = static_cast<int>(sizeof menu_101 / sizeof menu_101[0]);
