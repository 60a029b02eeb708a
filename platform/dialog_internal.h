// What the three files of the dialog machinery share (dialog.cpp: state,
// layout, control messages and the run; dialog_draw.cpp: drawing;
// dialog_input.cpp: pen and key input). Internal to platform/.
#pragma once

#include "platform/dialog.h"
#include "platform/gfx.h"
#include "platform/window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dlg_impl {

constexpr int CHECK_SIZE = 13; // check box square and radio circle, pixels
constexpr int SCROLL_W = 13;   // list box scroll bar

// Virtual keys of the backend's other keys (USB usage ids).
constexpr uint32_t VK_TAB = WND_VK_OTHER + 0x2B;
constexpr uint32_t VK_DELETE = WND_VK_OTHER + 0x4C;
constexpr uint32_t VK_HOME = WND_VK_OTHER + 0x4A;
constexpr uint32_t VK_END = WND_VK_OTHER + 0x4D;
constexpr uint32_t VK_PGUP = WND_VK_OTHER + 0x4B;
constexpr uint32_t VK_PGDN = WND_VK_OTHER + 0x4E;
constexpr uint32_t VK_RIGHT = WND_VK_OTHER + 0x4F;
constexpr uint32_t VK_LEFT = WND_VK_OTHER + 0x50;
constexpr uint32_t VK_DOWN = WND_VK_OTHER + 0x51;
constexpr uint32_t VK_UP = WND_VK_OTHER + 0x52;

using u16 = std::u16string;

struct control {
    dlg_item_template t;
    gfx_rect r;            // pixels, relative to the dialog's client origin
    u16 text;              // at most DLG_TEXTLEN - 1 units
    int check;             // buttons: 1 ticked
    uint16_t mnemonic;     // upper-case letter after '&', 0 none
    int caret;             // edit: caret position in units
    int scroll;            // edit: pixels scrolled off at the left
    std::vector<u16> rows; // list box
    int sel;               // list box: selected row, -1 none
    int top;               // list box: first visible row
};

struct dialog {
    const dlg_template *t;
    dlg_proc proc;
    intptr_t result;
    int ended;
    char caption[256];
    int bx, by; // base units: pixels per 4 x-units, per 8 y-units
    int font_h;
    int cap_h;      // caption bar height
    gfx_rect frame; // the whole dialog in client pixels of the window
    int ox, oy;     // client origin of the dialog in window pixels
    std::vector<control> ctl;
    int focus;   // index into ctl, -1 none
    int capture; // index of the control the pen pressed, -1 none
    int capture_inside;
    int thumb_drag;    // 1 while the pen drags a list's scroll thumb
    int drag_dy;       // pen offset into the thumb
    uint64_t click_ms; // last press on a list row
    int click_ctl;
    int click_row;
    gfx_img *img;
    int dirty;
    int client_w, client_h; // the window's client size the layout was made for
};

extern dialog stack[DLG_DEPTH_MAX];
extern int depth;
// The window's overlay while no dialog is open (the menu key); drawn under the dialogs.
extern void (*outer_overlay)();

// --- shared helpers (dialog.cpp)
dialog *get(dlg_handle h);
// Places the dialog and its controls in pixels over the window's map area.
void layout(dialog *d);
dlg_handle handle_of(const dialog *d);
std::string to_utf8(const u16 &s);
uint16_t upper(uint16_t c);
bool takes_focus(const control &c);
bool is_button(const control &c);
// Marks the dialog for drawing and asks the window for a frame.
void invalidate(dialog *d);
int row_height(const dialog *d);
int list_visible(const dialog *d, const control &c);
bool list_scrolls(const dialog *d, const control &c);
void list_clamp_top(const dialog *d, control &c);
void list_show_row(const dialog *d, control &c, int row);
// The scroll bar's parts in dialog pixels: the arrows, the track between them and the thumb.
struct scroll_parts {
    gfx_rect up, down, track, thumb;
};
scroll_parts scroll_of(const dialog *d, const control &c);
bool inside(const gfx_rect &r, int x, int y);
// Tells the dialog's handler: DLG_COMMAND with the id and the notification.
void notify(dlg_handle h, int id, uint32_t code);

// --- drawing (dialog_draw.cpp)
// The advance of the first n units of s, pixels.
int units_width(const u16 &s, int n);
// Draws the open dialogs over the frame (the window's overlay slot).
void overlay();

// --- input (dialog_input.cpp)
// Takes the window's input for the topmost dialog; 1 when the message was taken.
int filter(const wnd_msg *m);
void set_focus(dialog *d, int idx);
void move_focus(dialog *d, int step);

} // namespace dlg_impl
