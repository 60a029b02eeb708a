// The file open and save dialogs on the dialog machinery. One file dialog
// runs at a time; its state lives here between the handler's calls, and the
// chosen path in one static buffer shared by both dialogs.
#include "platform/file_dialog.h"

#include "core/system.h"
#include "platform/dialog.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs a blocking file chooser: run() resets the shared state fd, picks a start folder and opens
// the dialog with FileDlgProc as its handler. The handler turns list, button and OK notifications
// into calls of go_to, which changes the folder, refresh, which rebuilds both lists, and ok, which
// checks the choice. Only when ok accepts a path does it fill result and last_dir and end the
// dialog, and run then hands out a pointer to result. The public functions at the end are thin
// entries into run, one of them converting a UTF-8 filter list first.
char result[FILEDLG_PATHLEN];
char last_dir[PATH_MAX] = ""; // folder of the last file dialog, with its '/'

// Both dialogs, 140 x 166 dialog units (they fit where dialog 200 fits).
const dlg_item_template items[] = {
    {DLG_LABEL,         FILEDLG_FOLDER_LABEL, "Folder:", 5,  5,   28,  8,  0           },
    {DLG_EDIT,          FILEDLG_FOLDER,       "",        33, 3,   102, 12, 0           },
    {DLG_LISTBOX,       FILEDLG_DIRS,         "",        5,  18,  63,  90, DLG_S_NOTIFY},
    {DLG_LISTBOX,       FILEDLG_FILES,        "",        72, 18,  63,  90, DLG_S_NOTIFY},
    {DLG_LABEL,         FILEDLG_NAME_LABEL,   "&Name:",  5,  112, 26,  8,  0           },
    {DLG_EDIT,          FILEDLG_NAME,         "",        33, 110, 102, 12, 0           },
    {DLG_LABEL,         FILEDLG_TYPE_LABEL,   "Type:",   5,  126, 26,  8,  0           },
    {DLG_PUSHBUTTON,    FILEDLG_TYPE,         "",        33, 124, 102, 12, 0           },
    {DLG_LABEL,         FILEDLG_MESSAGE,      "",        5,  138, 130, 8,  0           },
    {DLG_DEFPUSHBUTTON, DLG_IDOK,             "OK",      5,  148, 50,  14, 0           },
    {DLG_PUSHBUTTON,    DLG_IDCANCEL,         "Cancel",  85, 148, 50,  14, 0           },
};

struct filter_pair {
    std::string desc;
    std::string pattern;
};

struct state {
    int save;
    std::vector<filter_pair> filters;
    // Index into filters; the lookups do not check it, so filters must hold at least one pair
    // while a dialog is open.
    int cur;
    std::string dir;     // with its trailing '/'
    std::string confirm; // the existing file a second OK replaces
};
state fd;

std::string wide_to_utf8(const uint16_t *w) {
    int n = wchar_len(w);
    // A UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two units),
    // plus one for the terminator. For "GPX" that is 10 bytes, which the resize below cuts back to
    // 3.
    std::string out(static_cast<size_t>(n) * 3 + 1, '\0');
    wchar2char(out.data(), static_cast<int>(out.size()), w);
    out.resize(strlen(out.c_str()));
    return out;
}

// Walks the list string by string, stepping over each terminator: for "GPX", "*.gpx", "" it
// advances 4 units, then 6, and stops at the empty string. A description without a pattern after
// it is dropped.
void parse_filter(const uint16_t *f) {
    fd.filters.clear();
    while (f && *f) {
        filter_pair p;
        p.desc = wide_to_utf8(f);
        f += wchar_len(f) + 1;
        if (!*f)
            break;
        p.pattern = wide_to_utf8(f);
        f += wchar_len(f) + 1;
        fd.filters.push_back(p);
    }
    // A null or empty list still yields one pair, which keeps the indexing by cur and the modulo
    // in FileDlgProc valid.
    if (fd.filters.empty())
        fd.filters.push_back({"All", "*"});
    fd.cur = 0;
}

