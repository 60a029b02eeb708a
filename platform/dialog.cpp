// The modal dialogs: state, layout from dialog units, the control messages
// and the modal loop. Drawing is in dialog_draw.cpp, input in
// dialog_input.cpp.
#include "platform/dialog.h"

#include "core/hooks.h"
#include "core/system.h"
#include "platform/dialog_internal.h"
#include "platform/gfx.h"
#include "platform/menubar.h"
#include "platform/text.h"
#include "platform/window_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The loop in dialog_box asks this hook only when wnd_wait_message returns 0. A nonzero answer
// keeps the dialog open for another round; a zero answer or no hook cancels it.
int (*dlg_idle_hook)(dlg_handle top) = nullptr;

namespace dlg_impl {

// A fixed array, so a dialog pointer held by an outer dialog_box stays put while further dialogs
// open on top of it.
dialog stack[DLG_DEPTH_MAX];
// Doubles as the handle of the top dialog, since handles count from 1; 0 means none is open.
int depth = 0;
void (*outer_overlay)() = nullptr;

// With two dialogs open, handles 1 and 2 resolve while 0 and 3 give null. A handle is only a
// level, so a kept one can later name another dialog opened at that level.
dialog *get(dlg_handle h) {
    return h >= 1 && h <= depth ? &stack[h - 1] : nullptr;
}

// Controls with DLG_IDSTATIC cannot be addressed by id. With duplicate ids the first item of the
// template wins.
int find(const dialog *d, int id) {
    if (id == DLG_IDSTATIC)
        return -1;
    for (size_t i = 0; i < d->ctl.size(); i++)
        if (d->ctl[i].t.id == id)
            return static_cast<int>(i);
    return -1;
}

// Adding half the divisor rounds to nearest for values that are not negative: 7 * 6 / 4 becomes
// (42 + 2) / 4 = 11.
int mul_round(int v, int num, int den) {
    return (v * num + den / 2) / den;
}

// The static buffer is overwritten by the next call, so the text is returned as a string of its
// own. Null counts as empty text.
u16 to_u16(const char *utf8, int max_units) {
    static uint16_t buf[DLG_TEXTLEN];
    int n = char2wchar(buf, max_units < DLG_TEXTLEN ? max_units : DLG_TEXTLEN, utf8 ? utf8 : "");
    return u16(reinterpret_cast<const char16_t *>(buf), static_cast<size_t>(n));
}

// max_units includes the terminator, so at most max_units - 1 units are taken; null gives an empty
// string.
u16 from_wide(const uint16_t *w, int max_units) {
    u16 s;
    if (!w)
        return s;
    for (int i = 0; w[i] && i < max_units - 1; i++)
        s.push_back(static_cast<char16_t>(w[i]));
    return s;
}

std::string to_utf8(const u16 &s) {
    std::vector<uint16_t> w(s.begin(), s.end());
    w.push_back(0);
    // Three bytes per UTF-16 unit is the worst case: a surrogate pair needs four bytes but
    // occupies two units. The extra byte is for the terminator, and the resize below trims the
    // rest.
    std::string out(s.size() * 3 + 1, '\0');
    wchar2char(out.data(), static_cast<int>(out.size()), w.data());
    out.resize(strlen(out.c_str()));
    return out;
}

uint16_t upper(uint16_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint16_t>(c - 'a' + 'A') : c;
}

// Finds the letter after the first single '&', in upper case, or 0. A doubled '&&' is skipped as a
// pair, so "Save && &Quit" gives 'Q'. A lone '&' at the end has no letter and is ignored.
uint16_t mnemonic_of(const u16 &s) {
    for (size_t i = 0; i + 1 < s.size(); i++) {
        if (s[i] == '&') {
            if (s[i + 1] != '&')
                return upper(s[i + 1]);
            i++;
        }
    }
    return 0;
}

bool takes_focus(const control &c) {
    switch (c.t.kind) {
    case DLG_PUSHBUTTON:
    case DLG_DEFPUSHBUTTON:
    case DLG_RADIOBUTTON:
    case DLG_CHECKBOX:
    case DLG_EDIT:
    case DLG_LISTBOX:
        return true;
    default:
        return false;
    }
}

bool is_button(const control &c) {
    return c.t.kind == DLG_PUSHBUTTON || c.t.kind == DLG_DEFPUSHBUTTON || c.t.kind == DLG_RADIOBUTTON ||
           c.t.kind == DLG_CHECKBOX;
}

void invalidate(dialog *d) {
    d->dirty = 1;
    wnd_invalidate(wnd_main());
}

// Lays the dialog out over the map area of the window: base units from the
// font, shrunk when the dialog would not fit, and the dialog centred.
void layout(dialog *d) {
    int avg = 0, fh = 0;
    gfx_font_metrics(&avg, &fh);
    // Later steps multiply by these values and derive row heights from them, so neither may be
    // zero.
    if (avg < 1)
        avg = 1;
    if (fh < 1)
        fh = 1;
    d->font_h = fh;
    d->cap_h = fh + 4;
    gfx_rect cr;
    wnd_get_client_rect(wnd_main(), &cr);
    d->client_w = cr.right - cr.left;
    d->client_h = cr.bottom - cr.top;
    int aw = cr.right - cr.left;
    // The status bar is kept out of the area used for fitting and centring, though client_h above
    // still includes it.
    int ah = cr.bottom - cr.top - GFX_STATUSBAR_H;
    int cx = std::max(d->t->cx, 1), cy = std::max(d->t->cy, 1);
    int bx = avg, by = fh;
    // The 2 pixels are the frame, one on each side. Dividing downwards gives a base unit whose
    // width fits the area, unless it has already reached the minimum of 1.
    if (aw > 0 && mul_round(cx, bx, DLG_FONT_UNITS_X) + 2 > aw)
        bx = std::max(1, (aw - 2) * DLG_FONT_UNITS_X / cx);
    // Height shrinks independently of width. The caption keeps its full height, and font_h is
    // unchanged, so only the control positions and sizes get tighter.
    if (ah > 0 && mul_round(cy, by, DLG_FONT_UNITS_Y) + 2 + d->cap_h > ah)
        by = std::max(1, (ah - 2 - d->cap_h) * DLG_FONT_UNITS_Y / cy);
    d->bx = bx;
    d->by = by;
    int w = mul_round(cx, bx, DLG_FONT_UNITS_X) + 2;
    int h = mul_round(cy, by, DLG_FONT_UNITS_Y) + 2 + d->cap_h;
    int x = aw > w ? (aw - w) / 2 : 0;
    int y = ah > h ? (ah - h) / 2 : 0;
    // A dialog over another one is moved a little, so that both captions show.
    int level = handle_of(d) - 1;
    // Each level shifts by 8 pixels but stays inside the area. With aw 400 and w 390 the centred x
    // is 5; level 2 would make it 21, and the limit holds it at 10.
    if (level > 0) {
        x = std::min(x + 8 * level, std::max(aw - w, 0));
        y = std::min(y + 8 * level, std::max(ah - h, 0));
    }
    d->frame = gfx_rect{x, y, x + w, y + h};
    // Control rectangles are relative to this origin, inside the frame and below the caption; add
    // ox and oy to get window coordinates.
    d->ox = x + 1;
    d->oy = y + 1 + d->cap_h;
    for (auto &c : d->ctl) {
        // Both edges are scaled from the template rather than adding a scaled size to the left
        // edge. A control ending at unit 15 and one starting there thus meet on the same pixel
        // despite rounding.
        c.r =
            gfx_rect{mul_round(c.t.x, bx, DLG_FONT_UNITS_X), mul_round(c.t.y, by, DLG_FONT_UNITS_Y),
                     mul_round(c.t.x + c.t.cx, bx, DLG_FONT_UNITS_X), mul_round(c.t.y + c.t.cy, by, DLG_FONT_UNITS_Y)};
    }
}

int row_height(const dialog *d) {
    return d->font_h + 1;
}

// The border takes 2 pixels: a box 52 high with a font of 15 shows 50 / 16 = 3 rows. At least one
// row is reported even for a tiny box.
int list_visible(const dialog *d, const control &c) {
    int n = (c.r.bottom - c.r.top - 2) / row_height(d);
    return n > 0 ? n : 1;
}

bool list_scrolls(const dialog *d, const control &c) {
    return static_cast<int>(c.rows.size()) > list_visible(d, c);
}

void list_clamp_top(const dialog *d, control &c) {
    // Negative when the rows do not fill the box; the second check then sets top to 0, so the
    // order of the two checks matters.
    int maxtop = static_cast<int>(c.rows.size()) - list_visible(d, c);
    if (c.top > maxtop)
        c.top = maxtop;
    if (c.top < 0)
        c.top = 0;
}

// Scrolls by the least needed. With 3 visible rows and top 0, asking for row 5 sets top to 3,
// which shows rows 3 to 5. A negative row leaves the position alone.
void list_show_row(const dialog *d, control &c, int row) {
    if (row < 0)
        return;
    int vis = list_visible(d, c);
    if (row < c.top)
        c.top = row;
    if (row >= c.top + vis)
        c.top = row - vis + 1;
    list_clamp_top(d, c);
}

scroll_parts scroll_of(const dialog *d, const control &c) {
    scroll_parts p;
    int x1 = c.r.right - 1 - SCROLL_W, x2 = c.r.right - 1;
    int y1 = c.r.top + 1, y2 = c.r.bottom - 1;
    // Limiting each arrow to a third of the height leaves room for the track in a short list.
    int arrow = std::min(SCROLL_W, (y2 - y1) / 3);
    p.up = gfx_rect{x1, y1, x2, y1 + arrow};
    p.down = gfx_rect{x1, y2 - arrow, x2, y2};
    p.track = gfx_rect{x1, y1 + arrow, x2, y2 - arrow};
    int th = p.track.bottom - p.track.top;
    int n = static_cast<int>(c.rows.size());
    int vis = list_visible(d, c);
    // The thumb's share of the track equals the visible share of the rows: a track of 100 with 5
    // of 20 rows visible gives 25. The minimum of 8 may exceed a very short track, hence the cap
    // below.
    int tlen = n > 0 ? std::max(8, th * vis / n) : th;
    if (tlen > th)
        tlen = th;
    int range = n - vis;
    // Maps top onto the free part of the track. In the same example top 15 of range 15 gives 75,
    // so the thumb ends exactly at the track's end.
    int tpos = range > 0 ? (th - tlen) * c.top / range : 0;
    p.thumb = gfx_rect{x1, p.track.top + tpos, x2, p.track.top + tpos + tlen};
    return p;
}

// The right and bottom edges are outside, so two touching rectangles never both claim a point.
bool inside(const gfx_rect &r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// --- notifications

void notify(dlg_handle h, int id, uint32_t code) {
    dialog *d = get(h);
    if (!d || !d->proc || id == DLG_IDSTATIC)
        return;
    // The code goes into the upper 16 bits and the id into the lower 16: code 2 with id 5 arrives
    // as 0x20005.
    d->proc(h, DLG_COMMAND, static_cast<uintptr_t>((code << 16) | (static_cast<uint32_t>(id) & 0xffffu)), 0);
}

// Works by pointer distance, so d must point into stack.
dlg_handle handle_of(const dialog *d) {
    return static_cast<dlg_handle>(d - stack) + 1;
}

// --- control messages

void edit_set(dialog *d, control &c, const u16 &text, int report) {
    c.text = text.substr(0, DLG_TEXTLEN - 1);
    c.caret = static_cast<int>(c.text.size());
    c.scroll = 0;
    c.mnemonic = c.t.kind == DLG_EDIT || c.t.kind == DLG_LISTBOX ? 0 : mnemonic_of(c.text);
    invalidate(d);
    // Comes last because the procedure runs inside this call and should see the finished state.
    // Text set by DLG_WM_SETTEXT is reported too, so a DLG_EN_CHANGE handler that sets the same
    // field is called again.
    if (report && c.t.kind == DLG_EDIT)
        notify(handle_of(d), c.t.id, DLG_EN_CHANGE);
}

// Strings and buffers travel as pointers in lparam. idx must come from a successful find, and the
// message is not matched against the kind of control.
intptr_t control_message(dialog *d, int idx, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    control &c = d->ctl[static_cast<size_t>(idx)];
    switch (msg) {
    case DLG_WM_SETTEXT:
        edit_set(d, c, from_wide(reinterpret_cast<const uint16_t *>(lparam), DLG_TEXTLEN), 1);
        return 1;
    case DLG_WM_GETTEXT: {
        auto *dst = reinterpret_cast<uint16_t *>(lparam);
        int size = static_cast<int>(wparam);
        if (!dst || size <= 0)
            return 0;
        // size includes the terminator: "hello" with size 4 copies three units and returns 3.
        int n = std::min(static_cast<int>(c.text.size()), size - 1);
        for (int i = 0; i < n; i++)
            dst[i] = static_cast<uint16_t>(c.text[static_cast<size_t>(i)]);
        dst[n] = 0;
        return n;
    }
    case DLG_WM_GETTEXTLENGTH:
        return static_cast<intptr_t>(c.text.size());
    case DLG_BM_GETCHECK:
        return c.check;
    case DLG_BM_SETCHECK:
        c.check = wparam ? 1 : 0;
        invalidate(d);
        return 0;
    case DLG_LB_RESETCONTENT:
        c.rows.clear();
        c.sel = -1;
        c.top = 0;
        invalidate(d);
        return 0;
    case DLG_LB_ADDSTRING:
        if (static_cast<int>(c.rows.size()) >= DLG_LIST_MAX)
            return -1;
        c.rows.push_back(from_wide(reinterpret_cast<const uint16_t *>(lparam), DLG_ROWLEN));
        invalidate(d);
        return static_cast<intptr_t>(c.rows.size()) - 1;
    case DLG_LB_GETCOUNT:
        return static_cast<intptr_t>(c.rows.size());
    case DLG_LB_GETCURSEL:
        return c.sel;
    case DLG_LB_SETCURSEL: {
        int row = static_cast<int>(wparam);
        // A row outside the list, such as -1, clears the selection. The procedure is not notified
        // of a selection made this way.
        c.sel = row >= 0 && row < static_cast<int>(c.rows.size()) ? row : -1;
        list_show_row(d, c, c.sel);
        invalidate(d);
        return c.sel;
    }
    // No buffer size is passed. Rows from DLG_LB_ADDSTRING hold at most DLG_ROWLEN - 1 units, so a
    // buffer of DLG_ROWLEN units takes one with its terminator.
    case DLG_LB_GETTEXT: {
        int row = static_cast<int>(wparam);
        auto *dst = reinterpret_cast<uint16_t *>(lparam);
        if (row < 0 || row >= static_cast<int>(c.rows.size()) || !dst)
            return -1;
        const u16 &r = c.rows[static_cast<size_t>(row)];
        for (size_t i = 0; i < r.size(); i++)
            dst[i] = static_cast<uint16_t>(r[i]);
        dst[r.size()] = 0;
        return static_cast<intptr_t>(r.size());
    }
    case DLG_LB_GETTEXTLEN: {
        int row = static_cast<int>(wparam);
        if (row < 0 || row >= static_cast<int>(c.rows.size()))
            return -1;
        return static_cast<intptr_t>(c.rows[static_cast<size_t>(row)].size());
    }
    default:
        return 0;
    }
}

} // namespace dlg_impl

using namespace dlg_impl;

namespace {

constexpr int WAIT_MS = 200; // longest wait of the modal loop for input

long rounds = 0;
// The window's filter while no dialog is open (the menu key), put back after the last one.
int (*outer_filter)(const wnd_msg *) = nullptr;

// Needs at least one open dialog. The window's own filter and overlay return only with the last
// close; until then the outer dialogs still need theirs.
void close_top() {
    dialog *d = &stack[depth - 1];
    gfx_img_free(d->img);
    d->img = nullptr;
    d->ctl.clear();
    d->ctl.shrink_to_fit();
    d->proc = nullptr;
    depth--;
    if (depth == 0) {
        wnd_modal_filter = outer_filter;
        gfx_window_overlay = outer_overlay;
        outer_filter = nullptr;
        outer_overlay = nullptr;
    }
}

} // namespace

// --- start and reset

void dlg_reset() {
    while (depth > 0)
        close_top();
    dlg_idle_hook = nullptr;
    rounds = 0;
    menubar_enable(0);
}

// --- running a dialog

intptr_t dialog_box(const dlg_template *t, wnd_handle owner, dlg_proc proc, intptr_t param) {
    // A refused call returns -1 without running the procedure. The owner must be the main window.
    if (!t || !owner || owner != wnd_main() || depth >= DLG_DEPTH_MAX)
        return -1;
    // Slots are reused, so the fields are set afresh below instead of relying on what an earlier
    // dialog left.
    dialog *d = &stack[depth++];
    // Only the pointer is kept and layout reads it, so the template must outlive the dialog.
    d->t = t;
    d->proc = proc;
    d->result = DLG_IDCANCEL;
    d->ended = 0;
    snprintf(d->caption, sizeof d->caption, "%s", t->caption ? t->caption : "");
    d->ctl.clear();
    for (int i = 0; i < t->count && i < DLG_ITEM_MAX; i++) {
        control c;
        c.t = t->items[i];
        c.r = gfx_rect{0, 0, 0, 0};
        c.text = to_u16(c.t.text, DLG_TEXTLEN);
        c.check = 0;
        c.mnemonic = c.t.kind == DLG_EDIT || c.t.kind == DLG_LISTBOX ? 0 : mnemonic_of(c.text);
        c.caret = static_cast<int>(c.text.size());
        c.scroll = 0;
        c.sel = -1;
        c.top = 0;
        d->ctl.push_back(c);
    }
    d->focus = -1;
    d->capture = -1;
    d->capture_inside = 0;
    d->thumb_drag = 0;
    d->drag_dy = 0;
    d->click_ms = 0;
    d->click_ctl = -1;
    d->click_row = -1;
    d->img = nullptr;
    d->dirty = 1;
    layout(d);
    dlg_handle h = depth;
    // Only the first dialog saves the hooks; a nested one would save the dialogs' own filter and
    // overlay and lose the window's.
    if (depth == 1) {
        outer_filter = wnd_modal_filter;
        outer_overlay = gfx_window_overlay;
    }
    wnd_modal_filter = filter;
    gfx_window_overlay = overlay;
    // Layout and first focus precede DLG_INITDIALOG, so the procedure can already query rectangles
    // and move the focus.
    move_focus(d, 1);
    if (proc)
        proc(h, DLG_INITDIALOG, 0, param);
    invalidate(d);
    while (!d->ended) {
        rounds++;
        if (!wnd_main() || wnd_quit_pending()) {
            d->result = DLG_IDCANCEL;
            break;
        }
        int handled = main_wnd_update();
        // The update may have run a handler that called dlg_end; checking here avoids waiting for
        // input that a finished dialog no longer needs.
        if (d->ended)
            break;
        // Waits only when the update handled nothing or no input is left, so queued input is
        // worked off without a pause.
        if (!handled || !wnd_input_pending()) {
            if (!wnd_wait_message(WAIT_MS) && !(dlg_idle_hook && dlg_idle_hook(h))) {
                d_printf("%s:%d dialog '%s': no input can come, cancelled", "dialog", __LINE__, d->caption);
                d->result = DLG_IDCANCEL;
                break;
            }
        }
    }
    intptr_t result = d->result;
    close_top();
    wnd_invalidate(wnd_main());
    return result;
}

// Only marks the dialog; dialog_box closes it once control is back in its loop. The handle and
// controls therefore stay usable for the rest of the calling handler, and a later call replaces
// the result.
void dlg_end(dlg_handle dlg, intptr_t result) {
    dialog *d = get(dlg);
    if (!d)
        return;
    d->result = result;
    d->ended = 1;
}

int dlg_ended(dlg_handle dlg) {
    dialog *d = get(dlg);
    // A handle that is no longer open, or a lost main window, also counts as ended.
    return !d || d->ended || !wnd_main() ? 1 : 0;
}

dlg_handle dlg_top() {
    return depth;
}

const char *dlg_caption(dlg_handle dlg) {
    dialog *d = get(dlg);
    return d ? d->caption : nullptr;
}

// --- controls

intptr_t dlg_send_item(dlg_handle dlg, int id, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    dialog *d = get(dlg);
    int idx = d ? find(d, id) : -1;
    if (idx < 0)
        return -1;
    return control_message(d, idx, message, wparam, lparam);
}

void dlg_set_item_text(dlg_handle dlg, int id, const uint16_t *text) {
    static const uint16_t empty[1] = {0};
    dlg_send_item(dlg, id, DLG_WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text ? text : empty));
}

