// Colours of the graphics surface: plain values, no raster behind them, so
// that a program that draws nothing (the command line) fills its colour
// tables without the drawing library.
#include "platform/gfx.h"

int color_alloc(gfx_color *c, uint16_t red, uint16_t green, uint16_t blue) {
    c->red = red;
    c->green = green;
    c->blue = blue;
    c->pixel = static_cast<uint32_t>(blue >> 8) << 16 | static_cast<uint32_t>(green >> 8) << 8 |
               static_cast<uint32_t>(red >> 8);
    c->allocated = 1;
    return 1;
}
