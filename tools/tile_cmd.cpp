// `torvanel tile dump`, `tile check` and `tile defrag`: show, verify and
// rebuild tile files. dump and check only read; they print JSON lines.
#include "tools/commands.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_loadsave.h"
#include "map/map_webload.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Reads tile files and prints their content or their faults as JSON lines, and starts the rebuild
// of a whole directory. dump and check share one path: tile_open() reads the header, tile_cell()
// turns one cell record into a map_hash, and the caller frees that block before the next cell.
// check gathers ways and links from all files of a directory first and follows the links
// afterwards, since a target may lie in a file read later. defrag leaves the work to map_defrag()
// and reports its counts. Each command ends the process itself with its exit code.
constexpr const char *PARTIAL_DOWNLOAD =
    "partial download: a .part file is present (removed by the next download or tile defrag)";

tool_dirs dump_dirs, check_dirs, defrag_dirs;
std::string dump_file, check_path, defrag_dir;
// -1 means all cells. Since a user could also type -1, dump_cell_given records whether the option
// was used, and run_dump() refuses a typed -1.
int dump_cell = -1;
bool dump_cell_given = false;

// Appends only the key and the value; commas and braces are up to the caller. The key is not
// escaped and must be short enough for buf together with a 64-bit number.
void add_int(std::string &o, const char *key, long long v) {
    char buf[64];
    snprintf(buf, sizeof buf, "\"%s\":%lld", key, v);
    o += buf;
}

void add_float(std::string &o, float f) {
    // JSON has no NaN or infinity, and a damaged record may hold either, so null keeps the line
    // parseable.
    if (!std::isfinite(f)) {
        o += "null";
        return;
    }
    char buf[32];
    // Nine significant digits are enough to get the same float back when the text is read, which
    // six are not: 0.1f prints as 0.100000001.
    snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
    o += buf;
}

void add_pos(std::string &o, map_pos p) {
    o += '[';
    add_float(o, p.lon);
    o += ',';
    add_float(o, p.lat);
    o += ']';
}

void add_points(std::string &o, const map_pos *p, int n) {
    o += "\"points\":[";
    for (int i = 0; i < n; i++) {
        if (i)
            o += ',';
        add_pos(o, p[i]);
    }
    o += ']';
}

void add_texts(std::string &o, const char *const *t, int n) {
    o += "\"texts\":[";
    for (int i = 0; i < n; i++) {
        if (i)
            o += ',';
        // An unset text becomes "", not a gap, so each text keeps its index in the array.
        json_string(o, t[i] ? t[i] : "");
    }
    o += ']';
}

// One tile file opened for reading: its bytes are read on demand.
struct tile_file {
    std::string path;
    // Owned by this struct from tile_open() until tile_close(); -1 means not open.
    int fd = -1;
    int64_t len = 0;
    map_lsentry cells[MAP_LS_CELLS];
    map_lsentry freelist[MAP_LS_FREEMAX];
    // When false, tile_x and tile_y must not be used: the name may have matched only in part and
    // left one of them set.
    bool tile_known = false; // the name gave the tile numbers
    int tile_x = 0, tile_y = 0;
};

