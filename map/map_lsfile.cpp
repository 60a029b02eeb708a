// Tile file access: the table of open files, loading and appending cell
// records, the free list, the ".tmp" rebuild and its recovery, and defrag.
//
// Crash safety rests on three rules. Records are only appended, so a header
// on disk always names intact records. A rebuild first writes the current
// header of the old file, then renames it to ".tmp"; the ".tmp" file is
// deleted only after the new file's complete header has been written and
// synced. Opening a file whose ".tmp" still exists finishes the rebuild when
// the new header names every cell of the old one, and otherwise puts the old
// file back (map_ls_recover).
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_loadsave.h"
#include "map/map_webload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

map_lsstat *mlsstat[MAP_LSSTAT_MAX] = {};
map_lsstat *mlsstat_records = nullptr;
map_lsstat mlss;
void (*map_ls_crashhook)(int point) = nullptr;

static const uint8_t zero_header[MAP_LS_HEADERSIZE] = {};

static void crashpoint(int point) {
    if (map_ls_crashhook)
        map_ls_crashhook(point);
}

// --- failures: counted, the last one kept with its file and the system's
// reason, and one line left for the status line (shown by the program when
// it is safe to draw; the writer itself is deep inside drawing or a flush).
static int fail_count = 0;
static char fail_text[MAP_LS_FNAMELEN + 128];
static char pending_msg[MAP_LS_FNAMELEN + 160];
static bool said_readonly = false;

static void ls_fail(const char *path, int err, const char *what) {
    fail_count++;
    snprintf(fail_text, sizeof fail_text, "%s: %s%s%s", path, what, *what ? ": " : "", strerror(err));
    d_printf("ERROR: map store: %s", fail_text);
    snprintf(pending_msg, sizeof pending_msg, "map not saved: %s", fail_text);
}

int map_ls_failure_count() {
    return fail_count;
}
const char *map_ls_failure_text() {
    return fail_text;
}

void map_ls_failure_clear() {
    fail_count = 0;
    fail_text[0] = 0;
    pending_msg[0] = 0;
    said_readonly = false;
}

int map_ls_message_pending() {
    return pending_msg[0] != 0;
}

int map_ls_take_message(char *buf, int len) {
    if (!pending_msg[0])
        return 0;
    snprintf(buf, static_cast<size_t>(len), "%s", pending_msg);
    pending_msg[0] = 0;
    return 1;
}

// Handle 0 means "no file" in the table, so a file must never get it.
static int open_fd(const char *path, int flags, mode_t mode = 0) {
    int fd = open(path, flags | O_CLOEXEC, mode);
    if (fd == 0) {
        int hi = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = hi;
    }
    return fd;
}

static int64_t read_all(int fd, void *buf, size_t n, int64_t at) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    int64_t got = 0;
    while (n > 0) {
        ssize_t r = pread(fd, p, n, at + got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        p += r;
        got += r;
        n -= static_cast<size_t>(r);
    }
    return got;
}

