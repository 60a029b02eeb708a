// The widget toolkit: window records, the window stack, the drawing of the
// topmost window into the frame and the routing of pen and key events to its
// items. A window is painted into its own image only when something marked
// it for redraw or the repaint clock ran out; on other passes the picture of
// before is copied into the frame unchanged.
#include "gui/gui.h"

#include "core/system.h"
#include "core/utf8.h"
#include "draw/draw.h"
#include "draw/draw_styles.h"

#include <cstdio>
#include <cstring>

// Windows form a linked stack through their next pointers with currentwin at its head: gui_show
// pushes, gui_close unlinks, and both end with draw(). gui_draw and gui_event work on the head
// alone, so a lower window neither paints nor gets input until it is on top again. Events change
// the state of items and set the redraw mark, and a later gui_draw turns that into a fresh
// picture. The item drawing functions take no window argument: they find their image through
// paint_win, which paint sets first. A window record goes through guiwindow_new before it is
// shown, while its image is allocated by the first gui_draw.
gui_window *currentwin = nullptr;
// Nonzero while gui_event is handing an event to an item, so that a callback which feeds in
// another event does not start a second dispatch.
int event_called = 0;
// Time of the last paint of whichever window was on top; there is one value for the whole stack,
// not one per window.
time_t lastupdate = 0;
time_t (*gui_clock)() = [] { return time(nullptr); };
// Nonzero when printable keys also arrive as GUI_EVT_TEXT; gui_entry_event then ignores them as
// key events, or each would be typed twice.
int gui_text_events = 0;
// Called by gui_draw while the stack is empty, so it can push a window to show.
void (*gui_bottom_show)() = nullptr;

namespace {

// The window whose image the item drawing paints into (the topmost one).
gui_window *paint_win = nullptr;

// Both edges count, as in the drawing: an item at x 10 with width 20 is hit from 10 to 30. Where
// two items of one kind share an edge, the earlier one in its array gets the event.
bool inside(const gui_item &it, int px, int py) {
    return px >= it.x && px <= it.x + it.width && py >= it.y && py <= it.y + it.height;
}

bool is_pen(int type) {
    return type == GUI_EVT_PENMOVE || type == GUI_EVT_PENDOWN || type == GUI_EVT_PENUP;
}

// Text as the user typed or the data has it: '&' would otherwise underline
// the next character instead of being drawn.
void text_at(gfx_img *img, int x, int y, const char *text, const gfx_color *c) {
    // Twice the length of an item text, so that one made up entirely of '&' still fits when
    // doubled.
    char buf[2 * GUI_TEXTLEN];
    size_t n = 0;
    // One pass writes at most two bytes, and the bound keeps a third free for the terminator.
    // Longer text is cut here.
    for (const char *s = text; *s && n + 2 < sizeof buf; s++) {
        if (*s == '&')
            buf[n++] = '&';
        buf[n++] = *s;
    }
    buf[n] = 0;
    gfx_img_draw_text(img, x, y, buf, c ? *c : color[0][3]);
}

void line(gfx_img *img, int x1, int y1, int x2, int y2, const gfx_color *c) {
    gfx_img_draw_line(img, x1, y1, x2, y2, draw_style(*c, 1.0f));
}

// A filled rectangle with a 1-pixel outline in colour 3, both edges included.
void box(gfx_img *img, int x1, int y1, int x2, int y2, const gfx_color *fill) {
    draw_polygonstart();
    draw_polygonadd(x1, y1);
    draw_polygonadd(x2, y1);
    draw_polygonadd(x2, y2);
    draw_polygonadd(x1, y2);
    gfx_linestyle st = draw_style(*gui_color(3), 1.0f);
    st.bcolor = *gui_color(3);
    draw_polygonfinish(img, st, *fill, 1);
}

void paint(gui_window *win, time_t now) {
    lastupdate = now;
    paint_win = win;
    gfx_img *img = win->screen;
    if (win->style & GUI_STYLE_PLAIN) {
        gfx_img_clear(img, *gui_color(0));
    } else {
        // The box includes both edges, hence the minus one: a width of 100 fills columns 0 to 99.
        box(img, 0, 0, win->width - 1, win->height - 1, gui_color(0));
        text_at(img, 4, 0, win->title, gui_color(3));
    }
    for (auto &b : win->buttons) {
        if (!b.head.used)
            continue;
        // A draw callback replaces the standard look entirely. It may call gui_button_draw itself,
        // because paint_win is already set.
        if (b.callback_draw)
            b.callback_draw(&b);
        else
            gui_button_draw(&b);
    }
    for (auto &l : win->labels)
        if (l.used)
            gui_label_draw(&l);
    for (auto &e : win->entries)
        if (e.head.used)
            gui_entry_draw(&e);
    for (auto &l : win->lists)
        if (l.head.used)
            gui_list_draw(&l);
    // Cleared after the items are drawn, so a mark set by a draw callback during this pass does
    // not cause another paint.
    win->redraw = 0;
}

void place(gui_window *win) {
    int sw = img_screen->width, sh = img_screen->height;
    switch (win->style & 3) {
    case GUI_STYLE_HCENTER:
        win->x = sw / 2 - win->width / 2;
        break;
    case GUI_STYLE_LEFT:
        win->x = 0;
        break;
    case GUI_STYLE_RIGHT:
        win->x = sw - win->width;
        break;
    default:
        break;
    }
    switch (win->style & 12) {
    case GUI_STYLE_VCENTER:
        win->y = sh / 2 - win->height / 2;
        break;
    case GUI_STYLE_TOP:
        win->y = 0;
        break;
    case GUI_STYLE_BOTTOM:
        win->y = sh - win->height - win->margin_bottom;
        break;
    default:
        break;
    }
}

// The focus is a pointer to an item's head and carries no type, so the kind of item is found by
// comparing addresses. nullptr when the focus is elsewhere or unset.
gui_entry *focus_entry(gui_window *win) {
    for (auto &e : win->entries)
        if (win->focus == &e.head)
            return &e;
    return nullptr;
}

gui_list *focus_list(gui_window *win) {
    for (auto &l : win->lists)
        if (win->focus == &l.head)
            return &l;
    return nullptr;
}

// The rows are an array of pointers ended by a null pointer; without data the count is 0.
int list_count(const gui_list *lst) {
    int n = 0;
    if (lst->data)
        while (lst->data[n])
            n++;
    return n;
}

// Appends bytes to the entry when they fit with the terminator.
void entry_append(gui_entry *ent, const char *bytes, int len) {
    int n = static_cast<int>(strlen(ent->text));
    // All or nothing: a character of several bytes that does not fit whole is dropped, so the text
    // never ends in part of one. A length of 0, from a code point that cannot be encoded, also
    // ends here.
    if (len <= 0 || n + len > GUI_TEXTLEN - 1)
        return;
    memcpy(ent->text + n, bytes, static_cast<size_t>(len));
    ent->text[n + len] = 0;
    ent->cursor += len;
}

// Marks the window on top at this moment, which after a callback may be a different one from the
// window that received the event.
void mark_top() {
    if (currentwin)
        currentwin->redraw = 1;
}

} // namespace

