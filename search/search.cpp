// The name index: appending, the lookup in place and the rebuild.
//
// Sections: file and entries (path, open, parse, format, add) - reading an
// entry at a position - lookup - rebuild (split, sort, write).
//
// Entry layout (bytes, no fixed widths):
//   name     bytes up to a NUL            "Monte-Carlo\0"
//   info     bytes up to a NUL            "suburb, Monaco\0"
//   numbers  ASCII "%lld %f %f"           "1234567 7.416754 43.739683"
//   end      line feed (the rebuild also takes CR, or CR LF)
#include "search/search.h"
#include "search/search_find.h"

#include "core/config.h"
#include "core/hooks.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "core/utf8.h"
#include "map/map_loadsave.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int map_search_fd = 0;
int map_search_disabled = 0;
char maps_line[MAP_SEARCH_LINELEN + 1];
maps_qs_segment *maps_qs_data = nullptr;
int maps_qs_size = 0;
int maps_qs_pos = 0;
map_searchentry search_data[MAP_SEARCH_RESULTS];
int search_data_cnt = 0;
int search_data_cur = -1;

namespace {

inline unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Compares the first n bytes with case folding (n = strlen of the prefix).
int cmp_prefix(const char *prefix, const char *name, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char a = fold(static_cast<unsigned char>(prefix[i]));
        unsigned char b = fold(static_cast<unsigned char>(name[i]));
        if (a != b)
            return a - b;
        if (!b)
            return 0;
    }
    return 0;
}

// Copies [s, s + n) into out with line ends turned into blanks; a line feed
// inside a text would look like an entry end to the lookup.
char *put_text(char *out, const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        *out++ = (c == '\n' || c == '\r') ? ' ' : c;
    }
    *out++ = 0;
    return out;
}

} // namespace

// ---------------------------------------------------------------- file and entries

void map_search_get_filename(char *buf, int size) {
    snprintf(buf, static_cast<size_t>(size), "%s/search.mapidx", datapath);
}

namespace {
int search_fd_writable = 0; // 1 when map_search_fd was opened for writing

// Opens the index with flags; refuses (-1) anything but a regular file, so
// that a FIFO or a device under the name can neither block nor feed a lookup.
int open_regular(const char *path, int flags) {
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        d_printf("map_search_open: %s is not a regular file", path);
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Reads and writes of a regular file never block; the flag only kept the
    // opening itself from waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Opens the index for lookups (read-only, so that a read-only data
// directory serves searches) or for appending; a missing index is created
// empty either way.
void search_open(bool for_writing) {
    if (map_search_disabled)
        return;
    if (map_search_fd > 0 && (search_fd_writable || !for_writing))
        return;
    if (map_search_fd > 0)
        close(map_search_fd);
    map_search_fd = 0;
    char path[MAP_SEARCH_PATHLEN];
    map_search_get_filename(path, sizeof path);
    int fd = -1;
    if (!for_writing)
        fd = open_regular(path, O_RDONLY);
    if (fd < 0 && (for_writing || errno == ENOENT)) {
        fd = open_regular(path, O_RDWR | O_CREAT);
        for_writing = true;
    }
    if (fd < 0) {
        d_printf("map_search_open: cannot open %s: %s", path, strerror(errno));
        map_search_fd = -1;
        return;
    }
    map_search_fd = fd;
    search_fd_writable = for_writing ? 1 : 0;
}
} // namespace

void map_search_open() {
    search_open(false);
}

void map_search_init() {
    if (map_search_disabled)
        return;
    if (map_search_fd > 0)
        close(map_search_fd);
    map_search_fd = 0;
    search_fd_writable = 0;
    search_find_reset();
}

void map_search_close() {
    if (map_search_fd > 0)
        map_search_init();
}

void map_search_reset() {
    map_search_disabled = 0;
    map_search_init();
    ml_free(maps_qs_data);
    maps_qs_data = nullptr;
    maps_qs_size = 0;
    maps_qs_pos = 0;
    memset(maps_line, 0, sizeof maps_line);
    search_data_cnt = 0;
    search_data_cur = -1;
}

int map_search_cmp(const char *a, const char *b) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    for (;; x++, y++) {
        unsigned char p = fold(*x), q = fold(*y);
        if (p != q)
            return p - q;
        if (!p)
            return 0;
    }
}

