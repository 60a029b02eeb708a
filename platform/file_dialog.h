// The file open and file save dialogs, drawn by the program on the dialog
// machinery: the folder being shown (an edit field that takes a typed
// folder), its subfolders and its files filtered by the chosen pattern, a
// file name field, and the pattern list as a button that steps through it.
// Opening demands a file that exists; saving demands a folder that exists
// and can be written, and asks once more before it replaces a file.
#pragma once

#include "platform/window.h"

#include <cstdint>

constexpr int FILEDLG_PATHLEN = 260;   // the result, terminator included
constexpr int FILEDLG_FILTERLEN = 256; // UTF-16 units of a converted filter list

// Control identifiers of the file dialogs.
enum filedlg_ids : int {
    FILEDLG_FOLDER_LABEL = 1101,
    FILEDLG_FOLDER = 1102, // edit: the folder shown
    FILEDLG_DIRS = 1103,   // list: ".." and the subfolders
    FILEDLG_FILES = 1104,  // list: the files that match the pattern
    FILEDLG_NAME_LABEL = 1105,
    FILEDLG_NAME = 1106, // edit: the file name
    FILEDLG_TYPE_LABEL = 1107,
    FILEDLG_TYPE = 1108,    // button: the pattern in use; a press takes the next
    FILEDLG_MESSAGE = 1109, // label: why OK did not end the dialog
};

// --- start and reset
// Forgets the last folder used and empties the result (tests).
void file_dialog_reset();

// --- the dialogs
// The open dialog over owner. filter: pairs of wide strings (description,
// pattern; patterns may be joined by ';'), each terminated, ended by an
// empty string. dironly: the result is cut after its last '/'. title:
// the caption (nullptr: "Open"); dir: the folder to start in (nullptr or
// missing: the folder of the last file dialog, else the working directory).
// Returns the chosen path in a static buffer valid until the next file
// dialog, or nullptr when cancelled.
const char *wince_get_path(wnd_handle owner, const uint16_t *filter, int dironly, const char *title = nullptr,
                           const char *dir = nullptr);
// The same as a save dialog (caption "Save As" unless given). A name without
// an extension gets the one of the pattern in use ("*.gpx": ".gpx").
const char *wince_get_pathsave(wnd_handle owner, const uint16_t *filter, int dironly, const char *title = nullptr,
                               const char *dir = nullptr);
// The file dialog over the main window with a UTF-8 filter list (pairs of
// terminated strings ended by an empty one); save 0 open, 1 save. The title
// is the caption.
const char *dialog_getfilename(const char *title, const char *filter, int save, const char *dir = nullptr);
