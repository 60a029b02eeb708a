// Favourites list and file.
#include "search/favorites.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Keeps named map positions in one growable array and moves them to and from a text file. Loading
// parses each accepted line and appends it through fav_add, which can also overwrite an entry in
// place; saving writes the array in index order. Array, count and capacity are shared globals, and
// a pointer into the array goes stale once an add grows it.
fav_entry *favorites = nullptr;
int favorites_cnt = 0;
int favorites_alloc = 0;
char favfilename[FAV_FILENAMELEN];

void fav_reset() {
    ml_free(favorites);
    favorites = nullptr;
    favorites_cnt = 0;
    favorites_alloc = 0;
    favfilename[0] = 0;
}

char *fav_getfilename() {
    // configpath ends with '/', so the file name follows it directly.
    snprintf(favfilename, sizeof favfilename, "%sfavorites.txt", configpath);
    return favfilename;
}

void fav_add(int index, fav_entry entry) {
    entry.name[FAV_NAMELEN - 1] = 0;
    if (index >= 0 && index < favorites_cnt) {
        favorites[index] = entry;
        return;
    }
    // Grows one entry early: with a capacity of 32, the add that finds 31 entries already moves to
    // 64, so one slot stays spare.
    if (favorites_cnt + 1 >= favorites_alloc) {
        int n = favorites_alloc + FAV_ALLOCSTEP;
        auto *grown = static_cast<fav_entry *>(ml_malloc(sizeof(fav_entry) * n));
        if (!grown) {
            d_printf("fav_add: out of memory");
            return;
        }
        if (favorites_cnt > 0)
            memcpy(grown, favorites, sizeof(fav_entry) * favorites_cnt);
        // The old array is freed only after the copy, so a failed allocation above leaves the list
        // intact.
        ml_free(favorites);
        favorites = grown;
        favorites_alloc = n;
    }
    favorites[favorites_cnt++] = entry;
}

void fav_del(int index) {
    if (index < 0 || index >= favorites_cnt)
        return;
    // Closes the gap and keeps the order: deleting index 1 of 4 moves two entries, deleting the
    // last moves none.
    memmove(&favorites[index], &favorites[index + 1], sizeof(fav_entry) * (favorites_cnt - index - 1));
    favorites_cnt--;
}

void fav_new() {
    favorites_cnt = 0;
}

// Existing entries stay, so loading the same file twice doubles them unless fav_new runs in
// between.
void fav_load(const char *path) {
    FILE *f = config_fopen_read(path);
    if (!f)
        return;
    char line[FAV_LINELEN];
    for (int nr = 1;; nr++) {
        memset(line, 0, sizeof line);
        int rc = config_getline(f, line, sizeof line, path, nr);
        if (rc == 0)
            break;
        if (rc < 0)
            continue; // never split into entries: the whole line is left out
        // The first colon ends the numbers, so a name may itself contain colons.
        char *colon = strchr(line, ':');
        if (!colon || !strchr(line, '#'))
            continue;
        fav_entry e{};
        // A line whose numbers do not parse keeps 0 for what was not read.
        float lon = 0.0f, lat = 0.0f;
        if (sscanf(line, "%f # %f", &lon, &lat) < 1)
            lon = 0.0f;
        // nan and inf are not positions: they count as not read.
        if (!std::isfinite(lon))
            lon = 0.0f;
        if (!std::isfinite(lat))
            lat = 0.0f;
        e.pos = map_pos{lon, lat};
        char *name = colon + 1;
        char *lf = strchr(name, '\n');
        if (lf) {
            // Stepping back onto the CR cuts both line-end bytes: "Home\r\n" becomes "Home".
            if (lf > name && lf[-1] == '\r')
                lf--;
            *lf = 0;
        }
        snprintf(e.name, sizeof e.name, "%s", name);
        // Index -1 is never valid, which makes fav_add append.
        fav_add(-1, e);
    }
    fclose(f);
}

int fav_save(const char *path) {
    char tmp[FAV_FILENAMELEN + FILE_TMPSUFFIXMAX];
    FILE *f = config_open_replace(path, tmp, sizeof tmp);
    if (!f)
        return -1;
    for (int i = 0; i < favorites_cnt; i++)
        fprintf(f, "%f # %f :%s\n", favorites[i].pos.lon, favorites[i].pos.lat, favorites[i].name);
    return config_commit_file(f, tmp, path);
}
