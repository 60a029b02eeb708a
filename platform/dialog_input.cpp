// Pen and key input of the topmost dialog, as a dialog manager takes it:
// buttons pressed on the pen's release inside them, list rows selected and
// double clicked, edit fields typed into, Return, Escape, Tab, Space, the
// '&' letters and the cursor keys.
#include "platform/dialog_internal.h"

#include "platform/window_backend.h"

#include <algorithm>
#include <string>

namespace dlg_impl {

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
    // Without a focus the start is chosen so that the first step lands on control 0 going forward
    // and on control n - 1 going backward.
    int i = d->focus < 0 ? (step > 0 ? -1 : 0) : d->focus;
    for (int k = 0; k < n; k++) {
        // Adding n keeps the remainder from going negative: with 5 controls, stepping back from 0
        // gives 4. After n steps the search is back where it began, so the focus stays put when no
        // other control takes it.
        i = (i + step + n) % n;
        if (takes_focus(d->ctl[static_cast<size_t>(i)])) {
            set_focus(d, i);
            return;
        }
    }
}

namespace {

// Shared end of the pen release, Space, Return and '&' letters; it only reports, and leaves check
// marks to the handler.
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
    // Callers may pass rows outside the list and rely on this: Page Up from row 3 with 10 visible
    // rows asks for -7 and gets row 0.
    row = std::clamp(row, 0, n - 1);
    list_show_row(d, c, row);
    invalidate(d);
    // A row that is already selected is scrolled into view but reports no selection change.
    if (row == c.sel)
        return;
    c.sel = row;
    if (c.t.style & DLG_S_NOTIFY)
        notify(handle_of(d), c.t.id, DLG_LBN_SELCHANGE);
}

// Call this after both the text and the caret are updated, so that a handler which reads or
// replaces the text finds the two in agreement.
void edit_changed(dialog *d, int idx) {
    invalidate(d);
    notify(handle_of(d), d->ctl[static_cast<size_t>(idx)].t.id, DLG_EN_CHANGE);
}

// Keys act on release only, so a held BackSpace does not repeat: Ctrl with
// it takes back a whole path component (up to and without the '/' before
// it) or a word.
void edit_key(dialog *d, int idx, uint32_t vk, int mods) {
    control &c = d->ctl[static_cast<size_t>(idx)];
    int n = static_cast<int>(c.text.size());
    // True for the second half of a surrogate pair; an index outside the text gives false, so
    // callers can ask about caret - 1 and caret + 1 without checking.
    auto surrogate_low = [&](int i) {
        return i >= 0 && i < n && c.text[static_cast<size_t>(i)] >= 0xdc00 && c.text[static_cast<size_t>(i)] < 0xe000;
    };
    switch (vk) {
    case WND_VK_BACK:
        if (c.caret > 0 && (mods & WND_MOD_CTRL)) {
            int k = c.caret;
            // Separators directly before the caret go first, then the component itself.
            // "/home/maps/old" with the caret at the end becomes "/home/maps/", and pressing again
            // gives "/home/".
            while (k > 0 && (c.text[static_cast<size_t>(k - 1)] == '/' || c.text[static_cast<size_t>(k - 1)] == ' '))
                k--;
            while (k > 0 && c.text[static_cast<size_t>(k - 1)] != '/' && c.text[static_cast<size_t>(k - 1)] != ' ')
                k--;
            c.text.erase(static_cast<size_t>(k), static_cast<size_t>(c.caret - k));
            c.caret = k;
            edit_changed(d, idx);
        } else if (c.caret > 0) {
            // A low half before the caret means the character takes two units; both are removed so
            // that no half pair stays behind.
            int k = surrogate_low(c.caret - 1) && c.caret >= 2 ? 2 : 1;
            c.text.erase(static_cast<size_t>(c.caret - k), static_cast<size_t>(k));
            c.caret -= k;
            edit_changed(d, idx);
        }
        break;
    case VK_DELETE:
        if (c.caret < n) {
            // Looking forward, the test is on the unit after the caret's: if that is a low half,
            // the pair starts at the caret.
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
    // Characters beyond 16 bits become a surrogate pair: 0x1f600 less 0x10000 is 0xf600, which
    // splits into 0xd83d and 0xde00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        ins.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
        ins.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
        ins.push_back(static_cast<char16_t>(cp));
    }
    // One unit is reserved for the terminator. A character that does not fit is refused whole:
    // with 1022 units present a single unit still goes in, a pair does not.
    if (static_cast<int>(c.text.size() + ins.size()) > DLG_TEXTLEN - 1)
        return;
    c.text.insert(static_cast<size_t>(c.caret), ins);
    c.caret += static_cast<int>(ins.size());
    edit_changed(d, idx);
}

// The caret position nearest to x (dialog pixels) in the edit. The advance
// grows with every unit, so the place is found by halving.
int edit_caret_at(const control &c, int x) {
    // The 3 is the two border pixels plus the one-pixel margin at which draw_edit starts the text;
    // adding the scroll gives a distance from the start of the whole text.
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
    // With advances 20 and 28, a pen at 23 picks the earlier position and one at 24, the exact
    // middle, the later. Past the end of the text b - rel is negative, so the last position is
    // chosen.
    return rel - a < b - rel ? lo - 1 : lo;
}

void list_key(dialog *d, int idx, uint32_t vk) {
    control &c = d->ctl[static_cast<size_t>(idx)];
    int vis = list_visible(d, c);
    // With nothing selected, the row just above the first visible one stands in, so that Down
    // selects the first visible row.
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
            // The focus moves before the click is reported, so a handler that sets the focus
            // itself has the last word.
            set_focus(d, static_cast<int>(i));
            click(d, static_cast<int>(i));
            return true;
        }
        // The search starts after the carrier. If no later control takes the focus, the outer loop
        // goes on to other carriers of the same letter.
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
        // Sent whether or not the template has a control with this identifier, so handlers must be
        // ready for it.
        notify(handle_of(d), DLG_IDCANCEL, DLG_BN_CLICKED);
        return;
    }
    if (vk == WND_VK_RETURN) {
        // A focused push button takes Return for itself; with the focus on any other kind of
        // control, the default button is reported.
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
    // In an edit field a plain letter is text, so marks need Alt there; elsewhere the letter alone
    // is enough. A letter without a matching mark falls through to the focused control.
    if (letter && ((mods & WND_MOD_ALT) || !fc || fc->t.kind != DLG_EDIT)) {
        if (mnemonic(d, static_cast<uint16_t>(vk)))
            return;
    }
    if (!fc)
        return;
    if (fc->t.kind == DLG_EDIT)
        edit_key(d, f, vk, mods);
    else if (fc->t.kind == DLG_LISTBOX)
        list_key(d, f, vk);
    else if (vk == ' ' && is_button(*fc))
        click(d, f);
}

