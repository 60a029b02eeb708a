// Modal dialogs drawn by the program itself. A dialog is a template of
// controls placed in dialog units (what a dialog resource holds), a handler
// that hears the dialog's start and its controls' notifications, and a run
// that takes the main window's input until the handler ends it. The event
// loop goes on underneath through the program's one-event step (timer ticks
// keep polling the GPS, paint requests draw the frame), and every frame gets
// the open dialogs drawn over it.
//
// Dialog units become pixels as a dialog manager turns them: the base units
// are the average width of the 52 letters A-Z, a-z in the dialog font
// (rounded) and the font's height; x pixels = x units * width / 4 and y
// pixels = y units * height / 8, rounded. A dialog that would not fit the map
// area shrinks its base units until it does.
//
// Controls keep their text as UTF-16 (the SetDlgItemText_wa family converts
// at the border). Check boxes and radio buttons do not change on their own:
// a click is reported and the handler sets the new state, as the handlers of
// the system's dialogs expect.
#pragma once

#include "platform/window.h"

#include <cstdint>

constexpr int DLG_TEXTLEN = 1024;   // UTF-16 units of a control's text, terminator included
constexpr int DLG_ROWLEN = 256;     // UTF-16 units of one list row, terminator included
constexpr int DLG_LIST_MAX = 4096;  // rows of one list box
constexpr int DLG_ITEM_MAX = 24;    // controls of one dialog
constexpr int DLG_DEPTH_MAX = 4;    // dialogs open at once (one over the other)
constexpr int DLG_DBLCLK_MS = 500;  // second press on the same row within this: a double click
constexpr int DLG_FONT_UNITS_X = 4; // dialog units per average character width
constexpr int DLG_FONT_UNITS_Y = 8; // dialog units per character height

constexpr int DLG_IDOK = 1;
constexpr int DLG_IDCANCEL = 2;
constexpr int DLG_IDSTATIC = -1; // a control without an identifier (labels, group boxes)

enum dlg_kind : uint8_t {
    DLG_PUSHBUTTON,
    DLG_DEFPUSHBUTTON, // the button that Return presses
    DLG_GROUPBOX,
    DLG_RADIOBUTTON,
    DLG_CHECKBOX,
    DLG_EDIT,
    DLG_LABEL,
    DLG_LISTBOX,
};

// Style bits of a control.
constexpr uint32_t DLG_S_NOTIFY = 1; // list box: report selection changes and double clicks

// One control of a template. Positions and sizes in dialog units; text UTF-8.
struct dlg_item_template {
    dlg_kind kind;
    int id;           // DLG_IDSTATIC for none
    const char *text; // nullptr: empty
    int x, y, cx, cy;
    uint32_t style; // DLG_S_*
};

struct dlg_template {
    const char *caption; // UTF-8
    int cx, cy;          // client size, dialog units
    const dlg_item_template *items;
    int count;
};

// Messages to a dialog's handler.
enum dlg_message : uint32_t {
    DLG_INITDIALOG = 1, // the controls exist; lparam: the run's parameter
    DLG_COMMAND = 2,    // wparam: control id in the low 16 bits, notification in the high 16 bits
};
// Notifications of DLG_COMMAND.
constexpr uint32_t DLG_BN_CLICKED = 0;
constexpr uint32_t DLG_LBN_SELCHANGE = 1;
constexpr uint32_t DLG_LBN_DBLCLK = 2;
constexpr uint32_t DLG_EN_CHANGE = 0x300;

// Messages to a control (dlg_send_item).
enum dlg_item_message : uint32_t {
    DLG_WM_SETTEXT = 1,   // lparam: const uint16_t * text (cut to DLG_TEXTLEN - 1); an edit reports EN_CHANGE
    DLG_WM_GETTEXT,       // wparam: size in units, lparam: uint16_t * destination; the units copied
    DLG_WM_GETTEXTLENGTH, // the text's units
    DLG_BM_GETCHECK,      // 1 ticked, 0 not
    DLG_BM_SETCHECK,      // wparam: 1 tick, 0 clear
    DLG_LB_RESETCONTENT,  // empties the list
    DLG_LB_ADDSTRING,     // lparam: const uint16_t * row (cut to DLG_ROWLEN - 1); its index, -1 when full
    DLG_LB_GETCOUNT,      // rows
    DLG_LB_GETCURSEL,     // the selected row, -1 none
    DLG_LB_SETCURSEL,     // wparam: row (out of range: none)
    DLG_LB_GETTEXT,       // wparam: row, lparam: uint16_t * destination of DLG_ROWLEN units; units, -1 no such row
    DLG_LB_GETTEXTLEN,    // wparam: row; units, -1 no such row
};

