// The modal dialogs: layout from dialog units, the controls and their
// messages, pen and key input, drawing over the frame, and the modal loop.
//
// Sections: state and layout; control messages; drawing; input; the run.
//
// Look: a grey face with a one-pixel black frame and a dark blue caption
// bar; push buttons raised with a bevel (the default one with an extra black
// frame), sunken while pressed; edit fields and list boxes white and sunken,
// the selected row dark blue with white text; check boxes and radio buttons
// drawn at the left of their box with the text beside them.
#include "platform/dialog.h"

#include "core/hooks.h"
#include "core/system.h"
#include "platform/gfx.h"
#include "platform/menubar.h"
#include "platform/text.h"
#include "platform/window_backend.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

int (*dlg_idle_hook)(dlg_handle top) = nullptr;

namespace {

// --- state and layout

constexpr int CHECK_SIZE = 13; // check box square and radio circle, pixels
constexpr int SCROLL_W = 13;   // list box scroll bar
constexpr int WAIT_MS = 200;   // longest wait of the modal loop for input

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
};

dialog stack[DLG_DEPTH_MAX];
int depth = 0;
long rounds = 0;
// The window's filter and overlay while no dialog is open (the menu key), put back after the last one.
int (*outer_filter)(const wnd_msg *) = nullptr;
void (*outer_overlay)() = nullptr;

dialog *get(dlg_handle h) {
    return h >= 1 && h <= depth ? &stack[h - 1] : nullptr;
}

int find(const dialog *d, int id) {
    if (id == DLG_IDSTATIC)
        return -1;
    for (size_t i = 0; i < d->ctl.size(); i++)
        if (d->ctl[i].t.id == id)
            return static_cast<int>(i);
    return -1;
}

int mul_round(int v, int num, int den) {
    return (v * num + den / 2) / den;
}

u16 to_u16(const char *utf8, int max_units) {
    static uint16_t buf[DLG_TEXTLEN];
    int n = char2wchar(buf, max_units < DLG_TEXTLEN ? max_units : DLG_TEXTLEN, utf8 ? utf8 : "");
    return u16(reinterpret_cast<const char16_t *>(buf), static_cast<size_t>(n));
}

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
    std::string out(s.size() * 3 + 1, '\0');
    wchar2char(out.data(), static_cast<int>(out.size()), w.data());
    out.resize(strlen(out.c_str()));
    return out;
}

uint16_t upper(uint16_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint16_t>(c - 'a' + 'A') : c;
}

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
    if (avg < 1)
        avg = 1;
    if (fh < 1)
        fh = 1;
    d->font_h = fh;
    d->cap_h = fh + 4;
    gfx_rect cr;
    wnd_get_client_rect(wnd_main(), &cr);
    int aw = cr.right - cr.left;
    int ah = cr.bottom - cr.top - GFX_STATUSBAR_H;
    int cx = std::max(d->t->cx, 1), cy = std::max(d->t->cy, 1);
    int bx = avg, by = fh;
    if (aw > 0 && mul_round(cx, bx, DLG_FONT_UNITS_X) + 2 > aw)
        bx = std::max(1, (aw - 2) * DLG_FONT_UNITS_X / cx);
    if (ah > 0 && mul_round(cy, by, DLG_FONT_UNITS_Y) + 2 + d->cap_h > ah)
        by = std::max(1, (ah - 2 - d->cap_h) * DLG_FONT_UNITS_Y / cy);
    d->bx = bx;
    d->by = by;
    int w = mul_round(cx, bx, DLG_FONT_UNITS_X) + 2;
    int h = mul_round(cy, by, DLG_FONT_UNITS_Y) + 2 + d->cap_h;
    int x = aw > w ? (aw - w) / 2 : 0;
    int y = ah > h ? (ah - h) / 2 : 0;
    // A dialog over another one is moved a little, so that both captions show.
    if (depth > 1) {
        x = std::min(x + 8 * (depth - 1), std::max(aw - w, 0));
        y = std::min(y + 8 * (depth - 1), std::max(ah - h, 0));
    }
    d->frame = gfx_rect{x, y, x + w, y + h};
    d->ox = x + 1;
    d->oy = y + 1 + d->cap_h;
    for (auto &c : d->ctl) {
        c.r =
            gfx_rect{mul_round(c.t.x, bx, DLG_FONT_UNITS_X), mul_round(c.t.y, by, DLG_FONT_UNITS_Y),
                     mul_round(c.t.x + c.t.cx, bx, DLG_FONT_UNITS_X), mul_round(c.t.y + c.t.cy, by, DLG_FONT_UNITS_Y)};
    }
}

