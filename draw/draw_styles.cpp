// Colour and style tables. The tables themselves come with the drawing code;
// for now this sets the initial scale-band entries that the view starts with.
#include "draw/draw_styles.h"

#include "draw/draw_view.h"

void config_draw_init() {
    for (int i = 0; i < DRAW_TYPE_CNT; i++)
        draw_type[i] = i <= 12 ? 1 : 0;
}
