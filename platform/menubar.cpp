// The soft key and the menu dialog built from menu 101. The dialog is laid
// out from the menu's entries: a pop-up becomes a group box with its entries
// as buttons two to a row, an entry outside any pop-up a button of its own;
// each button's identifier is its command.
#include "platform/menubar.h"

#include "core/system.h"
#include "core/utf8.h"
#include "platform/dialog.h"
#include "platform/resources.h"
#include "platform/window.h"
#include "platform/window_backend.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int enabled = 0;
// The text the strip shows now. The strip keeps its pixels between passes;
// only a pass that answers a paint erases it. So it is drawn then, or when
// the text changed.
char shown_text[MENUBAR_MSGLEN] = "";
int strip_drawn = 0;
// 1 while a tap on the text has opened the whole of it above the strip.
int expanded = 0;
int (*chained_filter)(const wnd_msg *) = nullptr;
void (*chained_overlay)() = nullptr;
int (*own_filter)(const wnd_msg *) = nullptr;
void (*own_overlay)() = nullptr;

constexpr int CX = 140;       // dialog width, units
constexpr int LINE_H = 13;    // pitch of the text lines in and above the strip, pixels
constexpr int TEXT_PAD = 6;   // left of the text, pixels
constexpr int WRAP_LINES = 8; // lines of the whole text above the strip, at most
#define ELLIPSIS "\u2026"
constexpr int BTN_H = 14;
constexpr int ROW = 16; // button row pitch
constexpr int GROUP_TOP = 10;

std::vector<dlg_item_template> items;
char titles[64][40]; // group titles without their '&'

const char *plain(const char *s, int slot) {
    int n = 0;
    for (; *s && n < 39; s++)
        if (*s != '&')
            titles[slot][n++] = *s;
    titles[slot][n] = 0;
    return titles[slot];
}

// Buttons of one group, two to a row (a long text takes a row of its own), from y; returns the y below them.
int place_buttons(const std::vector<const menu_entry *> &cmds, int x0, int w, int y) {
    int col = 0;
    bool any = false;
    for (const menu_entry *e : cmds) {
        bool wide = strlen(e->text) > 12;
        if (any && (col == 2 || wide)) {
            y += ROW;
            col = 0;
        }
        items.push_back({DLG_PUSHBUTTON, e->command, e->text, x0 + col * (w + 4), y, wide ? 2 * w + 4 : w, BTN_H, 0});
        col = wide ? 2 : col + 1;
        any = true;
    }
    return any ? y + ROW : y;
}

// Whether the pop-up at i holds a pop-up of its own (then it gets no box: its pop-ups do).
bool has_sub_popup(int i) {
    for (int k = i + 1; k < menu_101_count && menu_101[k].level > menu_101[i].level; k++)
        if (menu_101[k].command == 0)
            return true;
    return false;
}

// The pop-up an entry belongs to, -1 for none.
int parent_of(int i) {
    for (int k = i - 1; k >= 0; k--)
        if (menu_101[k].command == 0 && menu_101[k].level == menu_101[i].level - 1)
            return k;
    return -1;
}

// Lays the dialog out; returns its height in units.
int build() {
    items.clear();
    int y = 4, slot = 0;
    std::vector<const menu_entry *> loose;
    for (int i = 0; i < menu_101_count; i++) {
        const menu_entry &e = menu_101[i];
        if (e.command) {
            int p = parent_of(i);
            if (p < 0 || has_sub_popup(p))
                loose.push_back(&e);
            continue;
        }
        if (has_sub_popup(i))
            continue;
        std::vector<const menu_entry *> cmds;
        for (int k = i + 1; k < menu_101_count && menu_101[k].level > e.level; k++)
            if (menu_101[k].level == e.level + 1 && menu_101[k].command)
                cmds.push_back(&menu_101[k]);
        if (cmds.empty())
            continue;
        y = place_buttons(loose, 5, 63, y);
        loose.clear();
        int top = y;
        int bottom = place_buttons(cmds, 10, 58, y + GROUP_TOP);
        items.push_back({DLG_GROUPBOX, DLG_IDSTATIC, plain(e.text, slot++ % 64), 5, top, CX - 10, bottom - top + 2, 0});
        y = bottom + 6;
    }
    y = place_buttons(loose, 5, 63, y);
    items.push_back({DLG_PUSHBUTTON, DLG_IDCANCEL, "Cancel", 5, y + 2, 50, BTN_H, 0});
    return y + 2 + BTN_H + 4;
}