namespace {
// "%lld %f %f" from [p, end): blanks before each number, as scanf skips them.
// *stop (optional) gets the position behind the last number.
int parse_numbers(map_searchentry *entry, const char *p, const char *end, const char **stop = nullptr) {
    auto blanks = [&]() {
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
    };
    blanks();
    long long id = 0;
    auto r1 = std::from_chars(p, end, id);
    if (r1.ec != std::errc())
        return 0;
    p = r1.ptr;
    float v[2] = {0, 0};
    for (float &f : v) {
        blanks();
        if (p < end && *p == '+')
            p++;
        auto r = std::from_chars(p, end, f);
        if (r.ec != std::errc())
            return 0;
        p = r.ptr;
    }
    entry->id = id;
    entry->pos = map_pos{v[0], v[1]};
    if (stop)
        *stop = p;
    return 1;
}

// Parses one entry from [text, end): 1 when its numbers were read. *whole
// (optional) becomes 1 when nothing but blanks follows them up to end.
int line2data(map_searchentry *entry, const char *text, const char *end, int *whole) {
    if (whole)
        *whole = 0;
    entry->id = 0;
    entry->pos = map_pos{0, 0};
    entry->name[0] = entry->info[0] = 0;
    const char *p = text;
    char *fields[2] = {entry->name, entry->info};
    for (char *field : fields) {
        int n = 0;
        while (p < end && *p) {
            if (n < MAP_SEARCH_TEXTLEN - 1)
                field[n++] = *p;
            p++;
        }
        field[n] = 0;
        if (p >= end)
            return 0;
        p++; // the NUL
    }
    const char *stop = nullptr;
    if (!parse_numbers(entry, p, end, &stop))
        return 0;
    while (stop < end && (*stop == ' ' || *stop == '\t'))
        stop++;
    if (whole)
        *whole = stop == end ? 1 : 0;
    return 1;
}
} // namespace

int map_search_line2data(map_searchentry *entry, const char *text, const char *end) {
    return line2data(entry, text, end, nullptr);
}

int map_search_format(char *out, const char *info, const char *name, int64_t id, float lon, float lat) {
    if (!name)
        name = "";
    if (!info)
        info = "";
    // "%lld %f %f\n", through to_chars: the same digits as printf (both
    // round the exact value to six decimals) at a fraction of the cost,
    // which the rebuild of a large index feels.
    char nums[96];
    char *q = std::to_chars(nums, nums + 32, static_cast<long long>(id)).ptr;
    *q++ = ' ';
    q = std::to_chars(q, q + 30, static_cast<double>(lon), std::chars_format::fixed, 6).ptr;
    *q++ = ' ';
    q = std::to_chars(q, q + 30, static_cast<double>(lat), std::chars_format::fixed, 6).ptr;
    *q++ = '\n';
    int nl = static_cast<int>(q - nums);
    size_t room = MAP_SEARCH_WRITELEN - static_cast<size_t>(nl) - 2; // two NULs
    size_t name_len = utf8_cut(name, strlen(name), MAP_SEARCH_TEXTLEN - 1);
    size_t info_len = utf8_cut(info, strlen(info), MAP_SEARCH_TEXTLEN - 1);
    // The info text is never shown, so it gives way first.
    if (name_len + info_len > room) {
        size_t keep = name_len < room ? room - name_len : 0;
        info_len = utf8_cut(info, info_len, keep);
        if (name_len > room)
            name_len = utf8_cut(name, name_len, room);
    }
    char *o = put_text(out, name, name_len);
    o = put_text(o, info, info_len);
    memcpy(o, nums, static_cast<size_t>(nl));
    return static_cast<int>(o - out) + nl;
}