int row_height(const dialog *d) {
    return d->font_h + 1;
}

int list_visible(const dialog *d, const control &c) {
    int n = (c.r.bottom - c.r.top - 2) / row_height(d);
    return n > 0 ? n : 1;
}

bool list_scrolls(const dialog *d, const control &c) {
    return static_cast<int>(c.rows.size()) > list_visible(d, c);
}

void list_clamp_top(const dialog *d, control &c) {
    int maxtop = static_cast<int>(c.rows.size()) - list_visible(d, c);
    if (c.top > maxtop)
        c.top = maxtop;
    if (c.top < 0)
        c.top = 0;
}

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

// The scroll bar's parts in dialog pixels: the track between the arrows and the thumb.
struct scroll_parts {
    gfx_rect up, down, track, thumb;
};

scroll_parts scroll_of(const dialog *d, const control &c) {
    scroll_parts p;
    int x1 = c.r.right - 1 - SCROLL_W, x2 = c.r.right - 1;
    int y1 = c.r.top + 1, y2 = c.r.bottom - 1;
    int arrow = std::min(SCROLL_W, (y2 - y1) / 3);
    p.up = gfx_rect{x1, y1, x2, y1 + arrow};
    p.down = gfx_rect{x1, y2 - arrow, x2, y2};
    p.track = gfx_rect{x1, y1 + arrow, x2, y2 - arrow};
    int th = p.track.bottom - p.track.top;
    int n = static_cast<int>(c.rows.size());
    int vis = list_visible(d, c);
    int tlen = n > 0 ? std::max(8, th * vis / n) : th;
    if (tlen > th)
        tlen = th;
    int range = n - vis;
    int tpos = range > 0 ? (th - tlen) * c.top / range : 0;
    p.thumb = gfx_rect{x1, p.track.top + tpos, x2, p.track.top + tpos + tlen};
    return p;
}

bool inside(const gfx_rect &r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// --- notifications

void notify(dlg_handle h, int id, uint32_t code) {
    dialog *d = get(h);
    if (!d || !d->proc || id == DLG_IDSTATIC)
        return;
    d->proc(h, DLG_COMMAND, static_cast<uintptr_t>((code << 16) | (static_cast<uint32_t>(id) & 0xffffu)), 0);
}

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
    if (report && c.t.kind == DLG_EDIT)
        notify(handle_of(d), c.t.id, DLG_EN_CHANGE);
}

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
        c.sel = row >= 0 && row < static_cast<int>(c.rows.size()) ? row : -1;
        list_show_row(d, c, c.sel);
        invalidate(d);
        return c.sel;
    }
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

// --- drawing

gfx_color rgb(uint32_t v) {
    gfx_color c;
    color_alloc(&c, static_cast<uint16_t>(((v >> 16) & 0xff) * 257), static_cast<uint16_t>(((v >> 8) & 0xff) * 257),
                static_cast<uint16_t>((v & 0xff) * 257));
    return c;
}

constexpr uint32_t C_FACE = 0xd4d0c8;
constexpr uint32_t C_LIGHT = 0xffffff;
constexpr uint32_t C_SHADOW = 0x808080;
constexpr uint32_t C_DARK = 0x404040;
constexpr uint32_t C_BLACK = 0x000000;
constexpr uint32_t C_CAPTION = 0x0a246a;
constexpr uint32_t C_WINDOW = 0xffffff;
constexpr uint32_t C_SELECT = 0x0a246a;
constexpr uint32_t C_FOCUS = 0x3a6ea5;

struct painter {
    gfx_img *img;
    int ox, oy; // dialog client origin within the image
};

void fill(const painter &p, const gfx_rect &r, uint32_t c) {
    gfx_img_fill_rect(p.img, p.ox + r.left, p.oy + r.top, p.ox + r.right, p.oy + r.bottom, rgb(c));
}

