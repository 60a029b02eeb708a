// The three steps of start-up and exit that concern the settings: the
// working directories and drawing tables, the settings of config.txt handed
// to the modules (then the favourites), and the settings collected and
// written back at every orderly exit.
#pragma once

// Built-in directories, trace start, missing directories created, drawing tables, app_status 0.
void config_init();
// Applies the configuration file when it can be opened, then loads the favourites.
void config_load();
// Writes the configuration file anew; silently nothing when it cannot be created.
void config_save();

// The configuration's UI scale ("ui_scale"): 0 by the screen, else the
// factor (see wnd_set_ui_scale). Written back as it was read.
extern int app_ui_scale;