static int64_t fd_length(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

static void clear_record(map_lsstat *ls) {
    ls->fname[0] = 0;
    ls->fnametmp[0] = 0;
    memset(ls->cells, 0, sizeof ls->cells);
    memset(ls->cells_new, 0, sizeof ls->cells_new);
    memset(ls->freelist, 0, sizeof ls->freelist);
    ls->r_fd = ls->w_fd = 0;
    ls->changed = 0;
    ls->damaged = 0;
    ls->readonly = 0;
}

// Creates path (which must not exist: an existing file is never truncated)
// with a zero header; the handle, or -1 with errno set and no file left behind.
static int create_tile(const char *path) {
    int fd = open_fd(path, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return -1;
    if (!file_write_all(fd, zero_header, sizeof zero_header, 0)) {
        int e = errno ? errno : ENOSPC;
        close(fd);
        unlink(path);
        errno = e;
        return -1;
    }
    return fd;
}

// Puts ".tmp" back under the file's name after a rebuild could not go on,
// and reopens it as the file read from. The new file, if any, is removed.
static void undo_rebuild(map_lsstat *ls) {
    if (ls->w_fd > 0) {
        close(ls->w_fd);
        unlink(ls->fname);
    }
    ls->w_fd = 0;
    if (ls->r_fd > 0)
        close(ls->r_fd);
    ls->r_fd = 0;
    if (rename(ls->fnametmp, ls->fname) != 0)
        d_printf("ERROR: map store: '%s' could not be put back as '%s': %s", ls->fnametmp, ls->fname, strerror(errno));
    ls->fnametmp[0] = 0;
    ls->r_fd = open_fd(ls->fname, O_RDWR);
    if (ls->r_fd < 0) {
        ls->r_fd = 0;
        ls->damaged = 1;
    }
}

static void trace_problem(void *ctx, const char *table, int index, const char *why) {
    d_printf("map_ls_statopen '%s': %s[%d]: %s", static_cast<const char *>(ctx), table, index, why);
}

// Reads and checks the header of an open file into ls; false when it is damaged.
static bool read_header(map_lsstat *ls, int fd, const char *path) {
    map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
    int64_t got = read_all(fd, lsrw_data, MAP_LS_HEADERSIZE, 0);
    if (got < MAP_LS_HEADERSIZE) {
        d_printf("map_ls_statopen '%s': file shorter than its header (%lld of %d bytes)", path,
                 static_cast<long long>(got), MAP_LS_HEADERSIZE);
        return false;
    }
    map_ls_header_unpack(lsrw_data, ls->cells, ls->freelist);
    int64_t len = fd_length(fd);
    if (map_ls_header_check(ls->cells, ls->freelist, len, trace_problem, const_cast<char *>(path)) == 0)
        return true;
    // Keep the entries that are at least inside the file; the rest cannot be read.
    for (int i = 0; i < MAP_LS_CELLS; i++) {
        map_lsentry &e = ls->cells[i];
        if (e.pos != 0 && (e.pos < MAP_LS_HEADERSIZE || e.size < MAP_LS_RECORDHEAD || e.size > MAP_LS_RECORDMAX ||
                           e.pos > len - e.size))
            e = {0, 0};
    }
    return false;
}

// --- recovery of an interrupted rebuild

// Reads the header of path into cells (free list discarded); false when unreadable.
static bool load_cells(const char *path, map_lsentry *cells, int64_t *len) {
    int fd = open_fd(path, O_RDONLY);
    if (fd < 0)
        return false;
    static map_lsentry freelist[MAP_LS_FREEMAX];
    map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
    bool ok = read_all(fd, lsrw_data, MAP_LS_HEADERSIZE, 0) == MAP_LS_HEADERSIZE;
    if (ok) {
        map_ls_header_unpack(lsrw_data, cells, freelist);
        *len = fd_length(fd);
        ok = map_ls_header_check(cells, freelist, *len, nullptr, nullptr) == 0;
    }
    close(fd);
    return ok;
}

int map_ls_tile_present(const char *path) {
    if (file_exist(path))
        return 1;
    char tmp[MAP_LS_FNAMELEN];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    return file_exist(tmp) ? 1 : 0;
}

int map_ls_recover(const char *path) {
    char tmp[MAP_LS_FNAMELEN];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    if (!file_exist(tmp))
        return 0;
    static map_lsentry oldc[MAP_LS_CELLS], newc[MAP_LS_CELLS];
    int64_t oldlen = 0, newlen = 0;
    // A rebuild only ever moves a valid file to ".tmp", with its header
    // written first. Anything else under that name (the partial body of an
    // interrupted download uses it too) is not ours to restore.
    if (!load_cells(tmp, oldc, &oldlen)) {
        d_printf("map_ls_recover: '%s' is not a complete tile file; '%s' is used as it is", tmp, path);
        return 0;
    }
    if (!file_exist(path)) {
        // Cut short between the rename and the creation of the new file.
        d_printf("map_ls_recover: '%s' missing, restoring it from '%s'", path, tmp);
        return rename(tmp, path) == 0 ? 1 : -1;
    }
    bool complete = load_cells(path, newc, &newlen);
    for (int i = 0; i < MAP_LS_CELLS && complete; i++)
        if (oldc[i].pos != 0 && newc[i].pos == 0)
            complete = false;
    if (complete) {
        d_printf("map_ls_recover: rebuild of '%s' was complete, removing '%s'", path, tmp);
        return unlink(tmp) == 0 ? 1 : -1;
    }
    // The new file is partial: saves made during the rebuild are lost, the old
    // file (whose header was written before the rebuild began) comes back.
    d_printf("map_ls_recover: rebuild of '%s' was cut short, restoring '%s'", path, tmp);
    return rename(tmp, path) == 0 ? 1 : -1;
}

// --- the table

// Opens path into the record ls (see map_ls_statopen).
static map_lsstat *statopen_into(map_lsstat *ls, const char *path) {
    map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
    clear_record(ls);
    snprintf(ls->fname, sizeof ls->fname, "%s", path);
    if (app_status != 0) {
        // A download may be writing "<name>.part" right now, to be moved over
        // the file: leave the files as they are and keep this one unwritten
        // until the next opening, so that no save goes into a file about to
        // be replaced.
        char tmp[MAP_LS_FNAMELEN + 8];
        snprintf(tmp, sizeof tmp, "%s%s", ls->fname, MAP_WEB_PARTSUFFIX);
        if (file_exist(tmp)) {
            d_printf("map_ls_statopen '%s': '%s' exists while a download runs; file opened unwritable", ls->fname, tmp);
            ls->damaged = 1;
        }
    } else if (map_ls_recover(ls->fname) < 0) {
        d_printf("map_ls_statopen '%s': interrupted rebuild could not be resolved; file left alone", ls->fname);
        ls->damaged = 1;
    }
    if (!file_exist(ls->fname)) {
        d_printf("map_ls_statopen file '%s' not found.", ls->fname);
        return ls;
    }
    int fd = open_fd(ls->fname, O_RDWR);
    if (fd < 0) {
        int e = errno;
        d_printf("map_ls_statopen open file '%s'.  ERROR (GetLastError): %d", ls->fname, e);
        // An existing file that cannot be written is still read, but never
        // replaced: a save would otherwise create it anew and lose its cells.
        fd = open_fd(ls->fname, O_RDONLY);
        ls->damaged = 1;
        if (fd < 0)
            return ls;
        if (e == EROFS || e == EACCES || e == EPERM) {
            ls->readonly = 1;
            // Map data on a read-only medium is viewed as it is; the user is told once.
            if (!said_readonly) {
                said_readonly = true;
                snprintf(pending_msg, sizeof pending_msg, "map data is read-only: changes cannot be saved");
            }
        }
    }
    ls->r_fd = fd;
    if (!read_header(ls, fd, ls->fname))
        ls->damaged = 1;
    return ls;
}

map_lsstat *map_ls_statopen(const char *path) {
    return statopen_into(&mlss, path);
}

map_lsstat *map_ls_statget(const char *path) {
    for (int i = 0; i < MAP_LSSTAT_MAX; i++) {
        map_lsstat *ls = mlsstat[i];
        if (ls->fname[0] && strncmp(ls->fname, path, MAP_LS_FNAMELEN) == 0) {
            memmove(&mlsstat[1], &mlsstat[0], sizeof(mlsstat[0]) * i);
            mlsstat[0] = ls;
            return ls;
        }
    }
    // The least recently used slot takes the new file.
    map_lsstat *ls = mlsstat[MAP_LSSTAT_MAX - 1];
    if (ls->fname[0])
        map_ls_statclose(ls);
    // Opened in its slot: the record is a few hundred kilobytes, which a copy
    // through the scratch record would write twice.
    statopen_into(ls, path);
    memmove(&mlsstat[1], &mlsstat[0], sizeof(mlsstat[0]) * (MAP_LSSTAT_MAX - 1));
    mlsstat[0] = ls;
    return ls;
}

int map_ls_statclose(map_lsstat *ls) {
    if (ls->r_fd == 0) {
        clear_record(ls);
        return 0;
    }
    int rc = 0;
    map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
    if (ls->changed && !ls->damaged) {
        if (ls->w_fd == 0) {
            crashpoint(MAP_LS_CP_HEADER);
            map_ls_header_pack(lsrw_data, ls->cells, ls->freelist);
            if (!file_write_all(ls->r_fd, lsrw_data, MAP_LS_HEADERSIZE, 0)) {
                ls_fail(ls->fname, errno, "header not written");
                rc = -1;
            }
        } else {
            int64_t end = fd_length(ls->w_fd);
            bool ok = true;
            for (int nr = 0; nr < MAP_LS_CELLS && ok; nr++) {
                if (ls->cells_new[nr].pos != 0 || ls->cells[nr].pos == 0)
                    continue;
                int size = ls->cells[nr].size;
                map_ls_rwdatacheck(size);
                if (read_all(ls->r_fd, lsrw_data, static_cast<size_t>(size), ls->cells[nr].pos) != size) {
                    d_printf("map_ls_statclose '%s': record of cell %d could not be read, dropped", ls->fnametmp, nr);
                    continue;
                }
                if (!file_write_all(ls->w_fd, lsrw_data, static_cast<size_t>(size), end)) {
                    ok = false;
                    break;
                }
                ls->cells_new[nr] = {end, size};
                end += size;
                crashpoint(MAP_LS_CP_COPYING);
            }
            if (ok) {
                map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
                map_ls_header_pack(lsrw_data, ls->cells_new, ls->freelist);
                ok = file_write_all(ls->w_fd, lsrw_data, MAP_LS_HEADERSIZE, 0) && fsync(ls->w_fd) == 0;
            }
            if (!ok) {
                // The rebuild cannot be finished: the old file comes back
                // under its name, and the saves made since it began are lost.
                ls_fail(ls->fname, errno, "rebuild not finished, the file is kept as it was before it");
                undo_rebuild(ls);
                if (ls->r_fd > 0)
                    close(ls->r_fd);
                clear_record(ls);
                return -1;
            }
            crashpoint(MAP_LS_CP_NEWHEADER);
        }
    }
    close(ls->r_fd);
    if (ls->w_fd) {
        close(ls->w_fd);
        // Only a finished rebuild may drop the old file; otherwise the next
        // open puts it back.
        if (ls->changed && !ls->damaged)
            unlink(ls->fnametmp);
    }
    clear_record(ls);
    return rc;
}

// --- records

int map_ls_cellnr(int x, int y) {
    return (x % MAP_LSHASHFACTOR) * MAP_LSHASHFACTOR + (y % MAP_LSHASHFACTOR);
}

const uint8_t *map_ls_loaddata(map_lsstat *ls, int *size, int x, int y) {
    int nr = map_ls_cellnr(x, y);
    if (nr < 0 || nr >= MAP_LS_CELLS) {
        d_printf("WARN: map_ls_loaddata nr[%d] > MAP_LSHASHFACTOR^2[%d] ipos:%d,%d", nr, MAP_LS_CELLS, x, y);
        return nullptr;
    }
    if (ls->r_fd == 0)
        return nullptr;
    int fd;
    map_lsentry e;
    if (ls->w_fd > 0 && ls->cells_new[nr].pos != 0) {
        fd = ls->w_fd;
        e = ls->cells_new[nr];
    } else if (ls->cells[nr].pos != 0) {
        fd = ls->r_fd;
        e = ls->cells[nr];
    } else {
        return nullptr;
    }
    map_ls_hashdatacheck(e.size);
    int64_t got = read_all(fd, lshash_data, static_cast<size_t>(e.size), e.pos);
    if (got != e.size) {
        // The file shrank under us: the cell is lost for this run; the other
        // cells and the saves into the file go on.
        d_printf("ERROR: map_ls_loaddata: ERROR hashdata could not been loaded.");
        d_printf("       lsstat fname:%s fnametmp:%s r_fd:%d, w_fd:%d", ls->fname, ls->fnametmp, ls->r_fd, ls->w_fd);
        d_printf("       fd:%d pos:%lld size:%d", fd, static_cast<long long>(e.pos), e.size);
        return nullptr;
    }
    *size = e.size;
    return lshash_data;
}

// Moves the file to ".tmp" and starts a new one under its name; false (the
// failure reported, the file as it was) when that cannot be done.
static bool start_rebuild(map_lsstat *ls) {
    d_printf("      maximum of free blocks reached. cnt:%lld size:%d bytes, file:%s",
             static_cast<long long>(ls->freelist[0].pos), ls->freelist[0].size, ls->fname);
    // The old file must name every cell it holds before it becomes the
    // fallback of an interrupted rebuild.
    if (ls->changed) {
        map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
        map_ls_header_pack(lsrw_data, ls->cells, ls->freelist);
        if (!file_write_all(ls->r_fd, lsrw_data, MAP_LS_HEADERSIZE, 0) || fsync(ls->r_fd) != 0) {
            ls_fail(ls->fname, errno, "header not written");
            return false;
        }
    }
    close(ls->r_fd);
    d_printf("map_ls_savedata close file fd: %d", ls->r_fd);
    ls->r_fd = 0;
    snprintf(ls->fnametmp, sizeof ls->fnametmp, "%s.tmp", ls->fname);
    if (rename(ls->fname, ls->fnametmp) != 0) {
        int e = errno;
        d_printf("ERROR: map_ls_savedata rename(%s,%s) failed: %s", ls->fname, ls->fnametmp, strerror(e));
        ls->fnametmp[0] = 0;
        ls->r_fd = open_fd(ls->fname, O_RDWR);
        if (ls->r_fd < 0) {
            ls->r_fd = 0;
            ls->damaged = 1;
        }
        ls_fail(ls->fname, e, "rebuild not started");
        return false;
    }
    crashpoint(MAP_LS_CP_RENAMED);
    ls->w_fd = create_tile(ls->fname);
    if (ls->w_fd < 0) {
        int e = errno;
        d_printf("ERROR: map_ls_savedata could not open file [%s]for writing: ", ls->fname);
        ls->w_fd = 0;
        undo_rebuild(ls);
        ls_fail(ls->fname, e, "rebuild not started");
        return false;
    }
    crashpoint(MAP_LS_CP_CREATED);
    ls->r_fd = open_fd(ls->fnametmp, O_RDONLY);
    if (ls->r_fd < 0) {
        int e = errno;
        d_printf("ERROR: map_ls_savedata could not open file [%s] for reading: ", ls->fnametmp);
        ls->r_fd = 0;
        undo_rebuild(ls);
        ls_fail(ls->fname, e, "rebuild not started");
        return false;
    }
    memset(ls->cells_new, 0, sizeof ls->cells_new);
    memset(ls->freelist, 0, sizeof ls->freelist);
    return true;
}

int map_ls_savedata(map_lsstat *ls, const uint8_t *data, int size, int x, int y) {
    int nr = map_ls_cellnr(x, y);
    if (nr < 0 || nr >= MAP_LS_CELLS) {
        d_printf("WARN: map_ls_savedata nr[%d] > MAP_LSHASHFACTOR^2[%d] ipos:%d,%d", nr, MAP_LS_CELLS, x, y);
        return 0;
    }
    if (ls->damaged) {
        d_printf("map_ls_savedata '%s' is damaged or read-only: cell %d not saved", ls->fname, nr);
        return 0;
    }
    if (size < MAP_LS_RECORDHEAD || size > MAP_LS_RECORDMAX) {
        d_printf("map_ls_savedata '%s': record of %d bytes for cell %d refused", ls->fname, size, nr);
        return 0;
    }
    int target;
    bool created = false;
    map_lsentry old{0, 0};
    if (ls->r_fd == 0) {
        target = create_tile(ls->fname);
        if (target < 0) {
            int e = errno;
            d_printf("ERROR: map_ls_savedata could not open file [%s]for writing.\n", ls->fname);
            ls_fail(ls->fname, e, "");
            return 0;
        }
        created = true;
    } else if (ls->w_fd > 0) {
        target = ls->w_fd;
        old = ls->cells_new[nr];
    } else if (ls->cells[nr].pos == 0) {
        target = ls->r_fd;
    } else if (fd_length(ls->r_fd) < ls->freelist[0].size || ls->freelist[0].pos > MAP_LS_FREE_REBUILD) {
        if (!start_rebuild(ls))
            return 0;
        target = ls->w_fd;
        old = ls->cells_new[nr];
    } else {
        target = ls->r_fd;
        old = ls->cells[nr];
    }
    int64_t at = lseek(target, 0, SEEK_END);
    if (at < 0 || !file_write_all(target, data, static_cast<size_t>(size), -1)) {
        int e = errno;
        d_printf("ERROR: map_ls_savedata written bytes are not as many as requested. i:%d size:%d error:%s", -1, size,
                 strerror(e));
        // No part of the record stays behind: a file created for it goes
        // again, any other is cut back to where the record began.
        if (created) {
            close(target);
            unlink(ls->fname);
        } else if (at >= 0 && ftruncate(target, at) != 0) {
            d_printf("map_ls_savedata '%s': could not cut back to %lld", ls->fname, static_cast<long long>(at));
        }
        ls_fail(ls->fname, e, "");
        return 0;
    }
    crashpoint(MAP_LS_CP_APPENDED);
    if (old.pos != 0) {
        int64_t cnt = ls->freelist[0].pos;
        if (cnt + 1 < MAP_LS_FREEMAX) {
            ls->freelist[cnt + 1] = old;
            ls->freelist[0].pos = cnt + 1;
            ls->freelist[0].size += old.size;
        }
    }
    if (ls->r_fd == 0)
        ls->r_fd = target;
    if (target == ls->r_fd) {
        ls->w_fd = 0;
        ls->cells[nr] = {at, size};
    } else {
        ls->w_fd = target;
        ls->cells_new[nr] = {at, size};
    }
    ls->changed = 1;
    // A rebuild that cannot be finished takes this save with it.
    if (ls->w_fd > 0 && ls->freelist[0].pos > MAP_LS_FREE_FINISH && map_ls_statclose(ls) != 0)
        return 0;
    return 1;
}

// --- maintenance

int map_defragfile(const char *path) {
    map_clear();
    map_ls_statopen(path);
    d_printf("lsstat r_fd:%d, w_fd:%d", mlss.r_fd, mlss.w_fd);
    if (mlss.readonly) {
        int e = access(path, W_OK) != 0 ? errno : EROFS;
        ls_fail(path, e, "read-only, not rebuilt");
        map_ls_statclose(&mlss);
        return -2;
    }
    if (mlss.r_fd == 0 || mlss.damaged) {
        d_printf("map_defragfile '%s' is missing or damaged: left alone", path);
        map_ls_statclose(&mlss);
        return -1;
    }
    // A rebuild rewrites the file: only one whose every record reads cleanly is touched.
    for (int nr = 0; nr < MAP_LS_CELLS; nr++) {
        if (mlss.cells[nr].pos == 0)
            continue;
        map_ls_hashdatacheck(mlss.cells[nr].size);
        map_hash *mh = nullptr;
        if (read_all(mlss.r_fd, lshash_data, static_cast<size_t>(mlss.cells[nr].size), mlss.cells[nr].pos) ==
            mlss.cells[nr].size)
            mh = map_ls_data2hash(lshash_data, mlss.cells[nr].size);
        if (!mh) {
            d_printf("map_defragfile '%s': record of cell %d is damaged: left alone", path, nr);
            map_ls_statclose(&mlss);
            return -1;
        }
        ml_free(mh);
    }
    // Unsaved state cannot exist here: the file was just opened.
    close(mlss.r_fd);
    d_printf("map_defragfile close file r_fd:%d", mlss.r_fd);
    mlss.r_fd = 0;
    snprintf(mlss.fnametmp, sizeof mlss.fnametmp, "%s.tmp", mlss.fname);
    if (rename(mlss.fname, mlss.fnametmp) != 0) {
        int e = errno;
        d_printf("ERROR: map_defragfile rename(%s,%s) failed: %s", mlss.fname, mlss.fnametmp, strerror(e));
        ls_fail(path, e, "not rebuilt");
        clear_record(&mlss);
        return -2;
    }
    crashpoint(MAP_LS_CP_RENAMED);
    mlss.w_fd = create_tile(mlss.fname);
    if (mlss.w_fd < 0) {
        int e = errno;
        d_printf("ERROR: map_defrag could not open file [%s]for writing: ", mlss.fname);
        mlss.w_fd = 0;
        undo_rebuild(&mlss);
        ls_fail(path, e, "not rebuilt");
        map_ls_statclose(&mlss);
        return -2;
    }
    crashpoint(MAP_LS_CP_CREATED);
    memset(mlss.cells_new, 0, sizeof mlss.cells_new);
    memset(mlss.freelist, 0, sizeof mlss.freelist);
    mlss.r_fd = open_fd(mlss.fnametmp, O_RDONLY);
    if (mlss.r_fd < 0) {
        int e = errno;
        d_printf("ERROR: map_defrag could not open file [%s] for reading: ", mlss.fnametmp);
        mlss.r_fd = 0;
        undo_rebuild(&mlss);
        ls_fail(path, e, "not rebuilt");
        map_ls_statclose(&mlss);
        return -2;
    }
    d_printf("map_defragfile open file %s r_fd:%d", mlss.fnametmp, mlss.r_fd);
    mlss.changed = 1;
    return map_ls_statclose(&mlss) == 0 ? 0 : -2;
}

// True for "<tile name><MAP_WEB_PARTSUFFIX>", the name of a download in progress.
static bool stale_download(const char *name, size_t l) {
    size_t sl = strlen(MAP_LS_SUFFIX), pl = strlen(MAP_WEB_PARTSUFFIX);
    return l > sl + pl && strcmp(name + l - pl, MAP_WEB_PARTSUFFIX) == 0 &&
           strncmp(name + l - pl - sl, MAP_LS_SUFFIX, sl) == 0;
}

int map_defrag(int *skipped, int *failed) {
    d_printf("map_defrag");
    if (skipped)
        *skipped = 0;
    if (failed)
        *failed = 0;
    DIR *dir = opendir(datapath);
    if (!dir) {
        d_printf("map_defrag opendir (%s) failed:%s", datapath, strerror(errno));
        return -1;
    }
    // Collect the names first: rebuilding adds and removes directory entries.
    typedef char fname_t[MAP_LS_FNAMELEN];
    fname_t *names = nullptr;
    int cnt = 0, max = 0;
    size_t sl = strlen(MAP_LS_SUFFIX);
    size_t dl = strlen(datapath);
    const char *sep = dl > 0 && datapath[dl - 1] == '/' ? "" : "/";
    while (dirent *de = readdir(dir)) {
        size_t l = strlen(de->d_name);
        if (l >= MAP_LS_FNAMELEN)
            continue;
        if (stale_download(de->d_name, l)) {
            // What a killed download left: never a tile, only in the way.
            char path[MAP_LS_FNAMELEN + 8];
            snprintf(path, sizeof path, "%s%s%s", datapath, sep, de->d_name);
            d_printf("map_defrag: removing the partial download '%s'", path);
            unlink(path);
            continue;
        }
        if (l < sl || strcmp(de->d_name + l - sl, MAP_LS_SUFFIX) != 0)
            continue;
        if (!ml_grow(&names, &max, cnt + 1, 64, "defrag"))
            break;
        snprintf(names[cnt++], MAP_LS_FNAMELEN, "%s", de->d_name);
    }
    closedir(dir);
    int done = 0;
    for (int i = 0; i < cnt; i++) {
        char path[MAP_LS_FNAMELEN];
        snprintf(path, sizeof path, "%s%s%s", datapath, sep, names[i]);
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        d_printf("defrag file:%s size:%ld", path, static_cast<long>(st.st_size));
        int rc = map_defragfile(path);
        if (rc == 0)
            done++;
        else if (rc == -2 && failed)
            (*failed)++;
        else if (rc == -1 && skipped)
            (*skipped)++;
        if (stat(path, &st) == 0)
            d_printf("        now:%s size:%ld", path, static_cast<long>(st.st_size));
    }
    if (names)
        ml_free(names);
    return done;
}