void frame(const painter &p, const gfx_rect &r, uint32_t tl, uint32_t br) {
    fill(p, gfx_rect{r.left, r.top, r.right, r.top + 1}, tl);
    fill(p, gfx_rect{r.left, r.top, r.left + 1, r.bottom}, tl);
    fill(p, gfx_rect{r.left, r.bottom - 1, r.right, r.bottom}, br);
    fill(p, gfx_rect{r.right - 1, r.top, r.right, r.bottom}, br);
}

gfx_rect shrink(const gfx_rect &r, int n) {
    return gfx_rect{r.left + n, r.top + n, r.right - n, r.bottom - n};
}

// Text with the prefix rule, clipped to the box: drawn into a scratch image
// of the box filled with the background, then copied.
void text_in(const painter &p, const gfx_rect &box, int x, int y, const std::string &text, uint32_t fg, uint32_t bg) {
    int w = box.right - box.left, h = box.bottom - box.top;
    if (w <= 0 || h <= 0 || text.empty())
        return;
    gfx_img *s = gfx_img_alloc(w, h);
    if (!s)
        return;
    gfx_img_clear(s, rgb(bg));
    gfx_img_draw_text(s, x - box.left, y - box.top, text.c_str(), rgb(fg));
    gfx_img_draw_img(p.img, p.ox + box.left, p.oy + box.top, w, h, s, 0, 0);
    gfx_img_free(s);
}

// A text drawn as it stands: every '&' doubled so that none underlines.
std::string literal(const u16 &s) {
    std::string u = to_utf8(s), out;
    for (char ch : u) {
        out.push_back(ch);
        if (ch == '&')
            out.push_back('&');
    }
    return out;
}

// The width of a prefix-rule text as drawn (without its '&' marks).
int prefix_width(const u16 &s) {
    u16 plain;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '&' && i + 1 < s.size())
            i++;
        plain.push_back(s[i]);
    }
    return gfx_text_width(to_utf8(plain).c_str());
}

int units_width(const u16 &s, int n) {
    return gfx_text_width(to_utf8(s.substr(0, static_cast<size_t>(n))).c_str());
}

void draw_button(const dialog *d, const painter &p, const control &c, int focused, int pressed) {
    gfx_rect r = c.r;
    fill(p, r, C_FACE);
    if (c.t.kind == DLG_DEFPUSHBUTTON) {
        frame(p, r, C_BLACK, C_BLACK);
        r = shrink(r, 1);
    }
    if (pressed) {
        frame(p, r, C_SHADOW, C_SHADOW);
    } else {
        frame(p, r, C_LIGHT, C_BLACK);
        frame(p, shrink(r, 1), C_FACE, C_SHADOW);
    }
    int tw = prefix_width(c.text);
    int x = r.left + (r.right - r.left - tw) / 2 + pressed;
    int y = r.top + (r.bottom - r.top - d->font_h) / 2 + pressed;
    gfx_rect in = shrink(r, 2);
    text_in(p, in, x, y, to_utf8(c.text), C_BLACK, C_FACE);
    if (focused)
        frame(p, shrink(r, 3), C_FOCUS, C_FOCUS);
}

void draw_check(const dialog *d, const painter &p, const control &c, int focused, int pressed) {
    int bs = std::min(CHECK_SIZE, c.r.bottom - c.r.top);
    int bx = c.r.left, by = c.r.top + (c.r.bottom - c.r.top - bs) / 2;
    gfx_rect box{bx, by, bx + bs, by + bs};
    uint32_t inner = pressed ? C_FACE : C_WINDOW;
    if (c.t.kind == DLG_CHECKBOX) {
        fill(p, box, inner);
        frame(p, box, C_SHADOW, C_LIGHT);
        frame(p, shrink(box, 1), C_DARK, C_FACE);
        if (c.check) {
            // A tick of three short strokes, three pixels thick.
            for (int k = 0; k < 3; k++) {
                int x0 = bx + 3, y0 = by + 5 + k;
                for (int i = 0; i < 3; i++)
                    fill(p, gfx_rect{x0 + i, y0 + i, x0 + i + 1, y0 + i + 1}, C_BLACK);
                for (int i = 0; i < 4; i++)
                    fill(p, gfx_rect{x0 + 3 + i, y0 + 1 - i, x0 + 4 + i, y0 + 2 - i}, C_BLACK);
            }
        }
    } else {
        // A round box: rows of a disc, its outline shaded like a sunken frame.
        double rr = bs / 2.0;
        for (int yy = 0; yy < bs; yy++) {
            for (int xx = 0; xx < bs; xx++) {
                double dx = xx + 0.5 - rr, dy = yy + 0.5 - rr, dd = dx * dx + dy * dy;
                if (dd > rr * rr)
                    continue;
                uint32_t col = inner;
                if (dd > (rr - 1.5) * (rr - 1.5))
                    col = dx + dy < 0 ? C_SHADOW : C_LIGHT;
                if (c.check && dd < (rr / 2.5) * (rr / 2.5))
                    col = C_BLACK;
                fill(p, gfx_rect{bx + xx, by + yy, bx + xx + 1, by + yy + 1}, col);
            }
        }
    }
    gfx_rect tr{bx + bs + 4, c.r.top, c.r.right, c.r.bottom};
    int ty = c.r.top + (c.r.bottom - c.r.top - d->font_h) / 2;
    text_in(p, tr, tr.left, ty, to_utf8(c.text), C_BLACK, C_FACE);
    if (focused) {
        int tw = std::min(prefix_width(c.text) + 2, tr.right - tr.left);
        frame(p, gfx_rect{tr.left - 1, ty - 1, tr.left + tw, ty + d->font_h + 1}, C_FOCUS, C_FOCUS);
    }
}

