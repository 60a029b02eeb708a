// Download of tile files from the map server. Until a server is configured
// this only reports that none is set.
#pragma once

// Fetches the tile file name into path (prefix: progress text, may be nullptr); returns 0.
int map_webload(const char *fname, const char *path, const char *prefix);
