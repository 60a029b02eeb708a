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
// A map server for this run only ("HOST[:PORT]"; nullptr or empty: none).
// config_load applies it after the file; config_save writes the file's
// server back while the run's one is still in use. 0 when taken, -1 when the
// text is not a usable server (the override unchanged then).
int config_set_map_server_override(const char *server);