void draw_group(const dialog *d, const painter &p, const control &c) {
    int ty = c.r.top + d->font_h / 2;
    gfx_rect r{c.r.left, ty, c.r.right, c.r.bottom};
    frame(p, r, C_SHADOW, C_LIGHT);
    frame(p, shrink(r, 1), C_LIGHT, C_SHADOW);
    if (!c.text.empty()) {
        int tw = prefix_width(c.text);
        gfx_rect tr{c.r.left + 6, c.r.top, std::min(c.r.left + 10 + tw, c.r.right), c.r.top + d->font_h};
        fill(p, tr, C_FACE);
        text_in(p, tr, tr.left + 2, c.r.top, to_utf8(c.text), C_BLACK, C_FACE);
    }
}

void draw_edit(const dialog *d, const painter &p, control &c, int focused) {
    fill(p, c.r, C_WINDOW);
    frame(p, c.r, C_SHADOW, C_LIGHT);
    frame(p, shrink(c.r, 1), C_DARK, C_FACE);
    gfx_rect in = shrink(c.r, 2);
    int iw = in.right - in.left - 2;
    // Keep the caret in view: the text scrolls by whole pixels.
    int cx = units_width(c.text, c.caret);
    if (cx - c.scroll > iw)
        c.scroll = cx - iw;
    if (cx - c.scroll < 0)
        c.scroll = cx;
    if (c.scroll < 0)
        c.scroll = 0;
    int ty = in.top + (in.bottom - in.top - d->font_h) / 2;
    text_in(p, in, in.left + 1 - c.scroll, ty, literal(c.text), C_BLACK, C_WINDOW);
    if (focused) {
        int x = in.left + 1 + cx - c.scroll;
        fill(p, gfx_rect{x, ty, x + 1, std::min(ty + d->font_h, in.bottom)}, C_BLACK);
    }
}

void draw_arrow(const painter &p, const gfx_rect &r, int down) {
    fill(p, r, C_FACE);
    frame(p, r, C_LIGHT, C_DARK);
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    for (int i = 0; i < 4; i++) {
        int y = down ? cy - 1 + i : cy + 2 - i;
        fill(p, gfx_rect{cx - 3 + i, y, cx + 4 - i, y + 1}, C_BLACK);
    }
}

void draw_list(const dialog *d, const painter &p, control &c, int focused) {
    fill(p, c.r, C_WINDOW);
    frame(p, c.r, C_SHADOW, C_LIGHT);
    list_clamp_top(d, c);
    int scroll = list_scrolls(d, c);
    gfx_rect in{c.r.left + 1, c.r.top + 1, c.r.right - 1 - (scroll ? SCROLL_W : 0), c.r.bottom - 1};
    int rh = row_height(d);
    int vis = list_visible(d, c);
    for (int i = 0; i < vis; i++) {
        int row = c.top + i;
        if (row >= static_cast<int>(c.rows.size()))
            break;
        gfx_rect rr{in.left, in.top + i * rh, in.right, std::min(in.top + (i + 1) * rh, in.bottom)};
        int selected = row == c.sel;
        uint32_t bg = selected ? C_SELECT : C_WINDOW;
        fill(p, rr, bg);
        text_in(p, rr, rr.left + 2, rr.top, literal(c.rows[static_cast<size_t>(row)]), selected ? C_LIGHT : C_BLACK,
                bg);
    }
    if (scroll) {
        scroll_parts s = scroll_of(d, c);
        fill(p, s.track, 0xe8e6e0);
        draw_arrow(p, s.up, 0);
        draw_arrow(p, s.down, 1);
        fill(p, s.thumb, C_FACE);
        frame(p, s.thumb, C_LIGHT, C_DARK);
    }
    if (focused)
        frame(p, shrink(c.r, 1), C_FOCUS, C_FOCUS);
}

