// The colour palette and the way, area and text styles of the map drawing.
#pragma once

// Fills the colour and line-style tables and the initial draw_type entries.
void config_draw_init();