// Tries the ';'-separated pieces of the current pattern in turn: "*.gpx;*.loc" is cut at 5 and the
// search goes on from 6. Empty pieces match nothing, and fnmatch without flags minds the case, so
// "*.gpx" does not take "a.GPX".
bool matches(const std::string &name) {
    const std::string &pat = fd.filters[static_cast<size_t>(fd.cur)].pattern;
    size_t start = 0;
    while (start <= pat.size()) {
        size_t end = pat.find(';', start);
        std::string one = pat.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // "*.*" takes every name, with a dot or without, as it always has.
        if (one == "*.*" || one == "*" || (!one.empty() && fnmatch(one.c_str(), name.c_str(), 0) == 0))
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Ignores case first and falls back to the byte order for names that differ in case only, so
// "Track" comes before "track" and the order does not depend on that of readdir.
bool name_less(const std::string &a, const std::string &b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

void message(dlg_handle dlg, const char *text) {
    SetDlgItemText_wa(dlg, FILEDLG_MESSAGE, text);
}

void add_row(dlg_handle dlg, int id, const std::string &s) {
    uint16_t w[DLG_ROWLEN];
    char2wchar(w, DLG_ROWLEN, s.c_str());
    dlg_send_item(dlg, id, DLG_LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(w));
}

// Fills both lists from the folder; dot entries are not shown.
void refresh(dlg_handle dlg) {
    dlg_send_item(dlg, FILEDLG_DIRS, DLG_LB_RESETCONTENT, 0, 0);
    dlg_send_item(dlg, FILEDLG_FILES, DLG_LB_RESETCONTENT, 0, 0);
    // Added before the folder is opened, so that a folder that cannot be read still offers the way
    // up.
    if (fd.dir != "/")
        add_row(dlg, FILEDLG_DIRS, "..");
    DIR *d = opendir(fd.dir.c_str());
    if (!d) {
        message(dlg, "This folder cannot be read.");
        return;
    }
    std::vector<std::string> dirs, files;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string path = fd.dir + e->d_name;
        struct stat st;
        // stat follows symbolic links: a link to a folder is listed as a folder, and a dangling
        // link is left out.
        if (stat(path.c_str(), &st) != 0)
            continue;
        // The pattern filters files only; subfolders stay visible whatever the type.
        if (S_ISDIR(st.st_mode))
            dirs.push_back(e->d_name);
        else if (S_ISREG(st.st_mode) && matches(e->d_name))
            files.push_back(e->d_name);
    }
    closedir(d);
    std::sort(dirs.begin(), dirs.end(), name_less);
    std::sort(files.begin(), files.end(), name_less);
    for (const auto &s : dirs)
        add_row(dlg, FILEDLG_DIRS, s);
    for (const auto &s : files)
        add_row(dlg, FILEDLG_FILES, s);
}

void show_type(dlg_handle dlg) {
    const filter_pair &p = fd.filters[static_cast<size_t>(fd.cur)];
    std::string t;
    // A single '&' in a button's text marks its mnemonic, so each one is doubled to show as
    // itself: "A & B" becomes "A && B".
    for (char ch : p.desc + " (" + p.pattern + ")") {
        t.push_back(ch);
        if (ch == '&')
            t.push_back('&');
    }
    SetDlgItemText_wa(dlg, FILEDLG_TYPE, t.c_str());
}

// Shows the folder (absolute, or relative to the one shown); false when it is none.
bool go_to(dlg_handle dlg, const std::string &target) {
    std::string t = target.empty() || target[0] == '/' ? target : fd.dir + target;
    char real[PATH_MAX];
    // realpath resolves ".." and links, so from "/home/maps/" the row ".." gives "/home". On
    // failure fd.dir stays as it was and the folder field is set back to it, which keeps ok from
    // taking the field for a new request.
    if (t.empty() || !realpath(t.c_str(), real) || !dir_exist(real)) {
        message(dlg, "There is no such folder.");
        SetDlgItemText_wa(dlg, FILEDLG_FOLDER, fd.dir.c_str());
        return false;
    }
    fd.dir = real;
    // The root comes back as "/" and must not become "//"; other folders get the '/' that lets
    // names be appended directly.
    if (fd.dir.empty() || fd.dir.back() != '/')
        fd.dir += '/';
    fd.confirm.clear();
    // Cleared before refresh, which may put its own message there when the folder cannot be read.
    message(dlg, "");
    SetDlgItemText_wa(dlg, FILEDLG_FOLDER, fd.dir.c_str());
    refresh(dlg);
    return true;
}

std::string item_text(dlg_handle dlg, int id, int size) {
    std::vector<char> buf(static_cast<size_t>(size));
    GetDlgItemText_wa(dlg, id, buf.data(), size);
    return buf.data();
}

std::string row_text(dlg_handle dlg, int id) {
    int row = static_cast<int>(dlg_send_item(dlg, id, DLG_LB_GETCURSEL, 0, 0));
    // A negative index means that no row is selected; callers take the empty string as nothing to
    // do.
    if (row < 0)
        return "";
    char buf[DLG_ROWLEN * 3];
    SendMessage_GetText_wa(dlg, id, DLG_LB_GETTEXT, static_cast<uintptr_t>(row), buf, sizeof buf);
    return buf;
}

// The extension of the pattern in use, "" for none or a wildcard one.
std::string pattern_ext() {
    const std::string &pat = fd.filters[static_cast<size_t>(fd.cur)].pattern;
    std::string one = pat.substr(0, pat.find(';'));
    // Needs "*." and at least one more character: "*.gpx;*.loc" gives ".gpx", while "*" gives none
    // and "*.*" is turned away by the wildcard test below.
    if (one.size() < 3 || one.compare(0, 2, "*.") != 0)
        return "";
    std::string ext = one.substr(1);
    if (ext.find_first_of("*?[") != std::string::npos)
        return "";
    return ext;
}

// Checks the fields in steps, and each failed check leaves the dialog open with a message. A typed
// folder or a name that is a folder only navigates, so a further OK is needed to choose a file.
void ok(dlg_handle dlg) {
    std::string folder = item_text(dlg, FILEDLG_FOLDER, PATH_MAX);
    // The field equals fd.dir unless the user edited it, since go_to writes both together.
    if (folder != fd.dir) {
        go_to(dlg, folder);
        return;
    }
    std::string name = item_text(dlg, FILEDLG_NAME, PATH_MAX);
    if (name.empty()) {
        message(dlg, fd.save ? "Type a file name." : "Choose a file.");
        return;
    }
    std::string full = name[0] == '/' ? name : fd.dir + name;
    if (dir_exist(full.c_str())) {
        if (go_to(dlg, full))
            SetDlgItemText_wa(dlg, FILEDLG_NAME, "");
        return;
    }
    // A slash is always found: full starts with one or begins with fd.dir, which ends in one.
    // "/maps/trip" splits into "/maps/" and "trip".
    size_t slash = full.rfind('/');
    std::string parent = full.substr(0, slash + 1);
    std::string base = full.substr(slash + 1);
    // Done before the length and existence checks so that they see the final path: "trip" under
    // "*.gpx" is tested as "trip.gpx", while "trip.v2" has a dot and stays.
    if (fd.save && base.find('.') == std::string::npos)
        full += pattern_ext();
    // The limit counts the terminator, so at most 259 bytes pass and the copy into result is never
    // cut.
    if (full.size() >= FILEDLG_PATHLEN) {
        message(dlg, "The path is too long.");
        return;
    }
    if (!dir_exist(parent.c_str())) {
        message(dlg, "There is no such folder.");
        return;
    }
    struct stat st;
    bool exists = stat(full.c_str(), &st) == 0;
    if (!fd.save) {
        if (!exists || !S_ISREG(st.st_mode)) {
            message(dlg, "There is no such file.");
            return;
        }
    } else {
        if (exists && !S_ISREG(st.st_mode)) {
            message(dlg, "That name is taken by something that is not a file.");
            return;
        }
        if (access(parent.c_str(), W_OK) != 0) {
            message(dlg, "This folder cannot be written.");
            return;
        }
        // The first OK only remembers the path; the next one passes if the path is still the same.
        // A changed type that alters the added extension makes a different path and asks again.
        if (exists && fd.confirm != full) {
            fd.confirm = full;
            message(dlg, "The file exists: OK again replaces it.");
            return;
        }
    }
    snprintf(result, sizeof result, "%s", full.c_str());
    // Remembers the folder shown, not the parent of a name typed with its own path.
    snprintf(last_dir, sizeof last_dir, "%s", fd.dir.c_str());
    dlg_end(dlg, DLG_IDOK);
}

intptr_t FileDlgProc(dlg_handle dlg, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    if (msg == DLG_INITDIALOG) {
        show_type(dlg);
        SetDlgItemText_wa(dlg, FILEDLG_FOLDER, fd.dir.c_str());
        refresh(dlg);
        dlg_set_focus(dlg, FILEDLG_NAME);
        return 0;
    }
    if (msg != DLG_COMMAND)
        return 0;
    // wparam carries the control id in its low 16 bits and the notification code above them:
    // 0x10450 is id 1104 with code 1.
    int id = static_cast<int>(wparam & 0xffff);
    uint32_t code = static_cast<uint32_t>(wparam >> 16);
    switch (id) {
    case DLG_IDOK:
        ok(dlg);
        return 1;
    case DLG_IDCANCEL:
        dlg_end(dlg, DLG_IDCANCEL);
        return 1;
    case FILEDLG_DIRS:
        if (code == DLG_LBN_DBLCLK) {
            std::string row = row_text(dlg, FILEDLG_DIRS);
            if (!row.empty())
                go_to(dlg, row);
        }
        return 1;
    case FILEDLG_FILES:
        if (code == DLG_LBN_SELCHANGE || code == DLG_LBN_DBLCLK) {
            std::string row = row_text(dlg, FILEDLG_FILES);
            if (!row.empty()) {
                SetDlgItemText_wa(dlg, FILEDLG_NAME, row.c_str());
                // A double click goes through the same checks as the OK button, including the
                // question before replacing a file.
                if (code == DLG_LBN_DBLCLK)
                    ok(dlg);
            }
        }
        return 1;
    case FILEDLG_TYPE:
        if (code == DLG_BN_CLICKED) {
            // Wraps to the first pattern after the last: with three pairs, 2 is followed by 0.
            fd.cur = (fd.cur + 1) % static_cast<int>(fd.filters.size());
            show_type(dlg);
            refresh(dlg);
        }
        return 1;
    case FILEDLG_NAME:
        // Editing the name withdraws the pending confirmation, even if the same name is typed
        // again.
        if (code == DLG_EN_CHANGE)
            fd.confirm.clear();
        return 1;
    default:
        return 1;
    }
}

const char *run(wnd_handle owner, const uint16_t *filter, int dironly, const char *title, const char *dir, int save) {
    result[0] = 0;
    // Drops the filters and any confirmation left over from the previous dialog.
    fd = state{};
    fd.save = save;
    parse_filter(filter);
    char start[PATH_MAX];
    if (dir && *dir && dir_exist(dir) && realpath(dir, start))
        fd.dir = start;
    else if (last_dir[0] && dir_exist(last_dir))
        fd.dir = last_dir;
    else if (getcwd(start, sizeof start))
        fd.dir = start;
    else
        fd.dir = "/";
    if (fd.dir.back() != '/')
        fd.dir += '/';
    dlg_template t = {title && *title ? title
                      : save          ? "Save As"
                                      : "Open",
                      140, 166, items, static_cast<int>(sizeof items / sizeof items[0])};
    intptr_t r = dialog_box(&t, owner, FileDlgProc, 0);
    if (r != DLG_IDOK)
        return nullptr;
    // The user still has to pick a file that passes ok; only then is "/maps/trip.gpx" cut to
    // "/maps/", with the slash kept.
    if (dironly) {
        char *s = strrchr(result, '/');
        if (s)
            s[1] = 0;
        else
            result[0] = 0;
    }
    d_printf("selected file/path: %s", result);
    return result;
}

} // namespace

void file_dialog_reset() {
    result[0] = 0;
    last_dir[0] = 0;
    fd = state{};
}

const char *wince_get_path(wnd_handle owner, const uint16_t *filter, int dironly, const char *title, const char *dir) {
    return run(owner, filter, dironly, title, dir, 0);
}

const char *wince_get_pathsave(wnd_handle owner, const uint16_t *filter, int dironly, const char *title,
                               const char *dir) {
    return run(owner, filter, dironly, title, dir, 1);
}

const char *dialog_getfilename(const char *title, const char *filter, int save, const char *dir) {
    // Measure the list up to its final empty string.
    int i = 0;
    // Adds up bytes with their terminators: "GPX", "*.gpx" gives 4 + 6 = 10. A null filter leaves
    // 0, and the empty wide list then makes parse_filter use its default.
    while (filter && filter[i]) {
        d_printf("i:%d, c:%s", i, filter + i);
        i += static_cast<int>(strlen(filter + i)) + 1;
    }
    // Convert string by string into the wide list, which ends with an empty string.
    uint16_t wide[FILEDLG_FILTERLEN];
    int w = 0;
    // k counts UTF-8 bytes and w UTF-16 units; they advance separately because the lengths differ
    // for text beyond ASCII. The room passed to char2wchar leaves one unit free for the final
    // empty string.
    for (int k = 0; filter && k < i && w < FILEDLG_FILTERLEN - 2;) {
        int n = char2wchar(wide + w, FILEDLG_FILTERLEN - 1 - w, filter + k);
        w += n + 1;
        k += static_cast<int>(strlen(filter + k)) + 1;
    }
    // Keeps the closing zero inside the array, at index 255 at most.
    if (w > FILEDLG_FILTERLEN - 1)
        w = FILEDLG_FILTERLEN - 1;
    wide[w] = 0;
    d_printf("convert:%d  i:%d", w, i);
    wnd_handle owner = wnd_main();
    return save ? wince_get_pathsave(owner, wide, 0, title, dir) : wince_get_path(owner, wide, 0, title, dir);
}