void render(dialog *d) {
    int w = d->frame.right - d->frame.left, h = d->frame.bottom - d->frame.top;
    if (!d->img || d->img->width != w || d->img->height != h) {
        gfx_img_free(d->img);
        d->img = gfx_img_alloc(w, h);
    }
    if (!d->img)
        return;
    gfx_img_clear(d->img, rgb(C_FACE));
    painter whole{d->img, 0, 0};
    frame(whole, gfx_rect{0, 0, w, h}, C_BLACK, C_BLACK);
    gfx_rect cap{1, 1, w - 1, 1 + d->cap_h};
    fill(whole, cap, C_CAPTION);
    std::string title;
    for (const char *s = d->caption; *s; s++) {
        title.push_back(*s);
        if (*s == '&')
            title.push_back('&');
    }
    text_in(whole, cap, 5, 1 + (d->cap_h - d->font_h) / 2, title, C_LIGHT, C_CAPTION);
    painter p{d->img, d->ox - d->frame.left, d->oy - d->frame.top};
    for (size_t i = 0; i < d->ctl.size(); i++) {
        control &c = d->ctl[i];
        int focused = static_cast<int>(i) == d->focus;
        int pressed = static_cast<int>(i) == d->capture && d->capture_inside && !d->thumb_drag;
        switch (c.t.kind) {
        case DLG_PUSHBUTTON:
        case DLG_DEFPUSHBUTTON:
            draw_button(d, p, c, focused, pressed);
            break;
        case DLG_RADIOBUTTON:
        case DLG_CHECKBOX:
            draw_check(d, p, c, focused, pressed);
            break;
        case DLG_GROUPBOX:
            draw_group(d, p, c);
            break;
        case DLG_EDIT:
            draw_edit(d, p, c, focused);
            break;
        case DLG_LISTBOX:
            draw_list(d, p, c, focused);
            break;
        case DLG_LABEL:
            text_in(p, c.r, c.r.left, c.r.top, to_utf8(c.text), C_BLACK, C_FACE);
            break;
        }
    }
    d->dirty = 0;
}

void overlay() {
    if (outer_overlay)
        outer_overlay();
    for (int i = 0; i < depth; i++) {
        dialog *d = &stack[i];
        if (d->dirty || !d->img)
            render(d);
        if (d->img)
            gfx_draw_img(d->frame.left, d->frame.top, d->img->width, d->img->height, d->img, 0, 0);
    }
}

// --- input

void set_focus(dialog *d, int idx) {
    if (idx != d->focus) {
        d->focus = idx;
        invalidate(d);
    }
}

void move_focus(dialog *d, int step) {
    int n = static_cast<int>(d->ctl.size());
    if (n == 0)
        return;
    int i = d->focus < 0 ? (step > 0 ? -1 : 0) : d->focus;
    for (int k = 0; k < n; k++) {
        i = (i + step + n) % n;
        if (takes_focus(d->ctl[static_cast<size_t>(i)])) {
            set_focus(d, i);
            return;
        }
    }
}

void click(dialog *d, int idx) {
    int id = d->ctl[static_cast<size_t>(idx)].t.id;
    notify(handle_of(d), id, DLG_BN_CLICKED);
}

int default_button(const dialog *d) {
    for (const auto &c : d->ctl)
        if (c.t.kind == DLG_DEFPUSHBUTTON)
            return c.t.id;
    return DLG_IDOK;
}