int dlg_get_item_text(dlg_handle dlg, int id, uint16_t *dst, int size) {
    if (!dst || size <= 0)
        return 0;
    // Set first, so that a missing control leaves an empty string.
    dst[0] = 0;
    intptr_t n = dlg_send_item(dlg, id, DLG_WM_GETTEXT, static_cast<uintptr_t>(size), reinterpret_cast<intptr_t>(dst));
    return n > 0 ? static_cast<int>(n) : 0;
}

void dlg_check_button(dlg_handle dlg, int id, int state) {
    dlg_send_item(dlg, id, DLG_BM_SETCHECK, state ? 1 : 0, 0);
}

int dlg_is_checked(dlg_handle dlg, int id) {
    // A missing control answers -1, which reads as unchecked.
    return dlg_send_item(dlg, id, DLG_BM_GETCHECK, 0, 0) == 1 ? 1 : 0;
}

// The group's ids must be consecutive. An id outside first to last unchecks the whole group.
void dlg_check_radio(dlg_handle dlg, int first, int last, int id) {
    for (int i = first; i <= last; i++)
        dlg_check_button(dlg, i, i == id);
}

void dlg_set_focus(dlg_handle dlg, int id) {
    dialog *d = get(dlg);
    int idx = d ? find(d, id) : -1;
    if (idx >= 0)
        set_focus(d, idx);
}