// Opens and reads the header; on failure the reason, else "".
std::string tile_open(tile_file *t, const std::string &path) {
    t->path = path;
    const char *base = strrchr(path.c_str(), '/');
    base = base ? base + 1 : path.c_str();
    char tail[16] = "";
    // The tail must match in full. "mlon13lat52.mapdata" gives 13, 52 and ".mapdata"; with ".tmp"
    // added the tail differs and the tile counts as unknown. %15s leaves room for the terminating
    // zero in tail.
    t->tile_known = sscanf(base, "mlon%dlat%d%15s", &t->tile_x, &t->tile_y, tail) == 3 && strcmp(tail, ".mapdata") == 0;
    t->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (t->fd < 0)
        return std::string("cannot open: ") + strerror(errno);
    struct stat st;
    // From here on a failure leaves the descriptor open, so the caller has to call tile_close() or
    // end the process. The cell table is then not filled from this file and must not be read.
    if (fstat(t->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file";
    t->len = st.st_size;
    std::vector<uint8_t> hdr(MAP_LS_HEADERSIZE);
    if (t->len < MAP_LS_HEADERSIZE || pread(t->fd, hdr.data(), hdr.size(), 0) != MAP_LS_HEADERSIZE) {
        char buf[96];
        snprintf(buf, sizeof buf, "file shorter than its header (%lld of %d bytes)", static_cast<long long>(t->len),
                 MAP_LS_HEADERSIZE);
        return buf;
    }
    map_ls_header_unpack(hdr.data(), t->cells, t->freelist);
    return "";
}

void tile_close(tile_file *t) {
    // Can be called after a failed open and more than once, since fd is -1 in both cases.
    if (t->fd >= 0)
        close(t->fd);
    t->fd = -1;
}

map_ipos cell_of(const tile_file &t, int nr) {
    // Cells are numbered column by column: nr is x times MAP_LSHASHFACTOR plus y within the tile.
    // With F for the factor, cell F+2 of tile 13,52 lies at x = 13F+1, y = 52F+2. If the tile is
    // unknown, the result stays relative to the tile's corner.
    map_ipos ip{nr / MAP_LSHASHFACTOR, nr % MAP_LSHASHFACTOR};
    if (t.tile_known) {
        ip.x += t.tile_x * MAP_LSHASHFACTOR;
        ip.y += t.tile_y * MAP_LSHASHFACTOR;
    }
    return ip;
}

bool entry_in_file(const tile_file &t, const map_lsentry &e) {
    // The size is checked before it is used, and the end is tested by subtraction, so no sum of
    // pos and size can overflow. In a file of 100000 bytes, a record of 100 bytes may start at
    // 99900 at the latest.
    return e.pos >= MAP_LS_HEADERSIZE && e.size >= MAP_LS_RECORDHEAD && e.size <= MAP_LS_RECORDMAX &&
           e.pos <= t.len - e.size;
}

// The block of cell nr, or nullptr with the reason in *err.
map_hash *tile_cell(const tile_file &t, int nr, map_ls_error *err) {
    const map_lsentry &e = t.cells[nr];
    *err = {};
    // The size comes from the file, so it must pass this test before it sets the length of the
    // buffer below.
    if (!entry_in_file(t, e)) {
        snprintf(err->why, sizeof err->why, "index entry outside the file");
        err->offset = e.pos;
        return nullptr;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(e.size));
    if (pread(t.fd, buf.data(), buf.size(), e.pos) != e.size) {
        snprintf(err->why, sizeof err->why, "short read");
        err->offset = e.pos;
        return nullptr;
    }
    map_hash *mh = map_ls_data2hash_err(buf.data(), e.size, err);
    if (mh) {
        map_ipos ip = cell_of(t, nr);
        // The position comes from the cell number and the file name. check relies on it as part of
        // the key under which ways are stored. The caller owns the returned block and releases it
        // with ml_free().
        mh->pos = ip;
    }
    return mh;
}

// --- dump

std::string way_json(const map_way *w) {
    std::string o = "{";
    add_int(o, "id", w->id);
    o += ',';
    add_int(o, "sid", w->sid);
    o += ',';
    add_int(o, "type", w->type);
    o += ',';
    add_int(o, "flags", w->flags);
    o += ",\"name\":";
    json_string(o, w->name);
    o += ",\"ref\":";
    json_string(o, w->ref);
    o += ',';
    add_points(o, w->p, w->p_cnt);
    o += ",\"nodes\":[";
    for (int i = 0; i < w->n_cnt; i++) {
        const map_waynode &n = w->n[i];
        if (i)
            o += ',';
        o += '{';
        add_int(o, "pnr", n.pnr);
        o += ",\"pos\":";
        add_pos(o, n.pos);
        o += ',';
        add_int(o, "to_id", n.to_id);
        o += ',';
        add_int(o, "to_sid", n.to_sid);
        o += ',';
        add_int(o, "to_pnr", n.to_pnr);
        o += '}';
    }
    o += "]}";
    return o;
}

std::string cell_json(const tile_file &t, int nr, const map_hash *mh) {
    map_ipos ip = cell_of(t, nr);
    std::string o = "{";
    add_int(o, "nr", nr);
    o += ',';
    add_int(o, "x", ip.x);
    o += ',';
    add_int(o, "y", ip.y);
    o += ',';
    add_int(o, "pos", t.cells[nr].pos);
    o += ',';
    add_int(o, "size", t.cells[nr].size);
    o += ",\"ways\":[";
    for (const map_way *w = mh->ways; w; w = w->next) {
        // Comparing with the list head finds the first element without a counter; the three lists
        // below do the same.
        if (w != mh->ways)
            o += ',';
        o += way_json(w);
    }
    o += "],\"areas\":[";
    for (const map_area *a = mh->areas; a; a = a->next) {
        if (a != mh->areas)
            o += ',';
        o += '{';
        add_int(o, "id", a->id);
        o += ',';
        add_int(o, "type", a->type);
        o += ',';
        add_int(o, "flags", a->flags);
        o += ',';
        add_points(o, a->p, a->p_cnt);
        o += '}';
    }
    o += "],\"places\":[";
    for (const map_place *p = mh->places; p; p = p->next) {
        if (p != mh->places)
            o += ',';
        o += '{';
        add_int(o, "id", p->id);
        o += ',';
        add_int(o, "type", p->type);
        o += ',';
        add_int(o, "num", p->num);
        o += ",\"pos\":";
        add_pos(o, p->pos);
        o += ',';
        add_texts(o, p->text, MAP_PLACE_TEXTCNT);
        o += '}';
    }
    o += "],\"pois\":[";
    for (const map_poi *p = mh->pois; p; p = p->next) {
        if (p != mh->pois)
            o += ',';
        o += '{';
        add_int(o, "id", p->id);
        o += ',';
        add_int(o, "type", p->type);
        o += ",\"pos\":";
        add_pos(o, p->pos);
        o += ',';
        add_texts(o, p->text, MAP_POI_TEXTCNT);
        o += '}';
    }
    o += "]}";
    return o;
}

void run_dump() {
    // Checked before anything is opened, so a bad number gives exit code 2 whatever the state of
    // the file.
    if (dump_cell < -1 || dump_cell >= MAP_LS_CELLS || (dump_cell == -1 && dump_cell_given)) {
        fprintf(stderr, "torvanel: tile dump: --cell wants a cell number from 0 to %d, not %d\n", MAP_LS_CELLS - 1,
                dump_cell);
        exit(2);
    }
    tools_start(dump_dirs);
    // Static, as the two header tables are large for the stack.
    static tile_file t;
    std::string why = tile_open(&t, dump_file);
    if (!why.empty()) {
        fprintf(stderr, "torvanel: %s: %s\n", dump_file.c_str(), why.c_str());
        exit(1);
    }
    int status = 0;
    // A damaged header (a broken free list, entries outside the file) is
    // damage like a broken record: the cells that can be read are still shown.
    struct header_report {
        static void line(void *ctx, const char *table, int index, const char *why) {
            fprintf(stderr, "torvanel: %s: %s entry %d: %s\n", static_cast<const char *>(ctx), table, index, why);
        }
    };
    // The file name travels as the context pointer. The cast only drops const to fit the callback
    // type; line() restores it and does not write through it. Faults found here set the exit code
    // but do not stop the dump.
    if (map_ls_header_check(t.cells, t.freelist, t.len, header_report::line, const_cast<char *>(dump_file.c_str())))
        status = 1;
    int used = 0;
    for (const map_lsentry &e : t.cells)
        used += e.pos != 0;
    std::string o = "{";
    // Entry 0 of the free list is read as a summary, not as a block: pos holds the count and size
    // the total.
    add_int(o, "free_count", t.freelist[0].pos);
    o += ',';
    add_int(o, "free_total", t.freelist[0].size);
    o += ',';
    add_int(o, "cells", used);
    o += '}';
    puts(o.c_str());
    for (int nr = 0; nr < MAP_LS_CELLS; nr++) {
        if (dump_cell >= 0 && nr != dump_cell)
            continue;
        if (t.cells[nr].pos == 0) {
            // An empty cell is normal in a full dump and passed over in silence; when it was asked
            // for by number, it is a failure.
            if (dump_cell >= 0) {
                fprintf(stderr, "torvanel: %s: cell %d has no record\n", dump_file.c_str(), nr);
                status = 1;
            }
            continue;
        }
        map_ls_error err;
        map_hash *mh = tile_cell(t, nr, &err);
        if (!mh) {
            fprintf(stderr, "torvanel: %s: cell %d: %s at byte %lld of the record\n", dump_file.c_str(), nr, err.why,
                    static_cast<long long>(err.offset));
            // One unreadable record does not end the dump. The remaining cells are still printed
            // and the exit code becomes 1.
            status = 1;
            continue;
        }
        puts(cell_json(t, nr, mh).c_str());
        ml_free(mh);
    }
    tile_close(&t);
    exit(status);
}

// --- check

struct check_state {
    // dangling links are counted in errors as well, because they are reported through problem().
    long long files = 0, cells = 0, ways = 0, nodes = 0, dangling = 0, errors = 0;
    // For resolving links: the ways of every cell, by key, with their point counts.
    std::map<std::tuple<int, int, int64_t, int>, int> ways_at;
    // One node that leads to another way. The first five fields say where it was found, for the
    // message; cell, to_id, to_sid and to_pnr say what it points to.
    struct link {
        std::string file;
        int nr;
        int64_t id;
        int sid;
        int node;
        map_ipos cell;
        int64_t to_id;
        int to_sid;
        int to_pnr;
    };
    std::vector<link> links;
};

void problem(check_state *cs, const std::string &file, const char *what, long long index, const char *why,
             long long offset = -1, bool error = true) {
    // Prints one finding as a JSON line. what becomes a key without escaping, so it must be a
    // plain word such as "entry" or "cell". A negative offset is left out. With error false the
    // line is printed but the count, and so the exit code, stays as it was.
    std::string o = "{\"file\":";
    json_string(o, file.c_str());
    o += ",\"";
    o += what;
    o += "\":";
    o += std::to_string(index);
    if (offset >= 0) {
        o += ',';
        add_int(o, "offset", offset);
    }
    o += ",\"problem\":";
    json_string(o, why);
    o += '}';
    puts(o.c_str());
    if (error)
        cs->errors++;
}

struct header_ctx {
    check_state *cs;
    const std::string *file;
};

void header_problem(void *ctx, const char *table, int index, const char *why) {
    header_ctx *h = static_cast<header_ctx *>(ctx);
    // Adapts the callback of map_ls_header_check() to problem(): the table name moves into the
    // text, since the JSON line has only one index.
    std::string w = std::string(table) + " entry: " + why;
    problem(h->cs, *h->file, "entry", index, w.c_str());
}

// collect is true when a whole directory is checked: ways and links are then stored for
// run_check() to follow. For a single file they are only counted, as its neighbours are not read.
void check_file(check_state *cs, const std::string &path, bool collect) {
    static tile_file t;
    // Counted before opening, so an unreadable file is part of the total too.
    cs->files++;
    std::string why = tile_open(&t, path);
    if (!why.empty()) {
        problem(cs, path, "entry", 0, why.c_str());
        tile_close(&t);
        return;
    }
    std::string tmp = path + ".tmp";
    struct stat st;
    if (stat(tmp.c_str(), &st) == 0)
        problem(cs, path, "entry", 0, "interrupted rebuild: a .tmp file is present");
    // What a killed download leaves: harmless, removed by the next download or defrag.
    if (!collect && stat((path + MAP_WEB_PARTSUFFIX).c_str(), &st) == 0)
        problem(cs, path, "entry", 0, PARTIAL_DOWNLOAD, -1, false);
    header_ctx hc{cs, &path};
    map_ls_header_check(t.cells, t.freelist, t.len, header_problem, &hc);
    for (int nr = 0; nr < MAP_LS_CELLS; nr++) {
        // Unused cells and entries outside the file are neither counted nor decoded; the entries
        // themselves are the matter of the header check above.
        if (t.cells[nr].pos == 0 || !entry_in_file(t, t.cells[nr]))
            continue;
        cs->cells++;
        map_ls_error err;
        map_hash *mh = tile_cell(t, nr, &err);
        if (!mh) {
            problem(cs, path, "cell", nr, err.why, err.offset);
            continue;
        }
        // Without tile numbers from the name the cell position is only relative, and comparing it
        // with the degrees of a way would mean nothing.
        if (t.tile_known) {
            if (const map_way *w = map_ls_stray_way(mh)) {
                char buf[96];
                // No writer puts such a way there: the record belongs elsewhere
                // (a tile of another place under this name, or a damaged file).
                snprintf(buf, sizeof buf, "way %lld:%d starts outside the cell", static_cast<long long>(w->id), w->sid);
                problem(cs, path, "cell", nr, buf);
            }
        }
        for (const map_way *w = mh->ways; w; w = w->next) {
            cs->ways++;
            cs->nodes += w->n_cnt;
            if (!collect)
                continue;
            // The cell is part of the key, so the same id and sid in two cells make two entries.
            // Within one cell a repeated key keeps the point count of the last way.
            cs->ways_at[{mh->pos.x, mh->pos.y, w->id, w->sid}] = w->p_cnt;
            for (int k = 0; k < w->n_cnt; k++) {
                const map_waynode &n = w->n[k];
                if (n.to_id == w->id && n.to_sid == w->sid)
                    continue; // leads nowhere: routing skips it
                // The target cell is worked out from the node's own position, as the record names
                // only the way and the point. The strings and numbers are copies, so they outlive
                // the ml_free() below.
                cs->links.push_back({path, nr, w->id, w->sid, k, map_pos2ipos(n.pos), n.to_id, n.to_sid, n.to_pnr});
            }
        }
        ml_free(mh);
    }
    tile_close(&t);
}

void run_check() {
    tools_start(check_dirs);
    check_state cs;
    struct stat st;
    if (stat(check_path.c_str(), &st) != 0) {
        fprintf(stderr, "torvanel: %s: %s\n", check_path.c_str(), strerror(errno));
        exit(1);
    }
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names, tmps, parts;
        auto ends_with = [](const std::string &n, const std::string &tail) {
            // The name must be longer than the suffix, so a file called just like the suffix is
            // not taken for a tile. It also keeps the subtraction from wrapping below zero.
            return n.size() > tail.size() && n.compare(n.size() - tail.size(), std::string::npos, tail) == 0;
        };
        if (DIR *d = opendir(check_path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (ends_with(n, MAP_LS_SUFFIX))
                    names.push_back(n);
                else if (ends_with(n, std::string(MAP_LS_SUFFIX) + ".tmp"))
                    tmps.push_back(n);
                else if (ends_with(n, std::string(MAP_LS_SUFFIX) + MAP_WEB_PARTSUFFIX))
                    parts.push_back(n);
            }
            closedir(d);
        } else {
            fprintf(stderr, "torvanel: %s: %s\n", check_path.c_str(), strerror(errno));
            exit(1);
        }
        // readdir() gives no fixed order; sorting makes two runs over the same directory print
        // their findings in the same order.
        std::sort(names.begin(), names.end());
        std::string dir = check_path;
        // back() needs a non-empty string. That holds here, because stat() fails on an empty path
        // and has already ended the command.
        if (dir.back() != '/')
            dir += '/';
        for (const std::string &n : names)
            check_file(&cs, dir + n, true);
        // A ".tmp" whose tile file is missing: a rebuild was cut short right
        // after the file was moved aside (the next opening puts it back).
        std::sort(tmps.begin(), tmps.end());
        for (const std::string &n : tmps) {
            // Cuts the four characters of ".tmp" to get the tile's name. If that tile exists,
            // check_file() has already reported the .tmp file, so only the orphans are left to
            // report.
            std::string base = dir + n.substr(0, n.size() - 4);
            if (!file_exist(base.c_str()))
                problem(&cs, base, "entry", 0, "interrupted rebuild: only its .tmp file is present");
        }
        std::sort(parts.begin(), parts.end());
        for (const std::string &n : parts)
            problem(&cs, dir + n.substr(0, n.size() - strlen(MAP_WEB_PARTSUFFIX)), "entry", 0, PARTIAL_DOWNLOAD, -1,
                    false);
        // Leftover .part files do not count as tiles: a directory with nothing else still ends
        // with an error. The count is raised by hand because this message goes to stderr and not
        // through problem().
        if (names.empty() && tmps.empty()) {
            fprintf(stderr, "torvanel: tile check: no tile file (*%s) in %s\n", MAP_LS_SUFFIX, check_path.c_str());
            cs.errors++;
        }
        // A link into a tile whose file is not in the directory (a map of a
        // few downloaded tiles) cannot be followed here; it is no error.
        std::set<std::pair<int, int>> tiles;
        for (const std::string &n : names) {
            int tx, ty;
            if (sscanf(n.c_str(), "mlon%dlat%d", &tx, &ty) == 2)
                tiles.insert({tx, ty});
        }
        for (const check_state::link &l : cs.links) {
            if (!tiles.count({l.cell.x / MAP_LSHASHFACTOR, l.cell.y / MAP_LSHASHFACTOR}))
                continue;
            // Runs after all files are read, so links to tiles later in the order are found as
            // well.
            auto it = cs.ways_at.find({l.cell.x, l.cell.y, l.to_id, l.to_sid});
            char buf[160];
            if (it == cs.ways_at.end()) {
                snprintf(buf, sizeof buf, "node %d of way %lld:%d leads to %lld:%d, not in cell %d,%d", l.node,
                         static_cast<long long>(l.id), l.sid, static_cast<long long>(l.to_id), l.to_sid, l.cell.x,
                         l.cell.y);
                problem(&cs, l.file, "cell", l.nr, buf);
                // Counts only links whose way is missing. A link to an existing way with a wrong
                // point number, below, raises errors alone.
                cs.dangling++;
            } else if (l.to_pnr < 0 || l.to_pnr >= it->second) {
                snprintf(buf, sizeof buf, "node %d of way %lld:%d names point %d of %lld:%d, which has %d", l.node,
                         static_cast<long long>(l.id), l.sid, l.to_pnr, static_cast<long long>(l.to_id), l.to_sid,
                         it->second);
                problem(&cs, l.file, "cell", l.nr, buf);
            }
        }
    } else {
        check_file(&cs, check_path, false);
    }
    char buf[256];
    snprintf(buf, sizeof buf,
             "{\"files\":%lld,\"cells\":%lld,\"ways\":%lld,\"nodes\":%lld,\"dangling\":%lld,\"errors\":%lld}", cs.files,
             cs.cells, cs.ways, cs.nodes, cs.dangling, cs.errors);
    puts(buf);
    // Partial downloads do not raise errors, so a directory with only such findings beside its
    // tiles still gives 0.
    exit(cs.errors ? 1 : 0);
}

// --- defrag

void run_defrag() {
    // DIR takes the place of a data directory given by option. Working on a copy leaves the parsed
    // options as they were.
    tool_dirs d = defrag_dirs;
    d.data_dir = defrag_dir;
    if (!dir_exist(defrag_dir.c_str())) {
        fprintf(stderr, "torvanel: %s: not a directory\n", defrag_dir.c_str());
        exit(1);
    }
    // Rebuilding renames and creates files beside the old ones.
    if (access(defrag_dir.c_str(), W_OK) != 0) {
        // Stops with one clear message before any tile is touched, instead of failing file by
        // file.
        fprintf(stderr, "torvanel: tile defrag: %s is read-only (%s): no tile file rebuilt\n", defrag_dir.c_str(),
                strerror(errno));
        exit(1);
    }
    tools_start(d);
    map_init();
    int skipped = 0, failed = 0;
    int done = map_defrag(&skipped, &failed);
    // A negative result means the directory could not be read at all. Trouble with single files
    // comes back in skipped and failed, and the others are still rebuilt.
    if (done < 0) {
        fprintf(stderr, "torvanel: %s: cannot read the directory\n", defrag_dir.c_str());
        exit(1);
    }
    std::string o = "{\"dir\":";
    json_string(o, datapath);
    o += ',';
    add_int(o, "defragmented", done);
    o += ',';
    add_int(o, "skipped", skipped);
    o += '}';
    puts(o.c_str());
    // stdout may be buffered while stderr is not; flushing keeps the JSON line ahead of the
    // messages below when both go to the same place.
    fflush(stdout);
    // Only one failure text is printed, so with several failed files the message just adds that
    // there are more.
    if (failed)
        fprintf(stderr, "torvanel: tile defrag: cannot write %s%s\n", map_ls_failure_text(),
                failed > 1 ? " (and more files)" : "");
    if (skipped)
        fprintf(stderr, "torvanel: %d damaged tile file(s) left alone; see torvanel tile check\n", skipped);
    // Files rebuilt with success do not make up for others: one skipped or failed file is enough
    // for exit code 1.
    exit(skipped || failed ? 1 : 0);
}

} // namespace

void tools_register_tile(CLI::App &app) {
    CLI::App *tile = app.add_subcommand("tile", "show, verify and rebuild tile files");
    tile->require_subcommand(1);

    CLI::App *dump = tile->add_subcommand("dump", "print the header and the cell records of a tile file as JSON lines");
    dump->add_option("FILE", dump_file, "tile file")->required();
    // A function instead of a plain variable, because the handler must also note that the option
    // was given; the value alone cannot show it.
    dump->add_option_function<int>(
        "--cell",
        [](const int &nr) {
            dump_cell = nr;
            dump_cell_given = true;
        },
        "only this cell number (0..6399)");
    tools_add_dir_options(dump, &dump_dirs);
    dump->callback(run_dump);

    CLI::App *check = tile->add_subcommand("check", "verify a tile file or every tile file of a data directory");
    check->add_option("PATH", check_path, "tile file or data directory")->required();
    tools_add_dir_options(check, &check_dirs);
    check->callback(run_check);

    CLI::App *defrag = tile->add_subcommand("defrag", "rebuild every tile file of a directory without free blocks");
    defrag->add_option("DIR", defrag_dir, "data directory")->required();
    tools_add_dir_options(defrag, &defrag_dirs);
    defrag->callback(run_defrag);
}