void list_select(dialog *d, int idx, int row) {
    control &c = d->ctl[static_cast<size_t>(idx)];
    int n = static_cast<int>(c.rows.size());
    if (n == 0)
        return;
    row = std::clamp(row, 0, n - 1);
    list_show_row(d, c, row);
    invalidate(d);
    if (row == c.sel)
        return;
    c.sel = row;
    if (c.t.style & DLG_S_NOTIFY)
        notify(handle_of(d), c.t.id, DLG_LBN_SELCHANGE);
}

void edit_changed(dialog *d, int idx) {
    invalidate(d);
    notify(handle_of(d), d->ctl[static_cast<size_t>(idx)].t.id, DLG_EN_CHANGE);
}

void edit_key(dialog *d, int idx, uint32_t vk) {
    control &c = d->ctl[static_cast<size_t>(idx)];
    int n = static_cast<int>(c.text.size());
    auto surrogate_low = [&](int i) {
        return i >= 0 && i < n && c.text[static_cast<size_t>(i)] >= 0xdc00 && c.text[static_cast<size_t>(i)] < 0xe000;
    };
    switch (vk) {
    case WND_VK_BACK:
        if (c.caret > 0) {
            int k = surrogate_low(c.caret - 1) && c.caret >= 2 ? 2 : 1;
            c.text.erase(static_cast<size_t>(c.caret - k), static_cast<size_t>(k));
            c.caret -= k;
            edit_changed(d, idx);
        }
        break;
    case VK_DELETE:
        if (c.caret < n) {
            int k = surrogate_low(c.caret + 1) ? 2 : 1;
            c.text.erase(static_cast<size_t>(c.caret), static_cast<size_t>(k));
            edit_changed(d, idx);
        }
        break;
    case VK_LEFT:
        if (c.caret > 0)
            c.caret -= surrogate_low(c.caret - 1) && c.caret >= 2 ? 2 : 1;
        invalidate(d);
        break;
    case VK_RIGHT:
        if (c.caret < n)
            c.caret += surrogate_low(c.caret + 1) ? 2 : 1;
        invalidate(d);
        break;
    case VK_HOME:
        c.caret = 0;
        invalidate(d);
        break;
    case VK_END:
        c.caret = n;
        invalidate(d);
        break;
    default:
        break;
    }
}

void edit_char(dialog *d, int idx, uint32_t cp) {
    control &c = d->ctl[static_cast<size_t>(idx)];
    u16 ins;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        ins.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
        ins.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
        ins.push_back(static_cast<char16_t>(cp));
    }
    if (static_cast<int>(c.text.size() + ins.size()) > DLG_TEXTLEN - 1)
        return;
    c.text.insert(static_cast<size_t>(c.caret), ins);
    c.caret += static_cast<int>(ins.size());
    edit_changed(d, idx);
}

// The caret position nearest to x (dialog pixels) in the edit. The advance
// grows with every unit, so the place is found by halving.
int edit_caret_at(const control &c, int x) {
    int rel = x - (c.r.left + 3) + c.scroll;
    int n = static_cast<int>(c.text.size());
    if (rel <= 0 || n == 0)
        return 0;
    int lo = 0, hi = n; // the first position whose advance reaches rel lies in lo..hi
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (units_width(c.text, mid) < rel)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return 0;
    // Between lo - 1 and lo: the nearer one.
    int a = units_width(c.text, lo - 1), b = units_width(c.text, lo);
    return rel - a < b - rel ? lo - 1 : lo;
}

void list_key(dialog *d, int idx, uint32_t vk) {
    control &c = d->ctl[static_cast<size_t>(idx)];
    int vis = list_visible(d, c);
    int cur = c.sel < 0 ? c.top - 1 : c.sel;
    switch (vk) {
    case VK_UP:
        list_select(d, idx, cur - 1);
        break;
    case VK_DOWN:
        list_select(d, idx, cur + 1);
        break;
    case VK_PGUP:
        list_select(d, idx, cur - vis);
        break;
    case VK_PGDN:
        list_select(d, idx, cur + vis);
        break;
    case VK_HOME:
        list_select(d, idx, 0);
        break;
    case VK_END:
        list_select(d, idx, static_cast<int>(c.rows.size()) - 1);
        break;
    default:
        break;
    }
}