intptr_t MenuProc(dlg_handle dlg, uint32_t msg, uintptr_t wparam, intptr_t) {
    if (msg != DLG_COMMAND)
        return 0;
    int id = static_cast<int>(wparam & 0xffff);
    if ((wparam >> 16) != DLG_BN_CLICKED)
        return 0;
    dlg_end(dlg, id == DLG_IDCANCEL ? 0 : id);
    return 1;
}

// The text as the drawing call shows it as it stands ('&' doubled).
void literal(const char *s, char *out, size_t size) {
    size_t n = 0;
    for (; *s && n + 2 < size; s++) {
        out[n++] = *s;
        if (*s == '&')
            out[n++] = '&';
    }
    out[n] = 0;
}

int text_width(const char *s) {
    char lit[2 * MENUBAR_MSGLEN];
    literal(s, lit, sizeof lit);
    int w = 0, h = 0;
    gfx_text_extent(lit, &w, &h);
    return w;
}

// Breaks text into lines no wider than width (at blanks; a word wider than
// the line is cut inside, at a character's start); at most max lines, the
// last one ending in an ellipsis when text is left. The count of lines.
int wrap(const char *text, int width, char (*lines)[MENUBAR_MSGLEN], int max) {
    int n = 0;
    const char *p = text;
    while (*p && n < max) {
        while (*p == ' ')
            p++;
        int len = static_cast<int>(strlen(p)), take = 0;
        char buf[MENUBAR_MSGLEN];
        // The longest run of whole words that fits, else as many whole
        // characters as fit (at least one).
        for (int k = 1; k <= len; k++) {
            if (k < len && p[k] != ' ')
                continue;
            snprintf(buf, sizeof buf, "%.*s", k, p);
            if (text_width(buf) > width)
                break;
            take = k;
        }
        const bool by_char = take == 0;
        for (int k = 1; by_char && k <= len; k++) {
            if (!utf8_boundary(p, static_cast<size_t>(len), static_cast<size_t>(k)))
                continue;
            snprintf(buf, sizeof buf, "%.*s", k, p);
            if (text_width(buf) > width)
                break;
            take = k;
        }
        while (take == 0 || !utf8_boundary(p, static_cast<size_t>(len), static_cast<size_t>(take)))
            take++;
        bool last = n == max - 1 && take < len;
        if (last) {
            // The ellipsis takes its room from the end of the last line.
            while (take > 0) {
                snprintf(buf, sizeof buf, "%.*s" ELLIPSIS, take, p);
                if (text_width(buf) <= width)
                    break;
                take = static_cast<int>(utf8_cut(p, static_cast<size_t>(len), static_cast<size_t>(take - 1)));
            }
            snprintf(lines[n++], MENUBAR_MSGLEN, "%.*s" ELLIPSIS, take, p);
            break;
        }
        snprintf(lines[n++], MENUBAR_MSGLEN, "%.*s", take, p);
        p += take;
    }
    return n;
}

int filter(const wnd_msg *m) {
    if (chained_filter && chained_filter(m))
        return 1;
    if (!enabled || m->message != WND_PENDOWN)
        return 0;
    gfx_rect r;
    if (!menubar_key_rect(&r))
        return 0;
    int x = wnd_pen_x(m->lparam), y = wnd_pen_y(m->lparam);
    if (y < r.top || y >= r.bottom)
        return 0;
    if (x >= r.right) {
        if (menubar_text_tap && menubar_text_tap())
            return 1; // taken by the program (a running download is cancelled)
        // The text: its whole opens above the strip, and closes again.
        expanded = !expanded && shown_text[0];
        wnd_invalidate(wnd_main());
        return 1;
    }
    if (x < r.left)
        return 0;
    menubar_run();
    return 1;
}