int dlg_focus(dlg_handle dlg) {
    dialog *d = get(dlg);
    if (!d || d->focus < 0)
        return DLG_IDSTATIC;
    return d->ctl[static_cast<size_t>(d->focus)].t.id;
}

// --- UTF-8 wrappers

void SetDlgItemText_wa(dlg_handle dlg, int id, const char *text) {
    uint16_t buf[DLG_TEXTLEN];
    char2wchar(buf, DLG_TEXTLEN, text ? text : "");
    dlg_set_item_text(dlg, id, buf);
}

void GetDlgItemText_wa(dlg_handle dlg, int id, char *dst, int size) {
    if (!dst || size <= 0)
        return;
    uint16_t buf[DLG_TEXTLEN];
    // Terminates buf even when the control is missing, so the conversion below has a valid string.
    dlg_get_item_text(dlg, id, buf, DLG_TEXTLEN);
    wchar2char(dst, size, buf);
}

void SendMessage_GetText_wa(dlg_handle dlg, int id, uint32_t message, uintptr_t wparam, char *dst, int size) {
    if (!dst || size <= 0)
        return;
    uint16_t buf[DLG_TEXTLEN];
    // For messages whose lparam is a destination buffer. With DLG_WM_GETTEXT, wparam must not
    // exceed DLG_TEXTLEN, the size of buf; a failed message yields empty text.
    buf[0] = 0;
    if (dlg_send_item(dlg, id, message, wparam, reinterpret_cast<intptr_t>(buf)) < 0)
        buf[0] = 0;
    wchar2char(dst, size, buf);
}