// The letter of an '&' mark: the control that carries it is pressed (a label hands it to the next control).
bool mnemonic(dialog *d, uint16_t letter) {
    letter = upper(letter);
    for (size_t i = 0; i < d->ctl.size(); i++) {
        control &c = d->ctl[i];
        if (!c.mnemonic || c.mnemonic != letter)
            continue;
        if (is_button(c)) {
            set_focus(d, static_cast<int>(i));
            click(d, static_cast<int>(i));
            return true;
        }
        for (size_t k = i + 1; k < d->ctl.size(); k++) {
            if (takes_focus(d->ctl[k])) {
                set_focus(d, static_cast<int>(k));
                return true;
            }
        }
    }
    return false;
}

void key_up(dialog *d, uint32_t vk, int mods) {
    int f = d->focus;
    control *fc = f >= 0 ? &d->ctl[static_cast<size_t>(f)] : nullptr;
    if (vk == WND_VK_ESCAPE) {
        notify(handle_of(d), DLG_IDCANCEL, DLG_BN_CLICKED);
        return;
    }
    if (vk == WND_VK_RETURN) {
        if (fc && (fc->t.kind == DLG_PUSHBUTTON || fc->t.kind == DLG_DEFPUSHBUTTON))
            click(d, f);
        else
            notify(handle_of(d), default_button(d), DLG_BN_CLICKED);
        return;
    }
    if (vk == VK_TAB) {
        move_focus(d, (mods & WND_MOD_SHIFT) ? -1 : 1);
        return;
    }
    bool letter = vk < 128 && ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'));
    if (letter && ((mods & WND_MOD_ALT) || !fc || fc->t.kind != DLG_EDIT)) {
        if (mnemonic(d, static_cast<uint16_t>(vk)))
            return;
    }
    if (!fc)
        return;
    if (fc->t.kind == DLG_EDIT)
        edit_key(d, f, vk);
    else if (fc->t.kind == DLG_LISTBOX)
        list_key(d, f, vk);
    else if (vk == ' ' && is_button(*fc))
        click(d, f);
}

int hit(const dialog *d, int x, int y) {
    for (size_t i = d->ctl.size(); i-- > 0;) {
        const control &c = d->ctl[i];
        if (takes_focus(c) && inside(c.r, x, y))
            return static_cast<int>(i);
    }
    return -1;
}

void list_press(dialog *d, int idx, int x, int y) {
    control &c = d->ctl[static_cast<size_t>(idx)];
    if (list_scrolls(d, c) && x >= c.r.right - 1 - SCROLL_W) {
        scroll_parts s = scroll_of(d, c);
        int vis = list_visible(d, c);
        if (inside(s.up, x, y))
            c.top--;
        else if (inside(s.down, x, y))
            c.top++;
        else if (inside(s.thumb, x, y)) {
            d->capture = idx;
            d->thumb_drag = 1;
            d->drag_dy = y - s.thumb.top;
        } else if (y < s.thumb.top)
            c.top -= vis;
        else
            c.top += vis;
        list_clamp_top(d, c);
        invalidate(d);
        return;
    }
    int row = c.top + (y - c.r.top - 1) / row_height(d);
    if (y < c.r.top + 1 || row >= static_cast<int>(c.rows.size()))
        return;
    uint64_t now = wnd_clock_ms();
    bool dbl = d->click_ctl == idx && d->click_row == row && now - d->click_ms <= static_cast<uint64_t>(DLG_DBLCLK_MS);
    d->click_ctl = idx;
    d->click_row = row;
    d->click_ms = now;
    int id = c.t.id;
    uint32_t style = c.t.style;
    list_select(d, idx, row);
    if (dbl && (style & DLG_S_NOTIFY)) {
        // A third press starts a new pair.
        d->click_ctl = -1;
        notify(handle_of(d), id, DLG_LBN_DBLCLK);
    }
}

void thumb_move(dialog *d, int y) {
    control &c = d->ctl[static_cast<size_t>(d->capture)];
    scroll_parts s = scroll_of(d, c);
    int th = s.track.bottom - s.track.top;
    int tlen = s.thumb.bottom - s.thumb.top;
    int range = static_cast<int>(c.rows.size()) - list_visible(d, c);
    if (th - tlen <= 0 || range <= 0)
        return;
    int pos = y - d->drag_dy - s.track.top;
    int top = (pos * range + (th - tlen) / 2) / (th - tlen);
    if (top != c.top) {
        c.top = top;
        list_clamp_top(d, c);
        invalidate(d);
    }
}