int map_search_add(const char *info, const char *name, int64_t id, float lon, float lat) {
    if (map_search_disabled)
        return 0;
    search_open(true);
    if (map_search_fd <= 0)
        return 0;
    char buf[MAP_SEARCH_WRITELEN];
    int len = map_search_format(buf, info, name, id, lon, lat);
    if (lseek(map_search_fd, 0, SEEK_END) < 0)
        return 0;
    ssize_t w = write(map_search_fd, buf, static_cast<size_t>(len));
    if (w != len) {
        d_printf("map_search_add: write failed: %s", w < 0 ? strerror(errno) : "short write");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- reading an entry at a position

// The entry containing pos starts after the last line feed before pos. The
// window normally holds it (entries written here are at most 128 bytes); a
// foreign file with longer entries is searched further back. The start of the
// file is the start of its first entry.
int64_t maps_readpos(int64_t pos, map_searchentry *entry, int *length) {
    if (map_search_fd <= 0 || pos < 0)
        return -1;
    int64_t wstart = pos > MAP_SEARCH_BACKSTEP ? pos - MAP_SEARCH_BACKSTEP : 0;
    ssize_t n = file_read_at(map_search_fd, maps_line, MAP_SEARCH_LINELEN, wstart);
    if (n <= 0 || pos - wstart >= n)
        return -1;
    int64_t start = wstart == 0 ? 0 : -1;
    for (int64_t i = 0; i < pos - wstart; i++)
        if (maps_line[i] == '\n')
            start = wstart + i + 1;
    // No line feed in the window before pos: look further back.
    int64_t back = wstart;
    while (start < 0) {
        int64_t from = back > MAP_SEARCH_LINELEN ? back - MAP_SEARCH_LINELEN : 0;
        ssize_t m = file_read_at(map_search_fd, maps_line, static_cast<size_t>(back - from), from);
        if (m <= 0)
            return -1;
        for (int64_t i = m - 1; i >= 0; i--)
            if (maps_line[i] == '\n') {
                start = from + i + 1;
                break;
            }
        if (start < 0 && from == 0)
            start = 0;
        back = from;
    }
    if (start != wstart) {
        n = file_read_at(map_search_fd, maps_line, MAP_SEARCH_LINELEN, start);
        if (n <= 0)
            return -1;
    }
    maps_line[n] = 0;
    const char *lf = static_cast<const char *>(memchr(maps_line, '\n', static_cast<size_t>(n)));
    int64_t end;
    if (lf) {
        end = start + (lf - maps_line) + 1;
        map_search_line2data(entry, maps_line, lf);
    } else {
        // Longer than the window (its texts are cut anyway) or the last
        // entry without a line feed: find where it ends, and read its
        // numbers behind the last NUL before that end.
        int ok = map_search_line2data(entry, maps_line, maps_line + n);
        end = start + n;
        char buf[MAP_SEARCH_LINELEN];
        int64_t numbers_end = end;
        for (;;) {
            ssize_t m = file_read_at(map_search_fd, buf, sizeof buf, end);
            if (m <= 0)
                break;
            const char *l = static_cast<const char *>(memchr(buf, '\n', static_cast<size_t>(m)));
            if (l) {
                numbers_end = end + (l - buf);
                end = numbers_end + 1;
                break;
            }
            end += m;
            numbers_end = end;
        }
        if (!ok) {
            int64_t from = numbers_end - static_cast<int64_t>(sizeof buf) > start
                               ? numbers_end - static_cast<int64_t>(sizeof buf)
                               : start;
            ssize_t m = file_read_at(map_search_fd, buf, static_cast<size_t>(numbers_end - from), from);
            const char *nul = m > 0 ? static_cast<const char *>(memrchr(buf, 0, static_cast<size_t>(m))) : nullptr;
            if (nul)
                parse_numbers(entry, nul + 1, buf + m);
        }
    }
    *length = static_cast<int>(end - start);
    return start;
}

// ---------------------------------------------------------------- lookup

// A lower-bound search: the range [low, low + size) is where the first entry
// not sorting before text can start; everything before low sorts before text,
// and the entry at low + size (if any) does not. Matches of a prefix are
// contiguous in the sorted file and start at that entry, so the results are
// collected from low on, and they are the alphabetically first ones.
int map_search(const char *text, map_searchentry *results, int max) {
    if (map_search_disabled || !text || !results || max <= 0)
        return 0;
    map_search_open();
    d_printf("map_search searching for :'%s'", text);
    if (map_search_fd <= 0)
        return 0;
    int64_t total = file_size_of(map_search_fd);
    map_searchentry e;
    int len = 0;
    if (total <= 0) {
        d_printf("map_search something went wrong. i < 0 name:%s", text);
        return 0;
    }
    int64_t low = 0, size = total;
    while (size > MAP_SEARCH_RANGEMIN) {
        int64_t s = maps_readpos(low + static_cast<int64_t>(static_cast<uint64_t>(size) / 2), &e, &len);
        if (s < 0) {
            d_printf("map_search something went wrong. i < 0 name:%s", text);
            return 0;
        }
        if (s < low) // only in a file whose texts hold line feeds
            break;
        if (map_search_cmp(text, e.name) > 0) {
            int64_t nlow = s + len;
            size = low + size - nlow;
            low = nlow;
        } else {
            size = s - low;
        }
    }
    int64_t range_end = low + (size > 0 ? size : 0);
    size_t tl = strlen(text);
    int cnt = 0;
    int64_t pos = low;
    while (cnt < max && pos < total) {
        int64_t s = maps_readpos(pos, &e, &len);
        if (s < 0 || len <= 0)
            break;
        pos = s + len;
        if (cmp_prefix(text, e.name, tl) == 0) {
            results[cnt++] = e;
        } else if (map_search_cmp(e.name, text) > 0 || s > range_end) {
            break; // past the matches (or an unsorted file)
        }
    }
    return cnt;
}

// ---------------------------------------------------------------- rebuild

namespace {

// One entry of the rebuild's list: its name's first sixteen folded bytes as
// a big-endian key (most comparisons end there, also for names that share a
// "Rue de la " or "Avenue du "), the entry in the buffer and its place in the
// file.
struct maps_item {
    uint64_t key;
    uint64_t key2;
    const char *p;
    int seq;
};
static_assert(sizeof(maps_item) == 32, "a page of items fits one tracked block");

constexpr int PAGE = 1 << MAP_SEARCH_PAGEBITS;

struct maps_sortstate {
    char *chunk[MAP_SEARCH_CHUNKS_MAX];
    int chunks;
    maps_item **page; // page table (tracked)
    int pages;
    int page_cap;   // entries of the page table
    int last_alloc; // entries allocated in the last page
    int cnt;        // entries
};

maps_sortstate ss;

inline maps_item &item(int i) {
    return ss.page[i >> MAP_SEARCH_PAGEBITS][i & (PAGE - 1)];
}

// Zero bytes behind the filled part of every buffer of entries, so that the
// key of a name can be read eight bytes at a time.
constexpr int SLACK = 16;

// Eight folded bytes of name as a big-endian number; *ended when the name
// ends within them (the rest is zero). The eight bytes are read at once and
// folded together (ASCII 'A' to 'Z' lower-cased, nothing else changed).
uint64_t name_key(const char *name, bool *ended) {
    uint64_t v;
    memcpy(&v, name, sizeof v); // the first byte lowest
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    uint64_t zero = (v - ONES) & ~v & HIGH; // its lowest bit marks the first NUL
    *ended = zero != 0;
    if (zero) {
        int at = __builtin_ctzll(zero) / 8;
        v &= at ? ~0ull >> (64 - 8 * at) : 0;
    }
    uint64_t low7 = v & ~HIGH;
    uint64_t upper = ((low7 + (0x80 - 'A') * ONES) ^ (low7 + (0x7f - 'Z') * ONES)) & ~v & HIGH;
    return __builtin_bswap64(v | upper >> 2);
}

// The id of a listed entry (its texts end with NULs inside the buffer).
long long item_id(const maps_item &a) {
    const char *p = a.p + strlen(a.p) + 1;
    p += strlen(p) + 1;
    while (*p == ' ' || *p == '\t')
        p++;
    long long id = 0;
    std::from_chars(p, p + 24, id);
    return id;
}

// The order of map_search_cmp on the names; equal names are ordered by id,
// so that repeated entries end up next to each other.
inline int item_cmp(const maps_item &a, const maps_item &b) {
    if (a.key != b.key)
        return a.key < b.key ? -1 : 1;
    if (a.key2 != b.key2)
        return a.key2 < b.key2 ? -1 : 1;
    // Equal keys: a name shorter than sixteen bytes ends inside the key, and
    // then both do.
    int c = ((a.key & 0xff) == 0 || (a.key2 & 0xff) == 0) ? 0 : map_search_cmp(a.p + 16, b.p + 16);
    if (c)
        return c;
    long long x = item_id(a), y = item_id(b);
    if (x != y)
        return x < y ? -1 : 1;
    // The same name and id: the entry met first in the file comes first, and
    // so is the one kept.
    return a.seq < b.seq ? -1 : a.seq > b.seq ? 1 : 0;
}

inline void item_swap(int i, int j) {
    maps_item t = item(i);
    item(i) = item(j);
    item(j) = t;
}

void sortstate_free() {
    for (int i = 0; i < ss.chunks; i++)
        ml_free(ss.chunk[i]);
    for (int i = 0; i < ss.pages; i++)
        ml_free(ss.page[i]);
    ml_free(ss.page);
    ss = maps_sortstate{};
}

// Appends an entry pointer; false when memory ran out. The last page grows
// by MAP_SEARCH_PTRSTEP entries up to a full page, then a new page begins.
bool list_add(const char *p) {
    int cap = ss.pages ? (ss.pages - 1) * PAGE + ss.last_alloc : 0;
    if (ss.cnt == cap) {
        if (ss.pages > 0 && ss.last_alloc < PAGE) {
            int n = ss.last_alloc + MAP_SEARCH_PTRSTEP;
            if (n > PAGE)
                n = PAGE;
            if (!ml_grow(&ss.page[ss.pages - 1], &ss.last_alloc, n, 0, nullptr))
                return false;
        } else {
            if (!ml_grow(&ss.page, &ss.page_cap, ss.pages + 1, 16, nullptr))
                return false;
            auto *pg = static_cast<maps_item *>(ml_malloc(sizeof(maps_item) * MAP_SEARCH_PTRSTEP));
            if (!pg)
                return false;
            ml_addinfo(pg, "maps_ptr");
            ss.page[ss.pages++] = pg;
            ss.last_alloc = MAP_SEARCH_PTRSTEP;
        }
    }
    maps_item &it = item(ss.cnt);
    it.seq = ss.cnt++;
    it.p = p;
    bool ended = false;
    it.key = name_key(p, &ended);
    it.key2 = ended ? 0 : name_key(p + 8, &ended);
    return true;
}

// Reads the file into chunks and splits it into entries. A line feed or
// carriage return ends an entry only after its two NULs, so line ends inside
// the texts do not split it. A last entry without a line end is kept when it
// has its two NULs: a line feed is put behind it in the buffer.
bool read_entries(int fd, int64_t total) {
    int64_t done = 0;
    int carry = 0; // bytes of an unfinished entry moved to the next chunk
    const char *prev = nullptr;
    int prev_len = 0;
    int nuls = 0;
    bool skipping = false; // inside an entry too long to carry over: dropped
    bool at_start = true;  // before the first byte of an entry
    char *c = nullptr;     // the chunk being split, fill bytes of it used
    int fill = 0;
    int entry = -1; // start of the current entry in c, -1 between entries
    while (done < total) {
        if (ss.chunks == MAP_SEARCH_CHUNKS_MAX)
            return false;
        c = static_cast<char *>(ml_malloc(MAP_SEARCH_CHUNK + SLACK));
        if (!c)
            return false;
        ml_addinfo(c, "maps_buf");
        ss.chunk[ss.chunks++] = c;
        if (carry)
            memcpy(c, prev, static_cast<size_t>(prev_len));
        fill = carry;
        while (fill < MAP_SEARCH_CHUNK && done < total) {
            ssize_t r = file_read_at(fd, c + fill, static_cast<size_t>(MAP_SEARCH_CHUNK - fill), done);
            if (r <= 0)
                return false;
            fill += static_cast<int>(r);
            done += r;
        }
        memset(c + fill, 0, SLACK);
        d_printf("                 got %ld", static_cast<long>(done));
        entry = carry ? 0 : -1;
        int i = carry;
        while (i < fill) {
            if (at_start) {
                while (i < fill && (c[i] == '\n' || c[i] == '\r'))
                    i++;
                if (i == fill)
                    break;
                at_start = false;
                entry = i;
                nuls = 0;
            }
            // The two NULs, then the line end.
            while (nuls < 2 && i < fill) {
                const char *z = static_cast<const char *>(memchr(c + i, 0, static_cast<size_t>(fill - i)));
                if (!z) {
                    i = fill;
                    break;
                }
                nuls++;
                i = static_cast<int>(z - c) + 1;
            }
            while (i < fill && c[i] != '\n' && c[i] != '\r')
                i++;
            if (i == fill)
                break;
            if (!skipping && !list_add(c + entry))
                return false;
            skipping = false;
            at_start = true;
            entry = -1;
            i++;
        }
        carry = 0;
        if (!at_start && !skipping && entry >= 0) {
            prev = c + entry;
            prev_len = fill - entry;
            if (prev_len > MAP_SEARCH_CHUNK / 2) {
                d_printf("map_search_sort: entry of more than %d bytes dropped", MAP_SEARCH_CHUNK / 2);
                skipping = true;
            } else {
                carry = prev_len;
            }
        }
    }
    if (at_start || skipping || entry < 0 || nuls < 2)
        return true;
    // The last entry has no line end.
    char *tail = c + entry;
    int len = fill - entry;
    if (fill == MAP_SEARCH_CHUNK) {
        // No room behind it in its chunk: it moves to a chunk of its own.
        if (ss.chunks == MAP_SEARCH_CHUNKS_MAX)
            return false;
        char *n = static_cast<char *>(ml_malloc(static_cast<size_t>(len) + 1 + SLACK));
        if (!n)
            return false;
        ml_addinfo(n, "maps_buf");
        ss.chunk[ss.chunks++] = n;
        memcpy(n, tail, static_cast<size_t>(len));
        memset(n + len + 1, 0, SLACK);
        tail = n;
    }
    tail[len] = '\n';
    return list_add(tail);
}

void qs_push(int start, int len) {
    if (!ml_grow(&maps_qs_data, &maps_qs_size, maps_qs_pos + 1, MAP_SEARCH_QSSTEP, nullptr))
        errorexit(-1);
    maps_qs_data[maps_qs_pos++] = maps_qs_segment{len, start};
}

// Quicksort without recursion over count entries of the list from start; the
// explicit stack lives on the heap and is freed when it runs empty.
void quicksort(int start, int count) {
    if (count < 2)
        return;
    qs_push(start, count);
    int processed = 0;
    while (maps_qs_pos > 0) {
        maps_qs_segment seg = maps_qs_data[--maps_qs_pos];
        if (maps_qs_pos == 0) {
            ml_free(maps_qs_data);
            maps_qs_data = nullptr;
            maps_qs_size = 0;
        }
        int b = seg.start, len = seg.len;
        if (len > 50)
            item_swap(b, b + len / 2);
        int p = 0, j = 1, k = len - 1;
        // Entered at least once, so that a pair is ordered too.
        do {
            while (j < k && (item_cmp(item(b + j), item(b + p)) <= 0 || j == p))
                j++;
            while (j < k && (item_cmp(item(b + k), item(b + p)) > 0 || k == p))
                k--;
            if (j < k) {
                item_swap(b + k, b + j);
                item_swap(b + j, b + p);
                p = j;
                j++;
                k--;
            }
            if (j == k) {
                if (item_cmp(item(b + j), item(b + p)) <= 0) {
                    item_swap(b + j, b + p);
                    p = j;
                } else {
                    item_swap(b + j - 1, b + p);
                    p = j - 1;
                }
            }
            if (j == p)
                j++;
            if (k == p)
                k--;
        } while (j < k);
        if (p > 1)
            qs_push(b, p);
        if (len - p - 1 > 1)
            qs_push(b + p + 1, len - p - 1);
        if (++processed % MAP_SEARCH_QSREPORT == 0) {
            char msg[64];
            snprintf(msg, sizeof msg, "sorting search.mapidx %d", maps_qs_pos);
            status_report(msg, 0);
            main_wnd_update();
        }
    }
}

inline maps_item &item_in(maps_item **pages, int i) {
    return pages[i >> MAP_SEARCH_PAGEBITS][i & (PAGE - 1)];
}

// Byte at of an item's folded name: from its key up to 16, then from the
// name itself (only asked for while no earlier byte is the name's end).
inline unsigned key_byte(const maps_item &it, int at) {
    if (at >= 16)
        return fold(static_cast<unsigned char>(it.p[at]));
    uint64_t k = at < 8 ? it.key : it.key2;
    return static_cast<unsigned>(k >> (56 - 8 * (at & 7))) & 0xff;
}

constexpr int RADIX_SMALL = 32; // ranges sorted by insertion
constexpr int RADIX_DEPTH = 64; // bytes of the names the radix sort looks at

// Sorts the items [lo, hi), already in the list's pages (ss.page), by
// item_cmp: by insertion, or by the quicksort when there are many.
void sort_range(int lo, int hi) {
    if (hi - lo >= RADIX_SMALL) {
        quicksort(lo, hi - lo);
        return;
    }
    for (int i = lo + 1; i < hi; i++) {
        maps_item v = item(i);
        int j = i;
        for (; j > lo && item_cmp(v, item(j - 1)) < 0; j--)
            item(j) = item(j - 1);
        item(j) = v;
    }
}

// Sorts the items [lo, hi) of src, whose names are equal in their first `at`
// folded bytes (none of them the end), into the same range of the list's
// pages (ss.page; src is either those or other, the second set): a
// most-significant-digit radix sort on the folded bytes of the names, one
// byte a level; a short range, names that end here (equal: their ids and
// places decide) and names equal beyond RADIX_DEPTH bytes by item_cmp.
void radix(maps_item **src, maps_item **other, int lo, int hi, int at) {
    for (;;) {
        int n = hi - lo;
        if (n < RADIX_SMALL || at == RADIX_DEPTH) {
            if (src != ss.page)
                for (int i = lo; i < hi; i++)
                    item(i) = item_in(src, i);
            sort_range(lo, hi);
            return;
        }
        // Eight bytes of the keys that all share are passed at once, unless
        // the names end in them (then they are equal).
        if (at == 0 || at == 8) {
            const maps_item &f = item_in(src, lo);
            uint64_t v = at == 0 ? f.key : f.key2;
            int i = lo + 1;
            while (i < hi && (at == 0 ? item_in(src, i).key : item_in(src, i).key2) == v)
                i++;
            if (i == hi && ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) == 0) {
                at += 8;
                continue;
            }
        }
        int count[256] = {};
        for (int i = lo; i < hi; i++)
            count[key_byte(item_in(src, i), at)]++;
        int start[257];
        start[0] = lo;
        int used = 0;
        for (int c = 0; c < 256; c++) {
            start[c + 1] = start[c] + count[c];
            used += count[c] > 0;
        }
        if (used == 1 && !count[0]) {
            at++;
            continue;
        }
        int next[256];
        memcpy(next, start, sizeof next);
        for (int i = lo; i < hi; i++) {
            const maps_item &it = item_in(src, i);
            item_in(other, next[key_byte(it, at)]++) = it;
        }
        if (count[0]) {
            for (int i = start[0]; i < start[1]; i++)
                item(i) = item_in(other, i);
            sort_range(start[0], start[1]);
        }
        for (int c = 1; c < 256; c++)
            if (count[c])
                radix(other, src, start[c], start[c + 1], at + 1);
        return;
    }
}

// Sorts the list by item_cmp, through a second set of pages of the same
// sizes. The order is that of the comparison alone, which orders any two
// entries. False when memory ran out.
bool sort_list() {
    if (ss.cnt < 2)
        return true;
    auto **other = static_cast<maps_item **>(ml_malloc_tagged(sizeof(maps_item *) * ss.pages, "maps_ptr"));
    bool ok = other != nullptr;
    int made = 0;
    for (; ok && made < ss.pages; made++) {
        int size = made == ss.pages - 1 ? ss.last_alloc : PAGE;
        other[made] =
            static_cast<maps_item *>(ml_malloc_tagged(sizeof(maps_item) * static_cast<size_t>(size), "maps_ptr"));
        ok = other[made] != nullptr;
    }
    // The first level spreads by two bytes at once.
    constexpr int BUCKETS = 1 << 16;
    auto *count = ok ? static_cast<int *>(ml_malloc_tagged(sizeof(int) * (BUCKETS + 1), "maps_cnt")) : nullptr;
    ok = ok && count;
    if (ok) {
        memset(count, 0, sizeof(int) * (BUCKETS + 1));
        for (int i = 0; i < ss.cnt; i++)
            count[(item(i).key >> 48) + 1]++;
        for (int b = 0; b < BUCKETS; b++)
            count[b + 1] += count[b];
        for (int i = 0; i < ss.cnt; i++) {
            const maps_item &it = item(i);
            item_in(other, count[it.key >> 48]++) = it;
        }
        // count[b] is now the end of spread b.
        int from = 0;
        for (int b = 0; b < BUCKETS; b++) {
            if (count[b] > from)
                radix(other, ss.page, from, count[b], 2);
            from = count[b];
        }
    }
    ml_free(count);
    for (int i = 0; other && i < made; i++)
        ml_free(other[i]);
    ml_free(other);
    return ok;
}

// Digits from p on: the position behind them (p when there are none).
inline const char *digits(const char *p) {
    while (*p >= '0' && *p <= '9')
        p++;
    return p;
}

// A coordinate as the formatter writes it: an optional '-', one to three
// digits without a leading zero, '.', six digits. The position behind it, or
// nullptr.
const char *canonical_coord(const char *p) {
    if (*p == '-')
        p++;
    const char *d = digits(p);
    if (d == p || d - p > 3 || (*p == '0' && d - p > 1) || *d != '.')
        return nullptr;
    const char *f = digits(d + 1);
    return f - d == 7 ? f : nullptr;
}

// The length of the entry at p, its line feed included, when it is in the
// very form map_search_format gives it (texts without line ends that need no
// cut, "%lld %f %f" with to_chars' digits, one line feed), so that the rebuild
// can copy it as it is; 0 otherwise. *id gets its id.
int canonical_length(const char *p, long long *id) {
    const char *q = p;
    for (int field = 0; field < 2; field++) {
        const char *s = q;
        while (*q && *q != '\n' && *q != '\r')
            q++;
        if (*q || q - s > MAP_SEARCH_TEXTLEN - 1)
            return 0;
        q++;
    }
    const char *n = q;
    if (*q == '-')
        q++;
    const char *d = digits(q);
    if (d == q || (*q == '0' && d - q > 1) || *d != ' ')
        return 0;
    auto r = std::from_chars(n, d, *id);
    if (r.ec != std::errc() || (*n == '-' && *id == 0))
        return 0;
    q = canonical_coord(d + 1);
    if (!q || *q != ' ')
        return 0;
    q = canonical_coord(q + 1);
    if (!q || *q != '\n')
        return 0;
    int len = static_cast<int>(q + 1 - p);
    return len <= MAP_SEARCH_WRITELEN ? len : 0;
}

// Buffered writer of the new index file.
struct maps_writer {
    int fd;
    char *buf;
    int fill;
    bool failed;
};
constexpr int WRITEBUF = 1 << 16;
constexpr int MAP_SEARCH_PREFETCH = 16; // entries the write loop reads ahead

void writer_flush(maps_writer *w) {
    if (!w->failed && w->fill > 0 && !file_write_all(w->fd, w->buf, static_cast<size_t>(w->fill)))
        w->failed = true;
    w->fill = 0;
}

} // namespace

int map_search_sort() {
    app_status = 1;
    d_printf("map_search_sort entering");
    map_search_init();
    map_search_disabled = 1;
    char path[MAP_SEARCH_PATHLEN];
    map_search_get_filename(path, sizeof path);
    d_printf("map_search_sort: src:%s", path);
    auto give_up = [&](int result) {
        sortstate_free();
        ml_free(maps_qs_data);
        maps_qs_data = nullptr;
        maps_qs_size = maps_qs_pos = 0;
        map_search_disabled = 0;
        app_status = 0;
        return result;
    };
    struct stat st;
    if (stat(path, &st) != 0) {
        d_printf("map_search_sort: error on stat %s", path);
        return give_up(-1);
    }
    if (!S_ISREG(st.st_mode)) {
        d_printf("map_search_sort: %s is not a regular file", path);
        return give_up(-1);
    }
    d_printf("map_search_sort: read %ld of data", static_cast<long>(st.st_size));
    if (st.st_size > static_cast<int64_t>(MAP_SEARCH_CHUNK) * MAP_SEARCH_CHUNKS_MAX / 2) {
        d_printf("map_search_sort: %s is too large to rebuild", path);
        return give_up(-1);
    }
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0 || fstat(fd, &st) != 0) {
        d_printf("map_search_sort: cannot open %s: %s", path, strerror(errno));
        if (fd >= 0)
            close(fd);
        return give_up(-1);
    }
    bool ok = read_entries(fd, st.st_size);
    close(fd);
    if (!ok) {
        d_printf("map_search_sort: cannot read %s", path);
        return give_up(-1);
    }
    d_printf("map_search_sort: found %d entrys", ss.cnt);
    if (!sort_list()) {
        d_printf("map_search_sort: out of memory while sorting %s", path);
        return give_up(-1);
    }
    d_printf("map_search_sort: finished sorting.");

    // The sorted entries go to a temporary file that replaces the index only
    // when it is complete, so a failed or interrupted rebuild keeps the old one.
    // It is created new, so a file or link already under that name is never followed.
    char tmp[MAP_SEARCH_PATHLEN + FILE_TMPSUFFIXMAX];
    maps_writer w{file_create_beside(path, tmp, sizeof tmp), nullptr, 0, false};
    if (w.fd < 0) {
        d_printf("map_search_sort: cannot create a file beside %s: %s", path, strerror(errno));
        return give_up(-1);
    }
    w.buf = static_cast<char *>(ml_malloc(WRITEBUF));
    // The keys come from the entries as they are written, at the offsets
    // they get.
    search_keyset *keys = search_keys_begin();
    int64_t offset = 0;
    int written = 0, valid = 0;
    map_searchentry parsed[2]; // this entry and the one before, when they had to be parsed
    const char *last_name = "";
    long long last_id = 0;
    for (int i = 0; i < ss.cnt && !w.failed; i++) {
        const char *p = item(i).p;
        // In sorted order the entries lie all over the buffer: ask for the
        // next ones early, so that the copy does not wait for memory.
        if (i + MAP_SEARCH_PREFETCH < ss.cnt)
            __builtin_prefetch(item(i + MAP_SEARCH_PREFETCH).p);
        long long id = 0;
        const char *name = p;
        map_searchentry *cur = nullptr;
        // Entries as the importer and map_search_add write them are copied
        // as they are; others are parsed and written anew.
        int copy = canonical_length(p, &id);
        if (copy > 0) {
            valid++;
        } else {
            // Each entry ends at its line end, which lies inside its chunk.
            const char *e = p + strlen(p) + 1;
            e += strlen(e) + 1;
            while (*e != '\n' && *e != '\r')
                e++;
            cur = &parsed[i & 1];
            int whole = 0;
            line2data(cur, p, e, &whole);
            valid += whole;
            id = cur->id;
            name = cur->name;
        }
        // (Only entries of equal keys can be out of order here.)
        if (i > 0 && item(i).key == item(i - 1).key && item(i).key2 == item(i - 1).key2 &&
            map_search_cmp(last_name, name) > 0)
            d_printf("sorting went wrong. %d '%s' < %d '%s'", i - 1, last_name, i, name);
        // Repeated entries: the same object under the same name.
        bool repeated = i > 0 && id == last_id && map_search_cmp(name, last_name) == 0;
        if (!repeated) {
            if (w.fill > WRITEBUF - MAP_SEARCH_WRITELEN)
                writer_flush(&w);
            const char *out = p;
            int len = copy;
            if (copy > 0) {
                memcpy(w.buf + w.fill, p, static_cast<size_t>(copy));
            } else {
                out = w.buf + w.fill;
                len = map_search_format(w.buf + w.fill, cur->info, cur->name, cur->id, cur->pos.lon, cur->pos.lat);
            }
            w.fill += len;
            // The texts as written, each ended by its NUL.
            if (keys)
                search_keys_entry(keys, out, out + strlen(out) + 1, offset);
            offset += len;
            written++;
        }
        last_name = name;
        last_id = id;
        if (i % MAP_SEARCH_SAVEREPORT == 0) {
            char msg[64];
            snprintf(msg, sizeof msg, "save search.mapidx %d", i);
            status_report(msg, 0);
            main_wnd_update();
        }
    }
    writer_flush(&w);
    ml_free(w.buf);
    if (close(w.fd) != 0)
        w.failed = true;
    if (valid == 0 && st.st_size > 0) {
        // Random bytes, or an index whose line ends were lost: nothing in it
        // reads as an entry, and writing it anew would destroy what is there.
        d_printf("map_search_sort: %s holds no valid entry; left as it was", path);
        search_keys_free(keys);
        unlink(tmp);
        return give_up(MAP_SEARCH_NOENTRY);
    }
    // The keys are written before the index replaces the old one, so that
    // an interrupted rebuild leaves both files as they were. The entries'
    // buffers are done with: given back before the keys are sorted.
    sortstate_free();
    char keys_tmp[MAP_SEARCH_PATHLEN + 24];
    long keys_len = -1;
    if (w.failed)
        search_keys_free(keys);
    else
        keys_len = search_keys_write(keys, offset, keys_tmp, sizeof keys_tmp);
    if (w.failed || rename(tmp, path) != 0) {
        d_printf("map_search_sort: cannot write %s: %s", tmp, strerror(errno));
        unlink(tmp);
        if (keys_len >= 0)
            unlink(keys_tmp);
        return give_up(-1);
    }
    d_printf("map_search_sort: complete sorted");
    // The keys point into the index as it is now written.
    if (!search_keys_commit(keys_tmp, keys_len >= 0))
        d_printf("map_search_sort: no search keys; the plain prefix search answers");
    return give_up(written);
}