// --- start and reset

void gui_reset() {
    // Only the head pointer is dropped: no close callback runs and no window image is freed.
    currentwin = nullptr;
    event_called = 0;
    lastupdate = 0;
    paint_win = nullptr;
    gui_clock = [] { return time(nullptr); };
    gui_text_events = 0;
    gui_bottom_show = nullptr;
}

// --- window records

const gfx_color *gui_color(int nr) {
    return &draw_color_nr(nr);
}

void gui_set_button(gui_window *win, int i, int id, int x, int y, int w, int h, const char *text,
                    void (*press)(int, int), void (*drawfn)(gui_button *)) {
    gui_button &b = win->buttons[i];
    b.head = gui_item{x, y, w, h, id};
    gui_copy_text(b.text, sizeof b.text, text);
    b.fcolor = gui_color(2);
    b.tcolor = gui_color(3);
    b.callback_press = press;
    b.callback_draw = drawfn;
}

// The image pointer is overwritten without being freed, so a record that still holds an image has
// to pass through guiwindow_close first.
void guiwindow_new(gui_window *win, int width, int height) {
    for (auto &b : win->buttons) {
        b.text[0] = 0;
        b.head.used = 0;
        b.fcolor = gui_color(2);
        b.tcolor = gui_color(3);
        b.callback_press = nullptr;
        b.callback_draw = nullptr;
    }
    for (auto &l : win->labels) {
        l.text[0] = 0;
        l.color = gui_color(2);
        l.used = 0;
    }
    for (auto &l : win->lists) {
        l.head.used = 0;
        // No row has the number -1, so nothing is highlighted until a row is picked.
        l.selected = -1;
        l.callback_selectitem = nullptr;
    }
    for (auto &e : win->entries) {
        e.text[0] = 0;
        e.cursor = 0;
        e.callback_enter = nullptr;
        e.head.used = 0;
    }
    win->title[0] = 0;
    win->screen = nullptr;
    win->redraw = 1;
    win->height = height;
    win->width = width;
    win->focus = nullptr;
    d_printf("guiwindow_new %p width:%d height:%d", static_cast<void *>(win), width, height);
}