using dlg_handle = int; // 1 for the lowest open dialog, 2 for one above it...; 0 none
// A dialog's handler: the answer to the message (0 when not handled).
using dlg_proc = intptr_t (*)(dlg_handle dlg, uint32_t message, uintptr_t wparam, intptr_t lparam);

// --- hooks
// The modal loop runs on the program's one-event step, main_wnd_update
// (core/hooks.h). Called when a dialog waits for input that can never come (the headless
// backend with its queue empty): a script feeds the next input and returns
// 1. Without it, or when it returns 0, the dialog ends as cancelled. Set by
// tests only.
extern int (*dlg_idle_hook)(dlg_handle top);

// --- start and reset
// Closes every dialog without telling its handler, clears the hooks (tests).
void dlg_reset();

// --- running a dialog
// Runs the dialog modally over the owner (the main window) until its handler
// calls dlg_end; returns that value. -1 when it cannot run (no window, too
// many dialogs open). The window's input goes to the topmost dialog while it
// is open; commands to the window are dropped.
intptr_t dialog_box(const dlg_template *t, wnd_handle owner, dlg_proc proc, intptr_t param);
// Ends the dialog with the result once the handler returns.
void dlg_end(dlg_handle dlg, intptr_t result);
// 1 once the dialog was ended (its run returns when the handler does) or when it is not open.
int dlg_ended(dlg_handle dlg);
// The topmost open dialog, 0 when none.
dlg_handle dlg_top();
// The caption of an open dialog (UTF-8, nullptr for none).
const char *dlg_caption(dlg_handle dlg);

// --- controls
// Sends a control message; the answer, -1 when the dialog or control does not exist.
intptr_t dlg_send_item(dlg_handle dlg, int id, uint32_t message, uintptr_t wparam, intptr_t lparam);
void dlg_set_item_text(dlg_handle dlg, int id, const uint16_t *text);
// The units copied into dst (size units, terminator included).
int dlg_get_item_text(dlg_handle dlg, int id, uint16_t *dst, int size);
void dlg_check_button(dlg_handle dlg, int id, int state);
int dlg_is_checked(dlg_handle dlg, int id);
// Ticks the radio button id and clears the others of first..last; an id outside clears them all.
void dlg_check_radio(dlg_handle dlg, int first, int last, int id);
// Gives the control the keyboard focus.
void dlg_set_focus(dlg_handle dlg, int id);
// The control with the keyboard focus, DLG_IDSTATIC when none.
int dlg_focus(dlg_handle dlg);

// --- UTF-8 wrappers (the texts the system keeps are UTF-8)
// Sets the control's text, converted through a DLG_TEXTLEN-unit buffer.
void SetDlgItemText_wa(dlg_handle dlg, int id, const char *text);
// Reads up to DLG_TEXTLEN units of the control's text and converts them into dst (size bytes).
void GetDlgItemText_wa(dlg_handle dlg, int id, char *dst, int size);
// Sends the message with a DLG_TEXTLEN-unit buffer as its lparam and converts the buffer into dst.
void SendMessage_GetText_wa(dlg_handle dlg, int id, uint32_t message, uintptr_t wparam, char *dst, int size);

// --- where things are (tests and scripted input)
// The control's rectangle in client pixels of the main window; 0 when there is no such control.
int dlg_item_rect(dlg_handle dlg, int id, gfx_rect *out);
// The rectangle of one list row in client pixels (scrolled into view first); 0 when there is none.
int dlg_list_row_rect(dlg_handle dlg, int id, int row, gfx_rect *out);
// The whole dialog (caption included) in client pixels.
int dlg_rect(dlg_handle dlg, gfx_rect *out);
// Base units of the open dialog's layout, pixels per 4 x-units and per 8 y-units.
void dlg_base_units(dlg_handle dlg, int *bx, int *by);
// Rounds of the modal loops since the last reset (each handles a message or waits for one).
long dlg_loop_rounds();
