// What the graphics surface's own files share and no caller sees: the map
// font and the pixels of an image.
#pragma once

#include "platform/gfx.h"

#include <cairo.h>

// The built-in font, loaded on first use; *ascent (when given) its ascent in pixels.
cairo_scaled_font_t *gfx_font(double *ascent);
// The pixels 0x00RRGGBB of an image and its stride in pixels.
uint32_t *gfx_img_pixels(gfx_img *img, int *stride);
// Drops the glyph cache (gfx_reset).
void gfx_glyphs_reset();
// Glyph masks rendered since the last reset.
int gfx_glyphs_made();
// The advance of one short line of text (no line feed) from the layouts
// the glyph cache keeps; false for a text it does not keep.
bool gfx_text_advance_cached(const char *text, double *advance);