// Releases the image and empties the record but does not unlink it from the stack; that is the
// work of gui_close.
void guiwindow_close(gui_window *win) {
    for (auto &b : win->buttons) {
        b.text[0] = 0;
        b.head.used = 0;
        b.callback_press = nullptr;
        b.callback_draw = nullptr;
    }
    for (auto &l : win->labels) {
        l.text[0] = 0;
        l.color = gui_color(2);
        l.used = 0;
    }
    for (auto &e : win->entries) {
        e.text[0] = 0;
        e.callback_enter = nullptr;
        e.head.used = 0;
    }
    win->title[0] = 0;
    if (win->screen)
        gfx_img_free(win->screen);
    // With the pointer cleared, a second close frees nothing and a later gui_draw allocates a new
    // image.
    win->screen = nullptr;
    win->redraw = 1;
    win->width = 0;
    win->height = 0;
}

// --- the stack

int gui_on_stack(const gui_window *win) {
    for (gui_window *w = currentwin; w; w = w->next)
        if (w == win)
            return 1;
    return 0;
}

// A window already on the stack keeps its position and is not raised; only the draw happens.
void gui_show(gui_window *win) {
    // Pushed twice, a window would become its own lower neighbour and the
    // stack would never empty again.
    if (!gui_on_stack(win)) {
        win->next = currentwin;
        currentwin = win;
    }
    draw();
}

void gui_close() {
    if (!currentwin)
        return;
    d_printf("GUI close: %p", static_cast<void *>(currentwin));
    gui_window *win = currentwin;
    gui_window *next = win->next;
    if (win->callback_close)
        win->callback_close();
    // The close callback may have opened or closed windows itself: only the
    // closed window leaves the stack.
    if (currentwin == win) {
        currentwin = next;
    } else {
        // Walks the links rather than the windows, so the head needs no special case. If A above B
        // is closing and its callback shows C, the stack is C, A, B, and C's link is set to B.
        for (gui_window **p = &currentwin; *p; p = &(*p)->next)
            if (*p == win) {
                *p = next;
                break;
            }
    }
    win->next = nullptr;
    draw();
}

void gui_invalidate() {
    mark_top();
}

// --- drawing

void gui_draw() {
    time_t now = gui_clock();
    // Runs before currentwin is read, so a window pushed here is drawn in this same pass.
    if (!currentwin && gui_bottom_show)
        gui_bottom_show();
    gui_window *win = currentwin;
    if (!win || !img_screen)
        return;
    // A failed allocation only skips this pass; the next one tries again.
    if (!win->screen) {
        win->screen = gfx_img_alloc(win->width, win->height);
        if (!win->screen)
            return;
        // A new image holds no picture yet, so it must be painted whatever the mark said.
        win->redraw = 1;
    }
    // The last test covers a clock that was set back: the difference would stay negative and the
    // timed repaint would stop until the old time was reached again.
    if (win->redraw || now - lastupdate > GUI_REPAINT_SECONDS || now < lastupdate)
        paint(win, now);
    // Done on every pass, so the window follows a change of screen size. gui_event relies on the
    // position left here to convert pen coordinates.
    place(win);
    gfx_img_draw_img(img_screen, win->x, win->y, win->width, win->height, win->screen, 0, 0);
}

void gui_button_draw(gui_button *btn) {
    // The image belongs to the window, so item coordinates count from the window's corner and not
    // from the screen's.
    gfx_img *img = paint_win ? paint_win->screen : nullptr;
    const gui_item &h = btn->head;
    box(img, h.x, h.y, h.x + h.width, h.y + h.height, btn->fcolor ? btn->fcolor : gui_color(2));
    text_at(img, h.x + 2, h.y + 2, btn->text, btn->tcolor);
}

void gui_label_draw(gui_label *lbl) {
    gfx_img *img = paint_win ? paint_win->screen : nullptr;
    text_at(img, lbl->x, lbl->y, lbl->text, lbl->color);
}