// --- where things are

int dlg_item_rect(dlg_handle dlg, int id, gfx_rect *out) {
    dialog *d = get(dlg);
    int idx = d ? find(d, id) : -1;
    if (idx < 0 || !out)
        return 0;
    const gfx_rect &r = d->ctl[static_cast<size_t>(idx)].r;
    *out = gfx_rect{r.left + d->ox, r.top + d->oy, r.right + d->ox, r.bottom + d->oy};
    return 1;
}

int dlg_list_row_rect(dlg_handle dlg, int id, int row, gfx_rect *out) {
    dialog *d = get(dlg);
    int idx = d ? find(d, id) : -1;
    if (idx < 0 || !out)
        return 0;
    control &c = d->ctl[static_cast<size_t>(idx)];
    if (c.t.kind != DLG_LISTBOX || row < 0 || row >= static_cast<int>(c.rows.size()))
        return 0;
    // Asking for a row's rectangle scrolls the list until that row is visible; otherwise the
    // result could lie outside the box.
    list_show_row(d, c, row);
    invalidate(d);
    int rh = row_height(d);
    int right = c.r.right - 1 - (list_scrolls(d, c) ? SCROLL_W : 0);
    // With top 2 and rows 16 high, row 4 starts 1 + 2 * 16 = 33 pixels below the box's top edge.
    int top = c.r.top + 1 + (row - c.top) * rh;
    *out = gfx_rect{c.r.left + 1 + d->ox, top + d->oy, right + d->ox, top + rh + d->oy};
    return 1;
}

int dlg_rect(dlg_handle dlg, gfx_rect *out) {
    dialog *d = get(dlg);
    if (!d || !out)
        return 0;
    *out = d->frame;
    return 1;
}

// Reports the units after layout has shrunk them to fit, or zeros for a handle that is not open.
void dlg_base_units(dlg_handle dlg, int *bx, int *by) {
    dialog *d = get(dlg);
    *bx = d ? d->bx : 0;
    *by = d ? d->by : 0;
}

long dlg_loop_rounds() {
    return rounds;
}