int hit(const dialog *d, int x, int y) {
    // Backwards, so that of two overlapping controls the one drawn later, and thus on top, gets
    // the pen. Controls that take no focus let it through.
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
            // Remembers where in the thumb the pen took hold, so that thumb_move can keep that
            // point under the pen and the thumb does not jump.
            d->drag_dy = y - s.thumb.top;
        } else if (y < s.thumb.top)
            c.top -= vis;
        else
            c.top += vis;
        // The steps above may move c.top past either end; this brings it back into range.
        list_clamp_top(d, c);
        invalidate(d);
        return;
    }
    // The 1 is the list's top border. With rows 16 pixels high, c.top 3 and a pen 35 pixels below
    // the control's top, (35 - 1) / 16 is 2 and the row is 5.
    int row = c.top + (y - c.r.top - 1) / row_height(d);
    // The border line needs its own test: there the division above works on -1 and rounds to 0,
    // which would pass for the first visible row.
    if (y < c.r.top + 1 || row >= static_cast<int>(c.rows.size()))
        return;
    uint64_t now = wnd_clock_ms();
    // Must be worked out before the record of the previous press is overwritten below.
    bool dbl = d->click_ctl == idx && d->click_row == row && now - d->click_ms <= static_cast<uint64_t>(DLG_DBLCLK_MS);
    d->click_ctl = idx;
    d->click_row = row;
    d->click_ms = now;
    // Copied before list_select, which may notify the handler of a changed selection; nothing
    // after that call reads the control again.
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
    // Guards the division below, when the thumb fills its track or there is nothing to scroll.
    if (th - tlen <= 0 || range <= 0)
        return;
    int pos = y - d->drag_dy - s.track.top;
    // Maps the thumb's free travel onto the range of top rows, with half the divisor added to
    // round. For 80 pixels of travel and a range of 40, position 33 gives (33 * 40 + 40) / 80 =
    // 17.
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
    // Moves and releases matter only after a press that captured a button or a scroll thumb.
    if (d->capture < 0)
        return;
    // Only the height counts while dragging, so the pen may slide sideways off the bar. The
    // release still applies its own position before the capture ends.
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
        // The press is fully undone before the click is reported, so a handler that opens another
        // dialog does not leave this button drawn as pressed underneath; idx keeps the control for
        // the report.
        d->capture = -1;
        d->capture_inside = 0;
        invalidate(d);
        if (in)
            click(d, idx);
    }
}

} // namespace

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
        // Control characters such as BackSpace, Tab and Return are not inserted as text; key_up
        // acts on those keys. The message counts as handled even when no edit field has the focus.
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

} // namespace dlg_impl