void gui_entry_draw(gui_entry *ent) {
    gfx_img *img = paint_win ? paint_win->screen : nullptr;
    const gui_item &h = ent->head;
    const gfx_color *c = paint_win && paint_win->focus == &ent->head ? gui_color(3) : gui_color(2);
    // An underline with a short upward tick at each end, brighter or dimmer by colour number
    // depending on the focus.
    line(img, h.x, h.y + h.height, h.x + h.width, h.y + h.height, c);
    line(img, h.x, h.y + h.height, h.x, h.y + h.height - 2, c);
    line(img, h.x + h.width, h.y + h.height, h.x + h.width, h.y + h.height - 2, c);
    char shown[GUI_TEXTLEN];
    size_t len = strlen(ent->text);
    // The unsigned comparison sends a negative cursor to the other branch as well: -1 becomes a
    // huge number and the cursor is put at the end.
    if (static_cast<unsigned>(ent->cursor) < len) {
        if (ent->cursor < 1) {
            ent->cursor = 0;
            snprintf(shown, sizeof shown, "|%s", ent->text);
        } else {
            // The cursor counts bytes, not characters. "abcd" with cursor 2 is shown as "ab|cd".
            snprintf(shown, sizeof shown, "%.*s|%s", ent->cursor, ent->text, ent->text + ent->cursor);
        }
    } else {
        ent->cursor = static_cast<int>(len);
        snprintf(shown, sizeof shown, "%s|", ent->text);
    }
    text_at(img, h.x + 2, h.y, shown, gui_color(3));
}

void gui_list_draw(gui_list *lst) {
    gfx_img *img = paint_win ? paint_win->screen : nullptr;
    const gui_item &h = lst->head;
    const gfx_color *c = paint_win && paint_win->focus == &lst->head ? gui_color(3) : gui_color(2);
    int r = h.x + h.width, b = h.y + h.height;
    line(img, h.x, h.y, r, h.y, c);
    line(img, r, h.y, r, b, c);
    line(img, r, b, h.x, b, c);
    line(img, h.x, b, h.x, h.y, c);
    if (lst->data) {
        int n = list_count(lst);
        int rows = h.height / GUI_ROW_H;
        // gui_list_event moves top without checking it and relies on these two limits. The order
        // matters: 20 entries in 8 rows limit top to 12, but 3 entries in 8 rows give -5, which
        // the second test lifts to 0.
        if (lst->top > n - rows)
            lst->top = n - rows;
        if (lst->top < 0)
            lst->top = 0;
        for (int i = lst->top; i < lst->top + rows && i < n; i++)
            text_at(img, h.x + 5, h.y + 5 + (i - lst->top) * GUI_ROW_H, lst->data[i],
                    i == lst->selected ? gui_color(5) : gui_color(3));
    }
    const gfx_color *w = gui_color(3);
    // Two filled triangles made of line fans, the upper one pointing up and the lower one down.
    // They cover the 10 rightmost pixels, the strip that gui_list_event treats as scroll arrows.
    for (int k = 0; k <= 5; k++) {
        line(img, r - 5, h.y, r - k, h.y + 5, w);
        line(img, r - 5 - k, h.y + 5, r - 5, h.y, w);
        line(img, r - 5, b, r - k, b - 5, w);
        line(img, r - 5 - k, b - 5, r - 5, b, w);
    }
}

// --- events

int gui_entry_has_focus() {
    return currentwin && focus_entry(currentwin) ? 1 : 0;
}

// Returns 1 when the window took the event and 0 when the caller may use it for something else.
int gui_event(gui_evt ev) {
    gui_window *win = currentwin;
    if (!win)
        return 0;
    // The event is a copy, so the shift to window coordinates stays local; the item handlers
    // receive it already shifted.
    ev.x -= win->x;
    ev.y -= win->y;
    bool key = ev.type == GUI_EVT_KEYUP || ev.type == GUI_EVT_TEXT;
    if (key && !win->focus)
        return 0;
    // With a focus set, a pen event outside the window is still taken and goes on to the focused
    // item.
    if (is_pen(ev.type) && !win->focus && (ev.x < 0 || ev.x > win->width || ev.y < 0 || ev.y > win->height)) {
        event_called = 0;
        return 0;
    }
    // An event arriving from inside a callback is reported as taken and dropped.
    if (event_called)
        return 1;
    event_called = 1;
    if (!key) {
        // Buttons act when the pen goes down, entries and lists when it goes up. A button without
        // a press callback lets the event through to the items after it.
        if (ev.type == GUI_EVT_PENDOWN) {
            for (auto &b : win->buttons) {
                if (!b.head.used || !b.callback_press || !inside(b.head, ev.x, ev.y))
                    continue;
                d_printf("GUI BUTTON PRESSED: %d:%s", b.head.used, b.text);
                // The callback gets the position within the button: a pen at 37 on a button at 30
                // is passed as 7.
                b.callback_press(ev.x - b.head.x, ev.y - b.head.y);
                event_called = 0;
                mark_top();
                return 1;
            }
        }
        for (auto &e : win->entries) {
            if (e.head.used && inside(e.head, ev.x, ev.y)) {
                gui_entry_event(&e, ev);
                event_called = 0;
                return 1;
            }
        }
        for (auto &l : win->lists) {
            if (l.head.used && inside(l.head, ev.x, ev.y)) {
                gui_list_event(&l, ev);
                event_called = 0;
                return 1;
            }
        }
    }
    // Reached by keys, and by pen events that hit no item.
    if (gui_entry *e = focus_entry(win))
        gui_entry_event(e, ev);
    else if (gui_list *l = focus_list(win))
        gui_list_event(l, ev);
    event_called = 0;
    return 1;
}

