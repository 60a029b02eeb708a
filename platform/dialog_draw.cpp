// Drawing of the open dialogs into their images, copied over every frame at
// the end of the drawing pass.
//
// Look: a grey face with a one-pixel black frame and a dark blue caption
// bar; push buttons raised with a bevel (the default one with an extra black
// frame), sunken while pressed; edit fields and list boxes white and sunken,
// the selected row dark blue with white text; check boxes and radio buttons
// drawn at the left of their box with the text beside them.
#include "platform/dialog_internal.h"

#include "platform/gfx.h"

#include <algorithm>
#include <string>

namespace dlg_impl {

namespace {

gfx_color rgb(uint32_t v) {
    gfx_color c;
    // Multiplying by 257 repeats the byte in both halves of the 16-bit channel: 0x80 becomes
    // 0x8080 and 0xff becomes 0xffff, so white reaches full scale.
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

// Lets the drawing functions work in dialog client pixels, the same coordinates the controls'
// rectangles and the pen input use; the offset into the image is added in fill and text_in.
struct painter {
    gfx_img *img;
    int ox, oy; // dialog client origin within the image
};

void fill(const painter &p, const gfx_rect &r, uint32_t c) {
    gfx_img_fill_rect(p.img, p.ox + r.left, p.oy + r.top, p.ox + r.right, p.oy + r.bottom, rgb(c));
}

// One-pixel border with tl on the top and left edges and br on the bottom and right. The br edges
// are painted last, so they own the top-right and bottom-left corners; swapping the two colours
// turns a raised look into a sunken one.
void frame(const painter &p, const gfx_rect &r, uint32_t tl, uint32_t br) {
    fill(p, gfx_rect{r.left, r.top, r.right, r.top + 1}, tl);
    fill(p, gfx_rect{r.left, r.top, r.left + 1, r.bottom}, tl);
    fill(p, gfx_rect{r.left, r.bottom - 1, r.right, r.bottom}, br);
    fill(p, gfx_rect{r.right - 1, r.top, r.right, r.bottom}, br);
}

// A rectangle narrower or lower than 2 * n comes out inverted; text_in returns at once on such a
// box.
gfx_rect shrink(const gfx_rect &r, int n) {
    return gfx_rect{r.left + n, r.top + n, r.right - n, r.bottom - n};
}

// Text with the prefix rule, clipped to the box: drawn into a scratch image
// of the box filled with the background, then copied.
void text_in(const painter &p, const gfx_rect &box, int x, int y, const std::string &text, uint32_t fg, uint32_t bg) {
    int w = box.right - box.left, h = box.bottom - box.top;
    if (w <= 0 || h <= 0 || text.empty())
        return;
    // The scratch image does the clipping: text that starts left of the box or runs past its right
    // edge, as in a scrolled edit field, falls outside the image. When it cannot be allocated the
    // text is left out and the box stays as painted.
    gfx_img *s = gfx_img_alloc(w, h);
    if (!s)
        return;
    gfx_img_clear(s, rgb(bg));
    gfx_img_draw_text(s, x - box.left, y - box.top, text.c_str(), rgb(fg));
    // The copy covers the whole box, background included, so whatever must show on top of the text
    // (caret, focus frame) has to be painted after this call.
    gfx_img_draw_img(p.img, p.ox + box.left, p.oy + box.top, w, h, s, 0, 0);
    gfx_img_free(s);
}

// A text drawn as it stands: every '&' doubled so that none underlines.
std::string literal(const u16 &s) {
    std::string u = to_utf8(s), out;
    // Walking bytes is enough here, since in UTF-8 the byte of '&' does not occur inside a longer
    // sequence.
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
        // Skips the mark and keeps the character after it: "&Open" is measured as "Open" and "&&"
        // as a single '&'. A lone '&' at the very end has nothing to mark and is counted.
        if (s[i] == '&' && i + 1 < s.size())
            i++;
        plain.push_back(s[i]);
    }
    return gfx_text_width(to_utf8(plain).c_str());
}

} // namespace

// Width in pixels of the first n units. '&' is measured like any other character, which fits the
// literal text of edit fields; draw_edit and edit_caret_at both measure through here, so the drawn
// caret and the pen's position agree.
int units_width(const u16 &s, int n) {

    return gfx_text_width(to_utf8(s.substr(0, static_cast<size_t>(n))).c_str());
}

namespace {

void draw_button(const dialog *d, const painter &p, const control &c, int focused, int pressed) {
    gfx_rect r = c.r;
    fill(p, r, C_FACE);
    if (c.t.kind == DLG_DEFPUSHBUTTON) {
        frame(p, r, C_BLACK, C_BLACK);
        // The bevel and everything after it move inside the extra black frame of the default
        // button.
        r = shrink(r, 1);
    }
    if (pressed) {
        frame(p, r, C_SHADOW, C_SHADOW);
    } else {
        frame(p, r, C_LIGHT, C_BLACK);
        frame(p, shrink(r, 1), C_FACE, C_SHADOW);
    }
    int tw = prefix_width(c.text);
    // pressed is 0 or 1 and doubles as the offset that moves the label one pixel right and down.
    // With 75 pixels of width and a 30-pixel label the text starts 22 pixels in, or 23 while
    // pressed.
    int x = r.left + (r.right - r.left - tw) / 2 + pressed;
    int y = r.top + (r.bottom - r.top - d->font_h) / 2 + pressed;
    // The label's box stops short of the two bevel lines, because text_in would otherwise paint
    // its background over them.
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
                // The short stroke goes down from (3, 5) to (5, 7) and the long one up from (6, 6)
                // to (9, 3), relative to the box; k repeats both one pixel lower. These offsets
                // are fixed and do not follow bs.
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
                // Distances are taken from pixel centres, hence the 0.5. For a box of 12 pixels rr
                // is 6: the shaded ring lies between radius 4.5 and 6, and the dot of a set button
                // has radius 2.4.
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
    // The border's top edge runs through the middle of the caption's line, so the caption sits on
    // the line instead of below it.
    int ty = c.r.top + d->font_h / 2;
    gfx_rect r{c.r.left, ty, c.r.right, c.r.bottom};
    frame(p, r, C_SHADOW, C_LIGHT);
    // A second frame with the colours swapped, one pixel further in, makes the border look like an
    // etched groove.
    frame(p, shrink(r, 1), C_LIGHT, C_SHADOW);
    if (!c.text.empty()) {
        int tw = prefix_width(c.text);
        // The strip that interrupts the border leaves two pixels on both sides of the text: for a
        // 40-pixel caption it spans 6 to 50 and the text 8 to 48, measured from the control's left
        // edge.
        gfx_rect tr{c.r.left + 6, c.r.top, std::min(c.r.left + 10 + tw, c.r.right), c.r.top + d->font_h};
        fill(p, tr, C_FACE);
        text_in(p, tr, tr.left + 2, c.r.top, to_utf8(c.text), C_BLACK, C_FACE);
    }
}

// Besides drawing, this settles c.scroll for the current caret. edit_caret_at reads that value to
// turn a pen position into a caret position, so it works with the scroll of the last rendering.
void draw_edit(const dialog *d, const painter &p, control &c, int focused) {
    fill(p, c.r, C_WINDOW);
    frame(p, c.r, C_SHADOW, C_LIGHT);
    frame(p, shrink(c.r, 1), C_DARK, C_FACE);
    gfx_rect in = shrink(c.r, 2);
    // One pixel is kept as left margin and one for the caret. With an inner width of 100, iw is
    // 98; a caret advance of 130 then gives a scroll of 32 and puts the caret on the last inner
    // column.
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
        // The rows are 7, 5, 3 and 1 pixels wide. Pointing down they run from cy - 1 downwards,
        // pointing up from cy + 2 upwards, so both arrows fill the same four lines.
        int y = down ? cy - 1 + i : cy + 2 - i;
        fill(p, gfx_rect{cx - 3 + i, y, cx + 4 - i, y + 1}, C_BLACK);
    }
}

void draw_list(const dialog *d, const painter &p, control &c, int focused) {
    fill(p, c.r, C_WINDOW);
    frame(p, c.r, C_SHADOW, C_LIGHT);
    // Comes first because the rows drawn below are numbered from c.top.
    list_clamp_top(d, c);
    int scroll = list_scrolls(d, c);
    gfx_rect in{c.r.left + 1, c.r.top + 1, c.r.right - 1 - (scroll ? SCROLL_W : 0), c.r.bottom - 1};
    int rh = row_height(d);
    int vis = list_visible(d, c);
    for (int i = 0; i < vis; i++) {
        int row = c.top + i;
        if (row >= static_cast<int>(c.rows.size()))
            break;
        // The bottom is cut at the inner edge, so a row that fits only partly does not run over
        // the list's frame.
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
    // Returning here leaves dirty set and the image null, so overlay tries again on the next
    // frame.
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
    // Controls are placed relative to the client origin while the image begins at the outer frame;
    // the difference of the two is the offset. The frame and caption above use the image's own
    // corner.
    painter p{d->img, d->ox - d->frame.left, d->oy - d->frame.top};
    // Painted in template order, so a later control covers an earlier one; hit searches backwards
    // to match.
    for (size_t i = 0; i < d->ctl.size(); i++) {
        control &c = d->ctl[i];
        int focused = static_cast<int>(i) == d->focus;
        // A captured button is drawn raised again while the pen is outside it, which shows that
        // releasing there will not click. A dragged scroll thumb also holds the capture but is not
        // a press.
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

} // namespace

void overlay() {
    // Whatever overlay was installed before is drawn first, so the dialogs end up above it.
    if (outer_overlay)
        outer_overlay();
    gfx_rect cr;
    wnd_get_client_rect(wnd_main(), &cr);
    // Goes from the lowest dialog to the topmost, so the one that takes the input covers the
    // others.
    for (int i = 0; i < depth; i++) {
        dialog *d = &stack[i];
        // The window changed size: the dialog is placed anew.
        if (cr.right - cr.left != d->client_w || cr.bottom - cr.top != d->client_h) {
            layout(d);
            d->dirty = 1;
        }
        // The image is kept between frames: code that changes something visible has to mark the
        // dialog dirty, or the old picture goes on being copied.
        if (d->dirty || !d->img)
            render(d);
        if (d->img)
            gfx_draw_img(d->frame.left, d->frame.top, d->img->width, d->img->height, d->img, 0, 0);
    }
}

} // namespace dlg_impl