void overlay() {
    if (chained_overlay)
        chained_overlay();
    gfx_rect r;
    if (!enabled || !menubar_key_rect(&r))
        return;
    const char *src = menubar_text_source ? menubar_text_source() : "";
    if (!src)
        src = "";
    if (expanded && strncmp(src, shown_text, MENUBAR_MSGLEN - 1) != 0)
        expanded = 0; // a new text closes the old one's view
    // The whole text lies over the map, which every pass draws anew.
    if (strip_drawn && !draw_wm_paint && !expanded && strncmp(src, shown_text, MENUBAR_MSGLEN - 1) == 0)
        return;
    snprintf(shown_text, sizeof shown_text, "%s", src);
    strip_drawn = 1;
    gfx_color face, dark, light, black;
    color_alloc(&face, 0xd4d4, 0xd0d0, 0xc8c8);
    color_alloc(&dark, 0x8080, 0x8080, 0x8080);
    color_alloc(&light, 0xffff, 0xffff, 0xffff);
    color_alloc(&black, 0, 0, 0);
    gfx_draw_rect(r.left, r.top, r.right, r.bottom, dark);
    gfx_draw_rect(r.left, r.top, r.right - 1, r.bottom - 1, light);
    gfx_draw_rect(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, face);
    gfx_draw_text("&Menu", r.left + 10, r.top + (r.bottom - r.top - 14) / 2, black);
    // The text's area is cleared first: a pass that answers no paint leaves the strip as it was.
    gfx_rect c;
    wnd_get_client_rect(wnd_main(), &c);
    gfx_draw_rect(r.right, r.top, c.right, r.bottom, light);
    if (!shown_text[0])
        return;
    char lines[WRAP_LINES][MENUBAR_MSGLEN];
    char lit[2 * MENUBAR_MSGLEN];
    const int width = c.right - r.right - 2 * TEXT_PAD;
    // A line that does not fit goes on below, the second one ending in "…"
    // when more is left: a tap shows the whole.
    int n = wrap(shown_text, width, lines, 2);
    for (int i = 0; i < n; i++) {
        literal(lines[i], lit, sizeof lit);
        int y = n == 1 ? r.top + (r.bottom - r.top - 14) / 2 : r.top + i * LINE_H;
        gfx_draw_text(lit, r.right + TEXT_PAD, y, black);
    }
    if (!expanded)
        return;
    n = wrap(shown_text, c.right - 2 * TEXT_PAD, lines, WRAP_LINES);
    int top = r.top - n * LINE_H - 4;
    gfx_draw_rect(0, top - 1, c.right, r.top, dark);
    gfx_draw_rect(0, top, c.right, r.top, light);
    for (int i = 0; i < n; i++) {
        literal(lines[i], lit, sizeof lit);
        gfx_draw_text(lit, TEXT_PAD, top + 2 + i * LINE_H, black);
    }
}

} // namespace

const char *(*menubar_text_source)() = nullptr;
int (*menubar_text_tap)() = nullptr;

void menubar_enable(int on) {
    on = on ? 1 : 0;
    if (on == enabled)
        return;
    enabled = on;
    shown_text[0] = 0;
    strip_drawn = 0;
    expanded = 0;
    if (on) {
        chained_filter = wnd_modal_filter;
        chained_overlay = gfx_window_overlay;
        wnd_modal_filter = own_filter = filter;
        gfx_window_overlay = own_overlay = overlay;
    } else {
        if (wnd_modal_filter == own_filter)
            wnd_modal_filter = chained_filter;
        if (gfx_window_overlay == own_overlay)
            gfx_window_overlay = chained_overlay;
        chained_filter = nullptr;
        chained_overlay = nullptr;
        menubar_text_source = nullptr;
        menubar_text_tap = nullptr;
    }
    wnd_invalidate(wnd_main());
}

int menubar_enabled() {
    return enabled;
}

int menubar_key_rect(gfx_rect *out) {
    wnd_handle w = wnd_main();
    if (!enabled || !w)
        return 0;
    gfx_rect c;
    wnd_get_client_rect(w, &c);
    if (c.bottom - c.top < GFX_STATUSBAR_H)
        return 0;
    *out = gfx_rect{c.left, c.bottom - GFX_STATUSBAR_H, c.left + MENUBAR_KEY_W, c.bottom};
    return 1;
}

int menubar_run() {
    int cy = build();
    dlg_template t = {"Menu", CX, cy, items.data(), static_cast<int>(items.size())};
    intptr_t r = dialog_box(&t, wnd_main(), MenuProc, 0);
    if (r <= 0)
        return 0;
    d_printf("%s:%d menu: command %d", "menubar", __LINE__, static_cast<int>(r));
    wnd_post_message(wnd_main(), WND_COMMAND, static_cast<uint32_t>(r), 0);
    return static_cast<int>(r);
}