void pen(dialog *d, uint32_t message, int wx, int wy) {
    int x = wx - d->ox, y = wy - d->oy;
    if (message == WND_PENDOWN) {
        int idx = hit(d, x, y);
        if (idx < 0)
            return;
        set_focus(d, idx);
        control &c = d->ctl[static_cast<size_t>(idx)];
        if (is_button(c)) {
            d->capture = idx;
            d->capture_inside = 1;
            invalidate(d);
        } else if (c.t.kind == DLG_EDIT) {
            c.caret = edit_caret_at(c, x);
            invalidate(d);
        } else if (c.t.kind == DLG_LISTBOX) {
            list_press(d, idx, x, y);
        }
        return;
    }
    if (d->capture < 0)
        return;
    if (d->thumb_drag) {
        thumb_move(d, y);
        if (message == WND_PENUP) {
            d->thumb_drag = 0;
            d->capture = -1;
        }
        return;
    }
    control &c = d->ctl[static_cast<size_t>(d->capture)];
    int in = inside(c.r, x, y) ? 1 : 0;
    if (in != d->capture_inside) {
        d->capture_inside = in;
        invalidate(d);
    }
    if (message == WND_PENUP) {
        int idx = d->capture;
        d->capture = -1;
        d->capture_inside = 0;
        invalidate(d);
        if (in)
            click(d, idx);
    }
}

// Every message of the main window passes here while a dialog is open: the
// topmost dialog takes the input, commands to the window are dropped (the
// window is disabled under a modal dialog), the rest goes on.
int filter(const wnd_msg *m) {
    if (depth == 0)
        return 0;
    dialog *d = &stack[depth - 1];
    switch (m->message) {
    case WND_PENDOWN:
    case WND_PENMOVE:
    case WND_PENUP:
        pen(d, m->message, wnd_pen_x(m->lparam), wnd_pen_y(m->lparam));
        return 1;
    case WND_KEYUP:
        key_up(d, m->wparam, static_cast<int>(m->lparam));
        return 1;
    case WND_CHAR:
        if (m->wparam >= 32 && m->wparam != 127 && d->focus >= 0 &&
            d->ctl[static_cast<size_t>(d->focus)].t.kind == DLG_EDIT)
            edit_char(d, d->focus, m->wparam);
        return 1;
    case WND_COMMAND:
        return 1;
    default:
        return 0;
    }
}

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
    if (!t || !owner || owner != wnd_main() || depth >= DLG_DEPTH_MAX)
        return -1;
    dialog *d = &stack[depth++];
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
    if (depth == 1) {
        outer_filter = wnd_modal_filter;
        outer_overlay = gfx_window_overlay;
    }
    wnd_modal_filter = filter;
    gfx_window_overlay = overlay;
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
        if (d->ended)
            break;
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

void dlg_end(dlg_handle dlg, intptr_t result) {
    dialog *d = get(dlg);
    if (!d)
        return;
    d->result = result;
    d->ended = 1;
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
    dst[0] = 0;
    intptr_t n = dlg_send_item(dlg, id, DLG_WM_GETTEXT, static_cast<uintptr_t>(size), reinterpret_cast<intptr_t>(dst));
    return n > 0 ? static_cast<int>(n) : 0;
}

void dlg_check_button(dlg_handle dlg, int id, int state) {
    dlg_send_item(dlg, id, DLG_BM_SETCHECK, state ? 1 : 0, 0);
}

int dlg_is_checked(dlg_handle dlg, int id) {
    return dlg_send_item(dlg, id, DLG_BM_GETCHECK, 0, 0) == 1 ? 1 : 0;
}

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
    dlg_get_item_text(dlg, id, buf, DLG_TEXTLEN);
    wchar2char(dst, size, buf);
}

void SendMessage_GetText_wa(dlg_handle dlg, int id, uint32_t message, uintptr_t wparam, char *dst, int size) {
    if (!dst || size <= 0)
        return;
    uint16_t buf[DLG_TEXTLEN];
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
    list_show_row(d, c, row);
    invalidate(d);
    int rh = row_height(d);
    int right = c.r.right - 1 - (list_scrolls(d, c) ? SCROLL_W : 0);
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

void dlg_base_units(dlg_handle dlg, int *bx, int *by) {
    dialog *d = get(dlg);
    *bx = d ? d->bx : 0;
    *by = d ? d->by : 0;
}

long dlg_loop_rounds() {
    return rounds;
}
