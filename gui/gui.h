// The on-screen widget toolkit: small windows of buttons, labels, one-line
// text entries and scrollable lists, each painted into an image of its own
// and laid over the frame at every drawing pass. The windows form a stack;
// only the topmost one is drawn and receives pen and key events. All window
// records are statically allocated by the screens; this module owns the
// stack (currentwin), the nesting guard of gui_event and the repaint clock.
#pragma once

#include "platform/gfx.h"
#include "platform/gui_evt.h"

#include <ctime>

constexpr int GUI_TEXTLEN = 256;   // every text field, terminator included
constexpr int GUI_BUTTON_MAX = 20; // items of each kind per window
constexpr int GUI_ENTRY_MAX = 8;
constexpr int GUI_LABEL_MAX = 16;
constexpr int GUI_LIST_MAX = 4;
constexpr int GUI_ROW_H = 16;          // list row height, pixels
constexpr int GUI_REPAINT_SECONDS = 1; // a window is repainted once the clock is more than this past its last paint

// Style bits of a window.
constexpr int GUI_STYLE_HCENTER = 3;  // bits 0-1: centred horizontally
constexpr int GUI_STYLE_LEFT = 2;     //            at the left edge
constexpr int GUI_STYLE_RIGHT = 1;    //            at the right edge
constexpr int GUI_STYLE_VCENTER = 12; // bits 2-3: centred vertically
constexpr int GUI_STYLE_TOP = 4;      //            at the top
constexpr int GUI_STYLE_BOTTOM = 8;   //            at the bottom
constexpr int GUI_STYLE_PLAIN = 16;   // no frame and no title, background black

// The head of buttons, entries and lists; a rectangle relative to the
// window's corner whose edges belong to it (x <= px <= x + width).
struct gui_item {
    int x, y;
    int width, height;
    int used; // non-zero while in use; a button's identifier
};

struct gui_button {
    gui_item head;
    char text[GUI_TEXTLEN];
    const gfx_color *fcolor;                // fill, a palette entry
    const gfx_color *tcolor;                // text
    void (*callback_press)(int x, int y);   // pen position relative to the button's corner; nullptr: none
    void (*callback_draw)(gui_button *btn); // replaces the standard drawing; nullptr: standard
};

struct gui_label {
    int x, y;
    int used;
    char text[GUI_TEXTLEN];
    const gfx_color *color;
};

struct gui_entry {
    gui_item head;
    char text[GUI_TEXTLEN];   // UTF-8, at most GUI_TEXTLEN - 1 bytes
    int cursor;               // byte index into text
    void (*callback_enter)(); // Return; nullptr: none
};

struct gui_list {
    gui_item head;
    char **data;                         // rows, ended by nullptr; owned by the screen; nullptr: no rows
    int top;                             // first row shown
    int selected;                        // -1: none
    void (*callback_selectitem)(int nr); // a tapped row (may lie past the last one); nullptr: none
};

struct gui_window {
    void (*callback_close)(); // run by gui_close; nullptr: none
    gui_window *next;         // the window below on the stack
    gfx_img *screen;          // the window's picture, made on first draw; nullptr: none yet
    int redraw;               // 1: paint anew at the next pass
    char title[GUI_TEXTLEN];
    int x, y; // placement on the frame, set at each draw
    int width, height;
    int style;         // GUI_STYLE_* bits
    int margin_bottom; // pixels kept free below a window placed at the bottom
    gui_button buttons[GUI_BUTTON_MAX];
    gui_entry entries[GUI_ENTRY_MAX];
    gui_label labels[GUI_LABEL_MAX];
    gui_list lists[GUI_LIST_MAX];
    gui_item *focus; // head of an entry or list of this window; nullptr: none
};

extern gui_window *currentwin; // topmost window; nullptr: stack empty
extern int event_called;       // 1 while a GUI callback runs (nested events are taken and ignored)
extern time_t lastupdate;      // clock (seconds) of the last window paint
// The clock of the repaint rule, whole seconds; time(nullptr) unless a test sets another.
extern time_t (*gui_clock)();
// 1 when typed characters arrive as text events (GUI_EVT_TEXT): an entry then
// ignores the key codes of printable keys, which would type them twice.
extern int gui_text_events;
// Shows the window that is drawn when the stack is empty (the button bar);
// nullptr: nothing is shown then.
extern void (*gui_bottom_show)();

// --- start and reset
// Empties the stack (running no close callbacks), clears the guard and the
// clock; the window records themselves belong to the screens (tests).
void gui_reset();

// --- window records
// Prepares a record: items emptied, no image, redraw set, the size given, no focus.
void guiwindow_new(gui_window *win, int width, int height);
// Clears a record and releases its image; lists and focus stay.
void guiwindow_close(gui_window *win);
// A palette entry by its number 4 * hue + intensity.
const gfx_color *gui_color(int nr);
// Sets button i of the window: its box (window pixels), id, text (cut to fit),
// the standard colours (palette 2 fill, 3 text) and its callbacks (nullptr: none,
// the standard drawing).
void gui_set_button(gui_window *win, int i, int id, int x, int y, int w, int h, const char *text,
                    void (*press)(int, int), void (*drawfn)(gui_button *));

// --- the stack
// Pushes the window and draws. A window already on the stack is not pushed again.
void gui_show(gui_window *win);
// Pops the topmost window (running its close callback) and draws.
void gui_close();
// 1 when the window is on the stack.
int gui_on_stack(const gui_window *win);
// Marks the topmost window for repainting (nothing with an empty stack).
void gui_invalidate();

// --- drawing and events
// Draws the topmost window into img_screen (the bottom window when the stack is empty).
void gui_draw();
// Non-zero when the topmost window took the event, 0 when it belongs to the map.
int gui_event(gui_evt ev);
// 1 when an entry of the topmost window has the focus (the keys then type).
int gui_entry_has_focus();

void gui_button_draw(gui_button *btn);
void gui_label_draw(gui_label *lbl);
void gui_entry_draw(gui_entry *ent);
void gui_list_draw(gui_list *lst);
// Events with positions relative to the window.
void gui_entry_event(gui_entry *ent, gui_evt ev);
void gui_list_event(gui_list *lst, gui_evt ev);

// --- entries
// Sets the text (cut at a character boundary to fit) and puts the cursor at its end.
void gui_entry_set(gui_entry *ent, const char *text);
// Copies text into a field of size bytes, cut at a character boundary when it does not fit.
void gui_copy_text(char *dst, int size, const char *src);