void gui_entry_event(gui_entry *ent, gui_evt ev) {
    gui_window *win = currentwin;
    if (ev.type == GUI_EVT_PENUP && win && inside(ent->head, ev.x, ev.y)) {
        d_printf("gui_entry_event set focus");
        win->focus = &ent->head;
    } else if (ev.type == GUI_EVT_KEYUP) {
        d_printf("gui_entry_event: curpos:%d len:%d text:%s char:%x", ent->cursor, static_cast<int>(strlen(ent->text)),
                 ent->text, ev.key);
        int k = ev.key;
        // Backspace empties the whole entry rather than removing one character.
        if (k == GUI_KEY_BACKSPACE) {
            ent->text[0] = 0;
            ent->cursor = 0;
        } else if (k == GUI_KEY_ESCAPE) {
            // The window leaves the stack here, so the mark at the end goes to the one that was
            // below it.
            gui_close();
        } else if (k == GUI_KEY_RETURN) {
            if (ent->callback_enter)
                ent->callback_enter();
        } else if (k == GUI_KEY_LEFT || k == GUI_KEY_RIGHT || (k & 0xff00) == 0xff00) {
            // cursor keys and other function keys type nothing
        } else if (!(gui_text_events && (k & 0xff) >= 32)) {
            // With text events the printable keys come again as text.
            char c = static_cast<char>(k & 0xff);
            entry_append(ent, &c, 1);
        }
    } else if (ev.type == GUI_EVT_TEXT) {
        char buf[4];
        // Control codes and delete give length 0, which entry_append ignores. The buffer needs no
        // terminator because the length is passed along.
        int n = ev.key >= 32 && ev.key != 127 ? utf8_encode(static_cast<uint32_t>(ev.key), buf) : 0;
        entry_append(ent, buf, n);
    }
    mark_top();
}

void gui_list_event(gui_list *lst, gui_evt ev) {
    int rx = ev.x - lst->head.x, ry = ev.y - lst->head.y;
    int w = lst->head.width, h = lst->head.height;
    // Checked again because a focused list also receives pen events that lie outside it.
    if (ev.type == GUI_EVT_PENUP && rx >= 0 && rx <= w && ry >= 0 && ry <= h) {
        if (currentwin)
            currentwin->focus = &lst->head;
        if (ry < 6 && rx >= w - 10) {
            lst->top--;
        } else if (ry < h - 5 || rx < w - 10) {
            // The inverse of the row position in gui_list_draw: with top 4, a pen 5 + 2 *
            // GUI_ROW_H below the upper edge picks row 6.
            int row = (ry - 5) / GUI_ROW_H + lst->top;
            // Stored before the callback runs, so the callback can already read the new selection
            // from the list.
            lst->selected = row;
            if (lst->callback_selectitem)
                lst->callback_selectitem(row);
            d_printf("selected nr: %d", row);
        } else {
            lst->top++;
        }
    }
    mark_top();
    draw();
}

// --- entries

void gui_copy_text(char *dst, int size, const char *src) {
    if (size <= 0)
        return;
    if (!src)
        src = "";
    // A cut must not leave half a character behind.
    size_t n = utf8_cut(src, strnlen(src, static_cast<size_t>(size)), static_cast<size_t>(size) - 1);
    memmove(dst, src, n);
    dst[n] = 0;
}

void gui_entry_set(gui_entry *ent, const char *text) {
    gui_copy_text(ent->text, sizeof ent->text, text);
    // Typing continues at the end of the new text.
    ent->cursor = static_cast<int>(strlen(ent->text));
}
