// The driver's search over the name index, its keys and its addresses.
//
// Sections: files - kinds - the keys file (build) - reading keys, entries
// and addresses - matching a query - ranking and collapsing.
//
// search.mapkeys, sorted by its bytes (so `look -f` finds in it too):
//   header   TAB "tvk1 " the sizes of search.mapidx, search.mapaddr and
//            this file, each in 12 decimal digits, blank-separated, LF (a
//            TAB sorts before every key, so it is the first line)
//   key line folded word (at most 24 bytes) TAB one letter for the rank
//            and the source ('a' + 2 x rank, plus 1 for a line of
//            search.mapaddr, so "a" is a city of search.mapidx, "m" a
//            street, "p" an address line, "q" a POI), the byte offset of the
//            entry or line in base 36 (digits, then a to z), LF
//   e.g.     "yrjonkatu\tme5i\n"
//   town     a word of a town of some entry or address line, TAB 's0' LF
//            (once for all that have it): "helsinki\ts0\n"
// A keys file whose header does not give the sizes of the three files as
// they are now is stale or cut, and not used.
//
// search.mapaddr, one line per street (or addr:place) and town, written by
// the importer in any order:
//   street NUL town NUL base longitude SP base latitude (six decimals) TAB
//   houses separated by ';', each either
//     number ',' dx ',' dy                 one address
//     '~' first ',' last ',' step (',' dx ',' dy)...  an interpolation line
//   dx, dy in millionths of a degree from the base; numbers hold no ',' ';'
//   e.g.     "Yrjönkatu\0Helsinki\0024.938379 60.167000\t21,0,0;23,-120,85\n"
#include "search/search_find.h"

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "core/utf8.h"
#include "search/search_fold.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

int search_keys_fd = 0;
int search_addr_fd = 0;

namespace {

constexpr int KEYLINE_MAX = 48; // a key line with its line feed, and room for a terminator
constexpr int PROBE = 2 * KEYLINE_MAX;
constexpr int KEYLINES_MAX = 50000;         // key lines of one word read to narrow a query
constexpr int SEARCH_ADDR_CANDIDATES = 200; // address lines one query with a house number reads first
constexpr int HEADER_LEN = 45;              // "\ttvk1 " and three sizes of 12 digits, blanks, LF

// ---------------------------------------------------------------- files

void path_of(char *buf, size_t size, const char *name) {
    snprintf(buf, size, "%s/%s", datapath, name);
}

int64_t size_of(const char *name) {
    char p[MAP_SEARCH_PATHLEN + 16];
    path_of(p, sizeof p, name);
    struct stat st;
    if (stat(p, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

int open_file(const char *name) {
    char p[MAP_SEARCH_PATHLEN + 16];
    path_of(p, sizeof p, name);
    int fd = open(p, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------- kinds

struct kind_row {
    const char *word;
    search_rank rank;
};
// The kind words of the importer's info texts; every other word is a POI's.
constexpr kind_row KINDS[] = {
    {"city",              SEARCH_CITY   },
    {"town",              SEARCH_TOWN   },
    {"village",           SEARCH_VILLAGE},
    {"suburb",            SEARCH_SUBURB },
    {"hamlet",            SEARCH_HAMLET },
    {"quarter",           SEARCH_PLACE  },
    {"neighbourhood",     SEARCH_PLACE  },
    {"locality",          SEARCH_PLACE  },
    {"isolated dwelling", SEARCH_PLACE  },
    {"farm",              SEARCH_PLACE  },
    {"island",            SEARCH_PLACE  },
    {"islet",             SEARCH_PLACE  },
    {"motorway",          SEARCH_STREET },
    {"motorway link",     SEARCH_STREET },
    {"trunk road",        SEARCH_STREET },
    {"trunk link",        SEARCH_STREET },
    {"main road",         SEARCH_STREET },
    {"road",              SEARCH_STREET },
    {"street",            SEARCH_STREET },
    {"service road",      SEARCH_STREET },
    {"pedestrian street", SEARCH_STREET },
    {"footway",           SEARCH_STREET },
    {"path",              SEARCH_STREET },
    {"steps",             SEARCH_STREET },
    {"cycleway",          SEARCH_STREET },
    {"bridleway",         SEARCH_STREET },
    {"corridor",          SEARCH_STREET },
    {"track",             SEARCH_STREET },
    {"address",           SEARCH_ADDRESS},
};

constexpr int KIND_ROWS = sizeof KINDS / sizeof KINDS[0];
// The lengths of the kind words, measured once.
struct kind_lens {
    size_t n[KIND_ROWS];
    constexpr kind_lens() : n{} {
        for (int i = 0; i < KIND_ROWS; i++)
            while (KINDS[i].word[n[i]])
                n[i]++;
    }
};
constexpr kind_lens KIND_LENS;

constexpr const char *RANK_NAMES[SEARCH_RANKS] = {"city",  "town",   "village", "suburb", "hamlet",
                                                  "place", "street", "address", "poi"};

// Words that get no key: single letters and the articles and prepositions
// that many names share. They still narrow a query; a query of nothing but
// such words is answered by the plain prefix search of the index.
constexpr const char *STOP_WORDS[] = {"am",  "an",  "da",  "das", "de", "dei", "del", "della", "dem", "den",
                                      "der", "des", "di",  "die", "do", "dos", "du",  "el",    "et",  "im",
                                      "la",  "le",  "les", "lo",  "of", "the", "van", "von",   "zu",  "zum"};

// The kind word of an info text: up to its first ','.
size_t kind_len(const char *info) {
    const char *c = strchr(info, ',');
    return c ? static_cast<size_t>(c - info) : strlen(info);
}

void split_info(const char *info, char *kind, size_t ksize, char *town, size_t tsize) {
    size_t k = kind_len(info);
    snprintf(kind, ksize, "%.*s", static_cast<int>(k), info);
    const char *t = info + k;
    while (*t == ',' || *t == ' ')
        t++;
    snprintf(town, tsize, "%s", t);
}

// The stop words by their length, each packed into a number, so that a word
// is compared only with the stop words of its own length (and a long word
// with none).
constexpr int STOP_LEN_MAX = 5;
constexpr uint64_t pack_word(const char *w, int len) {
    uint64_t v = 0;
    for (int i = 0; i < len; i++)
        v = v << 8 | static_cast<unsigned char>(w[i]);
    return v;
}
struct stop_table {
    uint64_t word[STOP_LEN_MAX + 1][sizeof STOP_WORDS / sizeof STOP_WORDS[0]];
    int count[STOP_LEN_MAX + 1];
    constexpr stop_table() : word{}, count{} {
        for (const char *s : STOP_WORDS) {
            int n = 0;
            while (s[n])
                n++;
            word[n][count[n]++] = pack_word(s, n);
        }
    }
};
constexpr stop_table STOPS;

bool keyless(const char *w, int len) {
    if (len <= 1)
        return true;
    if (len > STOP_LEN_MAX)
        return false;
    uint64_t v = pack_word(w, len);
    for (int i = 0; i < STOPS.count[len]; i++)
        if (STOPS.word[len][i] == v)
            return true;
    return false;
}

} // namespace

search_rank search_rank_of(const char *info) {
    size_t k = kind_len(info);
    for (int i = 0; i < KIND_ROWS; i++)
        if (KIND_LENS.n[i] == k && KINDS[i].word[0] == info[0] && !memcmp(KINDS[i].word, info, k))
            return KINDS[i].rank;
    return SEARCH_POI;
}

const char *search_rank_name(search_rank r) {
    return r < SEARCH_RANKS ? RANK_NAMES[r] : "poi";
}

void search_find_reset() {
    if (search_keys_fd > 0)
        close(search_keys_fd);
    if (search_addr_fd > 0)
        close(search_addr_fd);
    search_keys_fd = 0;
    search_addr_fd = 0;
}

// ---------------------------------------------------------------- the keys file (build)

namespace {

// A key line is its word (folded, cut to SEARCH_KEYLEN bytes), a TAB and its
// tail (the letter and the offset in base 36, or "s0" for a town's word).
// The lines sort by their bytes: by word first (the words hold no byte below
// the TAB, so a word comes before its extensions), then by tail. The build
// keeps every line as four big-endian numbers, the word padded with zeros to
// 24 bytes in three and the tail padded to 8 bytes in one: so padded, they
// compare as the lines' bytes do.
static_assert(SEARCH_KEYLEN == 24, "a word is kept in three numbers of 8 bytes");
constexpr int TAIL_LEN = 8; // a letter and at most 7 digits (offsets below 78 GB)

// A growing array of T in pages of 4 MB, one tracked block each (the
// allocator's blocks are at most 8 MB).
template <typename T> struct paged {
    static_assert((sizeof(T) & (sizeof(T) - 1)) == 0, "elements of a power-of-two size");
    static constexpr int BITS = 22 - __builtin_ctz(sizeof(T));
    static constexpr long PAGE_N = 1L << BITS;
    static constexpr int PAGES_MAX = 1024;
    T *page[PAGES_MAX];
    int pages;
    long n;

    T &operator[](long i) { return page[i >> BITS][i & (PAGE_N - 1)]; }
    // Room for m elements in all; false when memory ran out.
    bool reserve(long m) {
        while (static_cast<long>(pages) * PAGE_N < m) {
            if (pages == PAGES_MAX)
                return false;
            auto *p = static_cast<T *>(ml_malloc_tagged(sizeof(T) * PAGE_N, "keys"));
            if (!p)
                return false;
            page[pages++] = p;
        }
        return true;
    }
    bool push(const T &v) {
        if (!reserve(n + 1))
            return false;
        (*this)[n++] = v;
        return true;
    }
    void release() {
        for (int i = 0; i < pages; i++)
            ml_free(page[i]);
        pages = 0;
        n = 0;
    }
};

// One key line: its word's bytes in three numbers and its tail in one.
struct key_rec {
    uint64_t k[4];
};

uint64_t be_load(const char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

void be_store(char *p, uint64_t v) {
    v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof v);
}

} // namespace

struct search_keyset {
    paged<key_rec> rec;
    bool failed;
    char info[MAP_SEARCH_TEXTLEN]; // the info text of the last entry
    size_t info_len;               // its length; sizeof info when none
    search_rank info_rank;         // its kind
};

namespace {

// The tail of the lines of an entry (src 'n') or address line ('a') at
// offset off, or of a town's word ('t'); 0 when the offset has too many digits.
uint64_t tail_of(search_rank rank, char src, int64_t off) {
    char t[TAIL_LEN] = {};
    if (src == 't') { // a word of a town: one line for all that have it
        t[0] = static_cast<char>('a' + 2 * SEARCH_RANKS);
        t[1] = '0';
    } else {
        t[0] = static_cast<char>('a' + 2 * rank + (src == 'a' ? 1 : 0));
        if (std::to_chars(t + 1, t + TAIL_LEN, static_cast<long long>(off), 36).ec != std::errc())
            return 0;
    }
    return be_load(t);
}

// The first n (0 to 8) of the eight bytes at p as a big-endian number, the
// others zero.
inline uint64_t first_bytes(const char *p, int n) {
    if (n <= 0)
        return 0;
    uint64_t v = be_load(p);
    return n >= 8 ? v : v & ~(~0ull >> (8 * n));
}

// The key of a word of the fold buffer (which has 24 bytes of room behind
// its text, so that the word is read in numbers of eight bytes).
void add_key(search_keyset *ks, const char *word, int len, uint64_t tail) {
    if (ks->failed || len <= 0)
        return;
    // The key is the word's first bytes, cut at a character boundary.
    int k = static_cast<int>(utf8_cut(word, static_cast<size_t>(len), SEARCH_KEYLEN));
    if (!ks->rec.push(key_rec{
            {first_bytes(word, k), first_bytes(word + 8, k - 8), first_bytes(word + 16, k - 16), tail}
    }))
        ks->failed = true;
}

// Keys for every word of a text (and, for a name, of nothing else: a town's
// words only narrow, they never find).
void add_words(search_keyset *ks, const char *text, size_t n, search_rank rank, char src, int64_t off) {
    char f[MAP_SEARCH_TEXTLEN * 2 + SEARCH_KEYLEN];
    int fl = search_fold(text, n, f, MAP_SEARCH_TEXTLEN * 2);
    memset(f + fl, 0, SEARCH_KEYLEN);
    search_word w[SEARCH_FOLD_WORDS_MAX];
    int cnt = search_fold_words(f, w, SEARCH_FOLD_WORDS_MAX);
    uint64_t tail = cnt ? tail_of(rank, src, off) : 0;
    if (cnt && !tail)
        ks->failed = true;
    for (int i = 0; i < cnt; i++) {
        bool again = false; // one key per word, even when the name repeats it
        for (int j = 0; j < i; j++)
            again = again || (w[j].len == w[i].len && !memcmp(w[j].p, w[i].p, static_cast<size_t>(w[i].len)));
        if (!again && !keyless(w[i].p, w[i].len))
            add_key(ks, w[i].p, w[i].len, tail);
    }
}

// Walks the lines of a file in order: calls each(start offset, line, length
// without the line feed). Lines longer than max are skipped.
template <typename F> bool each_line(int fd, int max, F each) {
    int64_t total = file_size_of(fd);
    if (total < 0)
        return false;
    constexpr size_t BUF = 1 << 20;
    char *buf = static_cast<char *>(ml_malloc_tagged(BUF, "keysrd"));
    if (!buf)
        return false;
    int64_t base = 0; // file offset of buf[0]
    size_t fill = 0;
    bool ok = true;
    while (base + static_cast<int64_t>(fill) < total) {
        ssize_t r = file_read_at(fd, buf + fill, BUF - fill, base + static_cast<int64_t>(fill));
        if (r <= 0) {
            ok = false;
            break;
        }
        fill += static_cast<size_t>(r);
        size_t pos = 0;
        for (;;) {
            // A line ends at a line feed behind its two NULs (line feeds do
            // not occur inside the texts as written, but a foreign file may
            // hold them: the NULs decide, as for the rebuild).
            const char *p = buf + pos;
            const char *e = buf + fill;
            const char *q = p;
            for (int nul = 0; nul < 2 && q; nul++) {
                q = static_cast<const char *>(memchr(q, 0, static_cast<size_t>(e - q)));
                q = q ? q + 1 : nullptr;
            }
            q = q ? static_cast<const char *>(memchr(q, '\n', static_cast<size_t>(e - q))) : nullptr;
            if (!q)
                break;
            if (q - p <= max)
                each(base + static_cast<int64_t>(pos), p, static_cast<int>(q - p));
            pos = static_cast<size_t>(q - buf) + 1;
        }
        if (pos == 0 && fill == BUF) {
            // One line fills the buffer: skip to its end.
            const char *lf = nullptr;
            int64_t at = base + static_cast<int64_t>(fill);
            char tmp[4096];
            while (!lf) {
                ssize_t m = file_read_at(fd, tmp, sizeof tmp, at);
                if (m <= 0)
                    break;
                lf = static_cast<const char *>(memchr(tmp, '\n', static_cast<size_t>(m)));
                at += lf ? (lf - tmp) + 1 : m;
            }
            base = at;
            fill = 0;
            continue;
        }
        memmove(buf, buf + pos, fill - pos);
        base += static_cast<int64_t>(pos);
        fill -= pos;
    }
    ml_free(buf);
    return ok;
}

struct key_writer {
    int fd;
    char buf[1 << 16];
    int fill;
    bool failed;
};

void kw_flush(key_writer *w) {
    if (!w->failed && w->fill > 0 && !file_write_all(w->fd, w->buf, static_cast<size_t>(w->fill)))
        w->failed = true;
    w->fill = 0;
}

void kw_put(key_writer *w, const char *s, size_t n) {
    if (w->fill + static_cast<int>(n) > static_cast<int>(sizeof w->buf))
        kw_flush(w);
    memcpy(w->buf + w->fill, s, n);
    w->fill += static_cast<int>(n);
}

// The byte at of a record's line (its word padded to 24 bytes, its tail).
inline unsigned rec_byte(const key_rec &r, int at) {
    return static_cast<unsigned>(r.k[at >> 3] >> (56 - 8 * (at & 7))) & 0xff;
}

inline bool rec_less(const key_rec &a, const key_rec &b) {
    for (int i = 0; i < 4; i++)
        if (a.k[i] != b.k[i])
            return a.k[i] < b.k[i];
    return false;
}

constexpr long RADIX_SMALL = 32; // ranges sorted by insertion

// Sorts the records [lo, hi) of *src, equal in their first `at` bytes, by
// the bytes from there on (a most-significant-digit radix sort, one byte a
// level); the result lands in the same range of *out (src or the other).
void rec_sort(paged<key_rec> *src, paged<key_rec> *other, paged<key_rec> *out, long lo, long hi, int at) {
    for (;;) {
        long n = hi - lo;
        // Among the tails, a range often is in order already: the lines of
        // one word and kind come in the order of their offsets.
        if (at >= 24 && n >= RADIX_SMALL) {
            long i = lo + 1;
            while (i < hi && (*src)[i - 1].k[3] <= (*src)[i].k[3])
                i++;
            if (i == hi)
                at = 32;
        }
        if (n < RADIX_SMALL || at == 32) {
            if (at < 32)
                for (long i = lo + 1; i < hi; i++) {
                    key_rec v = (*src)[i];
                    long j = i;
                    for (; j > lo && rec_less(v, (*src)[j - 1]); j--)
                        (*src)[j] = (*src)[j - 1];
                    (*src)[j] = v;
                }
            if (out != src)
                for (long i = lo; i < hi; i++)
                    (*out)[i] = (*src)[i];
            return;
        }
        // A number of eight bytes that all share is passed at once: the
        // zeros behind a short word, the words of one group.
        if ((at & 7) == 0) {
            uint64_t v = (*src)[lo].k[at >> 3];
            long i = lo + 1;
            while (i < hi && (*src)[i].k[at >> 3] == v)
                i++;
            if (i == hi) {
                at += 8;
                continue;
            }
        }
        long count[256] = {};
        for (long i = lo; i < hi; i++)
            count[rec_byte((*src)[i], at)]++;
        long start[256];
        long pos = lo;
        int used = 0;
        for (int c = 0; c < 256; c++) {
            start[c] = pos;
            pos += count[c];
            used += count[c] > 0;
        }
        if (used == 1) {
            at++;
            continue;
        }
        long next[256];
        memcpy(next, start, sizeof next);
        for (long i = lo; i < hi; i++) {
            const key_rec &r = (*src)[i];
            (*other)[next[rec_byte(r, at)]++] = r;
        }
        for (int c = 0; c < 256; c++)
            if (count[c])
                rec_sort(other, src, out, start[c], start[c] + count[c], at + 1);
        return;
    }
}

// The bytes of a number of 8 zero-padded bytes that are not padding (v > 0).
inline size_t padded_len(uint64_t v) {
    return 8 - static_cast<size_t>(__builtin_ctzll(v) / 8);
}

// Writes the key lines in their order behind the header: the records
// sorted, a repeated line (a town's word met again) written once. The bytes
// written, -1 on failure.
long long write_lines(search_keyset *ks, key_writer *w) {
    long n = ks->rec.n;
    paged<key_rec> scratch{};
    if (!scratch.reserve(n)) {
        scratch.release();
        return -1;
    }
    // The first level spreads by two bytes at once.
    auto *count = static_cast<long *>(ml_malloc_tagged(sizeof(long) * (65536 + 1), "keys"));
    if (!count) {
        scratch.release();
        return -1;
    }
    memset(count, 0, sizeof(long) * (65536 + 1));
    for (long i = 0; i < n; i++)
        count[(ks->rec[i].k[0] >> 48) + 1]++;
    for (int b = 0; b < 65536; b++)
        count[b + 1] += count[b];
    for (long i = 0; i < n; i++) {
        const key_rec &r = ks->rec[i];
        scratch[count[r.k[0] >> 48]++] = r;
    }
    // count[b] is now the end of spread b.
    long from = 0;
    for (int b = 0; b < 65536; b++) {
        if (count[b] > from)
            rec_sort(&scratch, &ks->rec, &ks->rec, from, count[b], 2);
        from = count[b];
    }
    ml_free(count);
    scratch.release();
    long long written = 0;
    // Each line is put straight into the buffer, the padded numbers whole
    // (what they write past the line's end is written over by the next).
    constexpr int ROOM = SEARCH_KEYLEN + 1 + TAIL_LEN + 1 + 8;
    const key_rec *prev = nullptr;
    for (long i = 0; i < n; i++) {
        const key_rec &r = ks->rec[i];
        if (prev && !rec_less(*prev, r))
            continue;
        prev = &r;
        if (w->fill + ROOM > static_cast<int>(sizeof w->buf))
            kw_flush(w);
        char *line = w->buf + w->fill;
        be_store(line, r.k[0]);
        be_store(line + 8, r.k[1]);
        be_store(line + 16, r.k[2]);
        size_t wl = r.k[2] ? 16 + padded_len(r.k[2]) : r.k[1] ? 8 + padded_len(r.k[1]) : padded_len(r.k[0]);
        line[wl] = '\t';
        be_store(line + wl + 1, r.k[3]);
        size_t tl = padded_len(r.k[3]);
        line[wl + 1 + tl] = '\n';
        w->fill += static_cast<int>(wl + tl + 2);
        written += static_cast<long long>(wl + tl + 2);
    }
    return written;
}

} // namespace

namespace {
// The towns of the last entries, by a hash of their text: a town met again
// adds no records (the writing drops any repeat that still comes).
uint64_t towns_seen[4096];

bool town_seen(const char *t, size_t n) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (size_t i = 0; i < n; i++)
        h = (h ^ static_cast<unsigned char>(t[i])) * 1099511628211ull;
    h |= 1; // 0 marks an empty slot
    uint64_t &slot = towns_seen[h % 4096];
    if (slot == h)
        return true;
    slot = h;
    return false;
}
} // namespace

search_keyset *search_keys_begin() {
    memset(towns_seen, 0, sizeof towns_seen);
    auto *ks = static_cast<search_keyset *>(ml_malloc_tagged(sizeof(search_keyset), "keyset"));
    if (ks) {
        memset(static_cast<void *>(ks), 0, sizeof *ks);
        ks->info_len = sizeof ks->info;
    }
    return ks;
}

void search_keys_entry(search_keyset *ks, const char *name, const char *info, int64_t off) {
    // The info text of the entry before again (as is common): its kind is
    // known, and its town has its keys.
    size_t il = strlen(info);
    if (il == ks->info_len && !memcmp(info, ks->info, il)) {
        add_words(ks, name, strlen(name), ks->info_rank, 'n', off);
        return;
    }
    if (il < sizeof ks->info) {
        memcpy(ks->info, info, il);
        ks->info_len = il;
    } else {
        ks->info_len = sizeof ks->info; // matches no text
    }
    ks->info_rank = search_rank_of(info);
    add_words(ks, name, strlen(name), ks->info_rank, 'n', off);
    const char *town = info + kind_len(info);
    while (*town == ',' || *town == ' ')
        town++;
    if (!town_seen(town, strlen(town)))
        add_words(ks, town, strlen(town), SEARCH_PLACE, 't', 0);
}

void search_keys_free(search_keyset *ks) {
    if (!ks)
        return;
    ks->rec.release();
    ml_free(ks);
}

long search_keys_write(search_keyset *ks, int64_t idx_size, char *tmp, size_t tmpsize) {
    search_find_reset();
    char keys[MAP_SEARCH_PATHLEN + 16];
    path_of(keys, sizeof keys, "search.mapkeys");
    int64_t addr_size = size_of("search.mapaddr");
    bool ok = ks && !ks->failed;
    if (ok && addr_size > 0) {
        int fd = open_file("search.mapaddr");
        ok = fd >= 0 && each_line(fd, SEARCH_ADDR_LINEMAX, [&](int64_t off, const char *p, int len) {
                 const char *nul = static_cast<const char *>(memchr(p, 0, static_cast<size_t>(len)));
                 const char *town = nul ? nul + 1 : nullptr;
                 const char *tend =
                     town ? static_cast<const char *>(memchr(town, 0, static_cast<size_t>(p + len - town))) : nullptr;
                 if (tend) {
                     add_words(ks, p, static_cast<size_t>(nul - p), SEARCH_ADDRESS, 'a', off);
                     if (!town_seen(town, static_cast<size_t>(tend - town)))
                         add_words(ks, town, static_cast<size_t>(tend - town), SEARCH_PLACE, 't', 0);
                 }
             });
        if (fd >= 0)
            close(fd);
    }
    ok = ok && !ks->failed;
    int fd = -1;
    key_writer *w = nullptr;
    long long written = 0;
    if (ok) {
        // Created new beside the keys: nothing already under its name is followed.
        fd = file_create_beside(keys, tmp, tmpsize);
        w = static_cast<key_writer *>(ml_malloc_tagged(sizeof(key_writer), "keyswr"));
        ok = fd >= 0 && w;
    }
    if (ok) {
        w->fd = fd;
        w->fill = 0;
        w->failed = false;
        // The header's last size is known at the end: written again then.
        char head[64];
        int hl = snprintf(head, sizeof head, "\ttvk1 %012lld %012lld %012lld\n", static_cast<long long>(idx_size),
                          static_cast<long long>(addr_size < 0 ? 0 : addr_size), 0LL);
        kw_put(w, head, static_cast<size_t>(hl));
        long long lines = write_lines(ks, w);
        kw_flush(w);
        written = hl + lines;
        hl = snprintf(head, sizeof head, "\ttvk1 %012lld %012lld %012lld\n", static_cast<long long>(idx_size),
                      static_cast<long long>(addr_size < 0 ? 0 : addr_size), written);
        ok = lines >= 0 && !w->failed && pwrite(fd, head, static_cast<size_t>(hl), 0) == hl;
    }
    ml_free(w);
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok && fd >= 0)
        unlink(tmp);
    search_keys_free(ks);
    if (!ok) {
        d_printf("search_keys_write: cannot write the keys beside %s: %s", keys, strerror(errno));
        return -1;
    }
    return static_cast<long>(written);
}

bool search_keys_commit(const char *tmp, bool ok) {
    char keys[MAP_SEARCH_PATHLEN + 16];
    path_of(keys, sizeof keys, "search.mapkeys");
    search_find_reset();
    if (ok && rename(tmp, keys) == 0)
        return true;
    if (ok)
        unlink(tmp);
    // No stale keys stay beside an index they do not belong to.
    unlink(keys);
    return false;
}

long search_keys_build() {
    search_keyset *ks = search_keys_begin();
    int64_t idx_size = size_of("search.mapidx");
    bool ok = ks && idx_size >= 0;
    if (ok) {
        int fd = open_file("search.mapidx");
        ok = fd >= 0 && each_line(fd, MAP_SEARCH_LINELEN, [&](int64_t off, const char *p, int len) {
                 map_searchentry e;
                 if (map_search_line2data(&e, p, p + len))
                     search_keys_entry(ks, e.name, e.info, off);
             });
        if (fd >= 0)
            close(fd);
    }
    if (!ok) {
        search_keys_free(ks);
        search_keys_commit(nullptr, false);
        return -1;
    }
    char tmp[MAP_SEARCH_PATHLEN + 24];
    long n = search_keys_write(ks, idx_size, tmp, sizeof tmp);
    return search_keys_commit(tmp, n >= 0) ? n : -1;
}

// ---------------------------------------------------------------- reading keys, entries and addresses

namespace {

// Opens the keys and the address file unless open; false when the keys file
// is missing, damaged or stale (its header disagrees with the files).
bool keys_open() {
    if (search_keys_fd > 0)
        return true;
    if (search_keys_fd < 0)
        return false; // found unusable since the last reset
    search_keys_fd = -1;
    int fd = open_file("search.mapkeys");
    if (fd < 0)
        return false;
    char head[HEADER_LEN + 1];
    ssize_t n = file_read_at(fd, head, HEADER_LEN, 0);
    long long a = -1, b = -1, c = -1;
    head[n > 0 ? n : 0] = 0;
    if (n != HEADER_LEN || head[HEADER_LEN - 1] != '\n' || sscanf(head, "\ttvk1 %lld %lld %lld", &a, &b, &c) != 3 ||
        a != size_of("search.mapidx") || b != std::max<int64_t>(size_of("search.mapaddr"), 0) ||
        c != file_size_of(fd)) {
        d_printf("search: search.mapkeys is missing its header or stale; the plain prefix search answers");
        close(fd);
        return false;
    }
    search_keys_fd = fd;
    if (b > 0)
        search_addr_fd = open_file("search.mapaddr");
    return true;
}

// The first whole line at or after pos (pos itself when it is 0 or follows a
// line feed), into line; its start, or -1 at the end or on a damaged file.
int64_t line_at(int64_t pos, int64_t total, char *line, int *len) {
    char buf[PROBE + 1];
    int64_t from = pos > 0 ? pos - 1 : 0;
    ssize_t n = file_read_at(search_keys_fd, buf, PROBE, from);
    if (n <= 0)
        return -1;
    int i = 0;
    if (pos > 0) {
        while (i < n && buf[i] != '\n')
            i++;
        i++;
    }
    if (from + i >= total)
        return -1;
    int j = i;
    while (j < n && buf[j] != '\n')
        j++;
    if (j >= n || j - i >= KEYLINE_MAX)
        return -2; // no line end where one must be: not a keys file
    memcpy(line, buf + i, static_cast<size_t>(j - i));
    line[j - i] = 0;
    *len = j - i;
    return from + i;
}

// Lower bound: the start of the first key line not sorting before key; -2
// for a damaged file.
int64_t keys_lower_bound(const char *key, int64_t total) {
    int64_t lo = 0, hi = total;
    char line[KEYLINE_MAX + 1];
    int len = 0;
    while (hi - lo > PROBE) {
        int64_t mid = lo + (hi - lo) / 2;
        int64_t s = line_at(mid, total, line, &len);
        if (s == -2)
            return -2;
        if (s < 0 || s >= hi) {
            hi = mid;
            continue;
        }
        if (strcmp(line, key) < 0)
            lo = s + len + 1;
        else
            hi = s;
    }
    // lo is a line start; step forward over what still sorts before key
    // (within the last probe's bytes: at most one line per byte of them).
    for (int steps = 0; steps <= PROBE && lo < total; steps++) {
        int64_t s = line_at(lo, total, line, &len);
        if (s == -2)
            return -2;
        if (s < 0 || strcmp(line, key) >= 0)
            return s < 0 ? total : s;
        lo = s + len + 1;
    }
    return lo;
}

struct candidate {
    search_rank rank;
    char src;
    int64_t off;
};

// The key lines that begin with word (cut to a key), at most max; with
// addr_only, only those of the word itself that point at address lines.
int keys_collect(const char *word, int wlen, candidate *out, int max, bool *damaged, bool addr_only = false,
                 bool *town = nullptr) {
    int64_t total = file_size_of(search_keys_fd);
    char key[SEARCH_KEYLEN + 3];
    int k = static_cast<int>(utf8_cut(word, static_cast<size_t>(wlen), SEARCH_KEYLEN));
    memcpy(key, word, static_cast<size_t>(k));
    if (addr_only) {
        key[k++] = '\t';
        key[k++] = static_cast<char>('a' + 2 * SEARCH_ADDRESS + 1);
    }
    key[k] = 0;
    int64_t pos = keys_lower_bound(key, total);
    if (pos == -2) {
        *damaged = true;
        return 0;
    }
    int cnt = 0;
    char buf[8192];
    int64_t end = std::min(total, pos + static_cast<int64_t>(max) * KEYLINE_MAX);
    while (pos < end && cnt < max) {
        ssize_t n = file_read_at(search_keys_fd, buf, sizeof buf, pos);
        if (n <= 0)
            break;
        int i = 0;
        bool more = true;
        while (more && cnt < max) {
            const char *lf = static_cast<const char *>(memchr(buf + i, '\n', static_cast<size_t>(n - i)));
            if (!lf) {
                if (i == 0) {
                    *damaged = true;
                    return cnt;
                }
                break;
            }
            const char *line = buf + i;
            int len = static_cast<int>(lf - line);
            i += len + 1;
            if (len < k || memcmp(line, key, static_cast<size_t>(k)) != 0) {
                more = false;
                pos = end;
                break;
            }
            const char *tab = static_cast<const char *>(memchr(line, '\t', static_cast<size_t>(len)));
            long long off = -1;
            int t = tab && lf - tab >= 3 ? tab[1] - 'a' : -1;
            if (t == 2 * SEARCH_RANKS && town)
                *town = true;
            if (t >= 0 && t < 2 * SEARCH_RANKS && std::from_chars(tab + 2, lf, off, 36).ptr == lf && off >= 0)
                out[cnt++] = candidate{static_cast<search_rank>(t / 2), t % 2 ? 'a' : 'n', off};
        }
        if (more)
            pos += i;
    }
    return cnt;
}

// A window of search.mapidx: the candidates of one query come in the order
// of their offsets, and the entries of one word often lie together (the
// names that begin with it), so one read serves many of them.
struct entry_window {
    char buf[1 << 15];
    int64_t start; // file offset of buf[0]
    int fill;      // bytes held; 0: nothing
};
entry_window ewin;

// The entry of search.mapidx that starts at off (a line start, as the keys
// file's header vouches for).
bool read_entry(int64_t off, map_searchentry *e) {
    if (map_search_fd <= 0)
        map_search_open();
    if (map_search_fd <= 0)
        return false;
    for (int pass = 0; pass < 2; pass++) {
        if (ewin.fill > 0 && off >= ewin.start && off < ewin.start + ewin.fill) {
            const char *p = ewin.buf + (off - ewin.start);
            const char *end = ewin.buf + ewin.fill;
            const char *lf = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            // A whole entry, or the window reaches the end of the file.
            if (lf || pass == 1)
                return map_search_line2data(e, p, lf ? lf : end) == 1;
        }
        ssize_t n = file_read_at(map_search_fd, ewin.buf, sizeof ewin.buf, off);
        ewin.start = off;
        ewin.fill = n > 0 ? static_cast<int>(n) : 0;
        if (n <= 0)
            return false;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- matching a query

namespace {

struct query {
    char folded[SEARCH_QUERY_MAX]; // every word
    search_word w[SEARCH_FOLD_WORDS_MAX];
    int wc;
    char street[SEARCH_QUERY_MAX]; // the words without the house number
    search_word sw[SEARCH_FOLD_WORDS_MAX];
    int swc;
    char num[SEARCH_NUMLEN];    // the house number folded ("21", "12a 14 2"); empty when none
    char rawnum[SEARCH_NUMLEN]; // the house number as typed
    long numval;                // its leading digits; -1 when none
};

// A house number folded, without the blanks between digits and letters, so
// that "5 B", "5b" and "5-B" compare equal, and "1-5" stays apart from "15".
void fold_number(const char *s, size_t n, char *out, int size) {
    search_fold(s, n, out, size);
    char *o = out;
    for (const char *p = out; *p; p++) {
        bool digit_before = o > out && o[-1] >= '0' && o[-1] <= '9';
        bool digit_after = p[1] >= '0' && p[1] <= '9';
        if (*p != ' ' || (digit_before && digit_after))
            *o++ = *p;
    }
    *o = 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

long leading_number(const char *s, size_t n) {
    long v = 0;
    size_t i = 0;
    for (; i < n && i < 9 && is_digit(s[i]); i++)
        v = v * 10 + (s[i] - '0');
    return i ? v : -1;
}

// Splits the query: the first token (between blanks and commas) that begins
// with a digit is the house number when another token has a letter in it.
void parse_query(const char *text, query *q) {
    size_t n = strnlen(text, 4 * SEARCH_QUERY_MAX);
    search_fold(text, n, q->folded, sizeof q->folded);
    q->wc = search_fold_words(q->folded, q->w, SEARCH_FOLD_WORDS_MAX);
    q->num[0] = 0;
    q->rawnum[0] = 0;
    q->numval = -1;
    q->street[0] = 0;
    q->swc = 0;
    size_t ns = 0, ne = 0;
    bool other_letter = false;
    for (size_t i = 0; i < n;) {
        while (i < n && (text[i] == ' ' || text[i] == ',' || text[i] == '\t'))
            i++;
        size_t s = i;
        while (i < n && text[i] != ' ' && text[i] != ',' && text[i] != '\t')
            i++;
        if (s == i)
            continue;
        if (is_digit(text[s]) && ne == 0) {
            ns = s;
            ne = i;
        } else {
            for (size_t k = s; k < i; k++)
                other_letter = other_letter || !is_digit(text[k]);
        }
    }
    if (ne == 0 || !other_letter)
        return;
    fold_number(text + ns, ne - ns, q->num, sizeof q->num);
    snprintf(q->rawnum, sizeof q->rawnum, "%.*s", static_cast<int>(std::min<size_t>(ne - ns, SEARCH_NUMLEN - 1)),
             text + ns);
    q->numval = leading_number(text + ns, ne - ns);
    // The street and town words: the text on both sides of the number.
    char rest[4 * SEARCH_QUERY_MAX + 2];
    size_t a = std::min(ns, sizeof rest / 2), b = std::min(n - ne, sizeof rest / 2);
    memcpy(rest, text, a);
    rest[a] = ' ';
    memcpy(rest + a + 1, text + ne, b);
    search_fold(rest, a + 1 + b, q->street, sizeof q->street);
    q->swc = search_fold_words(q->street, q->sw, SEARCH_FOLD_WORDS_MAX);
    if (q->swc == 0) {
        q->num[0] = q->rawnum[0] = 0;
        q->numval = -1;
    }
}

// Every query word begins a word of target (folded words).
bool words_match(const search_word *qw, int qc, const char *target) {
    search_word t[SEARCH_FOLD_WORDS_MAX * 2];
    int tc = search_fold_words(target, t, SEARCH_FOLD_WORDS_MAX * 2);
    for (int i = 0; i < qc; i++) {
        bool found = false;
        for (int j = 0; j < tc && !found; j++)
            found = t[j].len >= qw[i].len && !memcmp(t[j].p, qw[i].p, static_cast<size_t>(qw[i].len));
        if (!found)
            return false;
    }
    return true;
}

// The folded name and town of a hit, one blank between them; the length of
// the folded name.
int target_of(const char *name, const char *town, char *out, int size) {
    int n = search_fold(name, strlen(name), out, size);
    if (n + 2 < size && *town) {
        out[n] = ' ';
        search_fold(town, strlen(town), out + n + 1, size - n - 1);
    }
    return n;
}

float coord_from(const char *p, const char *e, const char **stop) {
    float v = 0;
    auto r = std::from_chars(p, e, v);
    *stop = r.ec == std::errc() ? r.ptr : nullptr;
    return v;
}

long long int_from(const char **p, const char *e, bool *ok) {
    long long v = 0;
    auto r = std::from_chars(*p, e, v);
    if (r.ec != std::errc())
        *ok = false;
    *p = r.ptr;
    if (*p < e && **p == ',')
        (*p)++;
    return v;
}

// A point along the polyline of an interpolation (dx, dy pairs from p to e)
// at fraction t of its length.
map_pos along(map_pos base, const char *p, const char *e, float t, bool *ok) {
    map_pos pts[64];
    int n = 0;
    while (p < e && n < 64 && *ok) {
        long long dx = int_from(&p, e, ok);
        long long dy = int_from(&p, e, ok);
        pts[n++] = map_pos{base.lon + static_cast<float>(dx * 1e-6), base.lat + static_cast<float>(dy * 1e-6)};
    }
    if (n == 0) {
        *ok = false;
        return base;
    }
    float total = 0;
    for (int i = 1; i < n; i++)
        total += map_getdistance(pts[i - 1], pts[i]);
    float want = t * total;
    for (int i = 1; i < n; i++) {
        float d = map_getdistance(pts[i - 1], pts[i]);
        if (want <= d && d > 0) {
            float f = want / d;
            return map_pos{pts[i - 1].lon + (pts[i].lon - pts[i - 1].lon) * f,
                           pts[i - 1].lat + (pts[i].lat - pts[i - 1].lat) * f};
        }
        want -= d;
    }
    return pts[n - 1];
}

// The house of number q->num in one line of search.mapaddr. 1 with *hit
// set to the address, 2 with *hit set to the street at the nearest number
// (and its note) when the number is not there, 0 when the line does not
// match the street and town words (or cannot be read).
int address_hit(const query *q, int64_t off, search_hit *hit) {
    if (search_addr_fd <= 0)
        return 0;
    static char line[SEARCH_ADDR_LINEMAX + 1];
    // Most lines are short: a first read of 4 KB, the rest when it has no end.
    ssize_t n = file_read_at(search_addr_fd, line, 4096, off);
    const char *lf = n > 0 ? static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(n))) : nullptr;
    if (!lf && n == 4096) {
        n = file_read_at(search_addr_fd, line, SEARCH_ADDR_LINEMAX, off);
        lf = n > 0 ? static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(n))) : nullptr;
    }
    if (!lf)
        return 0;
    const char *end = lf;
    const char *street = line;
    const char *z1 = static_cast<const char *>(memchr(street, 0, static_cast<size_t>(end - street)));
    if (!z1)
        return 0;
    const char *town = z1 + 1;
    const char *z2 = static_cast<const char *>(memchr(town, 0, static_cast<size_t>(end - town)));
    if (!z2 || z1 - street >= MAP_SEARCH_TEXTLEN - SEARCH_NUMLEN || z2 - town >= 64)
        return 0;
    char target[MAP_SEARCH_TEXTLEN * 2];
    target_of(street, town, target, sizeof target);
    if (!words_match(q->sw, q->swc, target))
        return 0;
    const char *p = z2 + 1, *stop = nullptr;
    map_pos base;
    base.lon = coord_from(p, end, &stop);
    if (!stop || *stop != ' ')
        return 0;
    base.lat = coord_from(stop + 1, end, &stop);
    if (!stop || *stop != '\t')
        return 0;
    p = stop + 1;
    long below = -1, above = -1;
    map_pos below_pos = base, above_pos = base;
    bool found = false;
    char found_num[SEARCH_NUMLEN] = "";
    map_pos found_pos = base;
    auto nearest = [&](long v, map_pos at) {
        if (v < 0 || q->numval < 0)
            return;
        if (v < q->numval && v > below) {
            below = v;
            below_pos = at;
        }
        if (v > q->numval && (above < 0 || v < above)) {
            above = v;
            above_pos = at;
        }
    };
    bool pure = q->num[0] && strspn(q->num, "0123456789") == strlen(q->num);
    while (p < end && !found) {
        const char *te = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(end - p)));
        if (!te)
            te = end;
        bool ok = true;
        if (*p == '~') {
            const char *c = p + 1;
            long long a = int_from(&c, te, &ok), b = int_from(&c, te, &ok), step = int_from(&c, te, &ok);
            if (ok && step > 0 && a != b) {
                long long lo = std::min(a, b), hi = std::max(a, b);
                map_pos pa = along(base, c, te, 0, &ok), pb = along(base, c, te, 1, &ok);
                if (pure && q->numval > lo && q->numval < hi && (q->numval - a) % step == 0 && ok) {
                    float t = static_cast<float>(q->numval - a) / static_cast<float>(b - a);
                    found_pos = along(base, c, te, t, &ok);
                    snprintf(found_num, sizeof found_num, "%ld", q->numval);
                    found = ok;
                }
                if (ok && !found && q->numval > lo && q->numval < hi) {
                    // Inside the line's range but not one of its numbers:
                    // the line's numbers on either side are the nearest.
                    long long v = lo + (q->numval - lo) / step * step;
                    for (long long w : {v, v + step})
                        if (w <= hi)
                            nearest(static_cast<long>(w),
                                    along(base, c, te, static_cast<float>(w - a) / static_cast<float>(b - a), &ok));
                } else if (ok) {
                    nearest(static_cast<long>(a), pa);
                    nearest(static_cast<long>(b), pb);
                }
            }
        } else {
            const char *c1 = static_cast<const char *>(memchr(p, ',', static_cast<size_t>(te - p)));
            if (c1 && c1 - p < SEARCH_NUMLEN) {
                const char *c = c1 + 1;
                long long dx = int_from(&c, te, &ok), dy = int_from(&c, te, &ok);
                map_pos at{base.lon + static_cast<float>(dx * 1e-6), base.lat + static_cast<float>(dy * 1e-6)};
                char f[SEARCH_NUMLEN];
                fold_number(p, static_cast<size_t>(c1 - p), f, sizeof f);
                if (ok && !strcmp(f, q->num)) {
                    snprintf(found_num, sizeof found_num, "%.*s", static_cast<int>(c1 - p), p);
                    found_pos = at;
                    found = true;
                } else if (ok) {
                    nearest(leading_number(p, static_cast<size_t>(c1 - p)), at);
                }
            }
        }
        p = te + 1;
    }
    memset(hit, 0, sizeof *hit);
    char tn[sizeof hit->town];
    snprintf(tn, sizeof tn, "%.*s", static_cast<int>(z2 - town), town);
    memcpy(hit->town, tn, sizeof tn);
    if (found) {
        snprintf(hit->e.name, sizeof hit->e.name, "%s %s", street, found_num);
        snprintf(hit->e.info, sizeof hit->e.info, "address%s%s", *tn ? ", " : "", tn);
        hit->e.pos = found_pos;
        hit->rank = SEARCH_ADDRESS;
        snprintf(hit->kind, sizeof hit->kind, "address");
        return 1;
    }
    if (below < 0 && above < 0)
        return 0;
    snprintf(hit->e.name, sizeof hit->e.name, "%s", street);
    snprintf(hit->e.info, sizeof hit->e.info, "street%s%s", *tn ? ", " : "", tn);
    hit->e.pos = below >= 0 && (above < 0 || q->numval - below <= above - q->numval) ? below_pos : above_pos;
    hit->rank = SEARCH_STREET;
    snprintf(hit->kind, sizeof hit->kind, "street");
    char b[16] = "", a[16] = "";
    if (below >= 0)
        snprintf(b, sizeof b, "%ld", below);
    if (above >= 0)
        snprintf(a, sizeof a, "%ld", above);
    snprintf(hit->note, sizeof hit->note, "no %s; nearest %s%s%s", q->rawnum, b, below >= 0 && above >= 0 ? ", " : "",
             a);
    return 2;
}

// ---------------------------------------------------------------- candidates

bool cand_less(const candidate &a, const candidate &b) {
    return a.src != b.src ? a.src < b.src : a.off < b.off;
}

bool cand_same(const candidate &a, const candidate &b) {
    return a.src == b.src && a.off == b.off;
}

// The bytes of the keys file whose keys begin with word.
int64_t range_bytes(const search_word &w, bool *damaged) {
    char key[SEARCH_KEYLEN + 2];
    int k = std::min(w.len, SEARCH_KEYLEN);
    memcpy(key, w.p, static_cast<size_t>(k));
    key[k] = 0;
    int64_t total = file_size_of(search_keys_fd);
    int64_t lo = keys_lower_bound(key, total);
    key[k] = '\xff'; // above every byte of a key
    key[k + 1] = 0;
    int64_t hi = keys_lower_bound(key, total);
    if (lo == -2 || hi == -2)
        *damaged = true;
    return hi - lo;
}

// The entries and address lines a query must look at, in the order of
// their offsets. A hit has one of the query's words at the start of a word
// of its name, and every word in its name or its town. A word that begins
// no word of a town (the keys file has a line for every word of every town)
// must be in every hit's name, so the hits lie in its key range, and in the
// ranges of all such words at once. Without one (every word may name a town), the ranges of all words
// together. With a house number, the street's address lines come first.
int gather(const query *q, candidate *out, bool *damaged) {
    const search_word *w = q->num[0] ? q->sw : q->w;
    int wc = q->num[0] ? q->swc : q->wc;
    int c = 0;
    for (int i = 0; q->num[0] && i < wc && !*damaged; i++)
        if (!keyless(w[i].p, w[i].len))
            c += keys_collect(w[i].p, w[i].len, out + c, (SEARCH_ADDR_CANDIDATES - c) / (wc - i), damaged, true);
    // The keyed words, each once, the narrowest range first.
    int order[SEARCH_FOLD_WORDS_MAX];
    int64_t bytes[SEARCH_FOLD_WORDS_MAX];
    int oc = 0;
    for (int i = 0; i < wc && !*damaged; i++) {
        bool again = false;
        for (int j = 0; j < i; j++)
            again = again || (w[j].len == w[i].len && !memcmp(w[j].p, w[i].p, static_cast<size_t>(w[i].len)));
        if (!again && !keyless(w[i].p, w[i].len)) {
            bytes[i] = range_bytes(w[i], damaged);
            order[oc++] = i;
        }
    }
    std::sort(order, order + oc, [&](int a, int b) { return bytes[a] < bytes[b]; });
    static candidate set[KEYLINES_MAX], next[KEYLINES_MAX];
    int sn = -1; // entries in set; -1 before the first word that is no town's
    int towns[SEARCH_FOLD_WORDS_MAX], tc = 0;
    for (int i = 0; i < oc && !*damaged; i++) {
        // Once few enough are left, wider ranges would only cost reads.
        if (sn >= 0 && sn <= SEARCH_CANDIDATES_MAX)
            break;
        const search_word &x = w[order[i]];
        bool place = false;
        int n = keys_collect(x.p, x.len, next, KEYLINES_MAX, damaged, false, &place);
        if (place) {
            towns[tc++] = order[i];
            continue;
        }
        if (sn >= 0 && n == KEYLINES_MAX)
            continue; // a range cut short would lose hits of the others
        std::sort(next, next + n, cand_less);
        if (sn < 0) {
            memcpy(set, next, sizeof(candidate) * static_cast<size_t>(n));
            sn = n;
        } else {
            sn = static_cast<int>(std::set_intersection(set, set + sn, next, next + n, set, cand_less) - set);
        }
    }
    if (sn < 0) {
        // Every word may be a town's: all their ranges, within one budget.
        sn = 0;
        for (int i = 0; i < tc && !*damaged; i++) {
            const search_word &x = w[towns[i]];
            sn += keys_collect(x.p, x.len, set + sn, (SEARCH_CANDIDATES_MAX - sn) / (tc - i), damaged);
        }
    }
    // The best ranks first when there are more than the entries read.
    if (sn > SEARCH_CANDIDATES_MAX) {
        std::stable_sort(set, set + sn, [](const candidate &a, const candidate &b) { return a.rank < b.rank; });
        sn = SEARCH_CANDIDATES_MAX;
    }
    memcpy(out + c, set, sizeof(candidate) * static_cast<size_t>(sn));
    c += sn;
    std::sort(out, out + c, cand_less);
    return static_cast<int>(std::unique(out, out + c, cand_same) - out);
}

// ---------------------------------------------------------------- ranking and collapsing

search_hit work[SEARCH_CANDIDATES_MAX + MAP_SEARCH_RESULTS];
char work_name[SEARCH_CANDIDATES_MAX + MAP_SEARCH_RESULTS][MAP_SEARCH_TEXTLEN]; // folded names

bool hit_before(const search_hit &a, const search_hit &b) {
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.whole != b.whole)
        return a.whole > b.whole;
    if (a.dist_km != b.dist_km)
        return a.dist_km < b.dist_km;
    int c = strcmp(a.e.name, b.e.name);
    if (!c)
        c = strcmp(a.town, b.town);
    if (c)
        return c < 0;
    return a.e.id < b.e.id;
}

// Equal folded names of one rank within SEARCH_COLLAPSE_KM of each other
// (through a chain of such neighbours) become one hit at their mean.
int collapse(int n) {
    static int order[SEARCH_CANDIDATES_MAX + MAP_SEARCH_RESULTS];
    static int group[SEARCH_CANDIDATES_MAX + MAP_SEARCH_RESULTS];
    for (int i = 0; i < n; i++) {
        order[i] = i;
        group[i] = -1;
    }
    std::sort(order, order + n, [](int a, int b) {
        if (work[a].rank != work[b].rank)
            return work[a].rank < work[b].rank;
        int c = strcmp(work_name[a], work_name[b]);
        return c ? c < 0 : a < b;
    });
    static search_hit out[SEARCH_CANDIDATES_MAX + MAP_SEARCH_RESULTS];
    int m = 0;
    for (int s = 0; s < n;) {
        int e = s + 1;
        while (e < n && work[order[e]].rank == work[order[s]].rank && !strcmp(work_name[order[e]], work_name[order[s]]))
            e++;
        // The run by latitude: a neighbour lies within the band of
        // SEARCH_COLLAPSE_KM around a member.
        std::sort(order + s, order + e, [](int a, int b) { return work[a].e.pos.lat < work[b].e.pos.lat; });
        const float band = SEARCH_COLLAPSE_KM / 110.0f;
        for (int i = s; i < e; i++) {
            if (group[order[i]] >= 0)
                continue;
            double sx = 0, sy = 0;
            int cnt = 0;
            const search_hit *first = nullptr;
            auto join = [&](int j) {
                group[order[j]] = m;
                const search_hit &h = work[order[j]];
                if (!first || h.e.id < first->e.id)
                    first = &h;
                sx += h.e.pos.lon;
                sy += h.e.pos.lat;
                cnt++;
            };
            static int todo[SEARCH_CANDIDATES_MAX + MAP_SEARCH_RESULTS];
            int tn = 0;
            join(i);
            todo[tn++] = i;
            while (tn > 0) {
                int k = todo[--tn];
                const map_pos pk = work[order[k]].e.pos;
                int lo = k;
                while (lo > s && pk.lat - work[order[lo - 1]].e.pos.lat <= band)
                    lo--;
                for (int j = lo; j < e && work[order[j]].e.pos.lat - pk.lat <= band; j++)
                    if (group[order[j]] < 0 && map_getdistance(pk, work[order[j]].e.pos) <= SEARCH_COLLAPSE_KM) {
                        join(j);
                        todo[tn++] = j;
                    }
            }
            out[m] = *first;
            out[m].e.pos = map_pos{static_cast<float>(sx / cnt), static_cast<float>(sy / cnt)};
            m++;
        }
        s = e;
    }
    memcpy(work, out, sizeof(search_hit) * static_cast<size_t>(m));
    return m;
}

void fill_hit(search_hit *h, const map_searchentry &e, search_rank rank) {
    memset(h, 0, sizeof *h);
    h->e = e;
    h->rank = rank;
    split_info(e.info, h->kind, sizeof h->kind, h->town, sizeof h->town);
    if (!h->kind[0])
        snprintf(h->kind, sizeof h->kind, "%s", search_rank_name(rank));
}

} // namespace

int search_find(const char *text, const map_pos *near, search_hit *hits, int max, const char **why) {
    const char *dummy;
    if (!why)
        why = &dummy;
    *why = nullptr;
    if (!text || !hits || max <= 0)
        return 0;
    static query q;
    parse_query(text, &q);
    ewin.fill = 0; // the index may have been rewritten since the last query
    static bool folded[SEARCH_CANDIDATES_MAX + MAP_SEARCH_RESULTS]; // work_name[i] already made
    memset(folded, 0, sizeof folded);
    if (q.wc == 0) {
        *why = *text ? "no letters or digits in the query" : "empty query";
        return 0;
    }
    int n = 0;
    bool damaged = false, exact = false;
    if (keys_open()) {
        static candidate cand[SEARCH_CANDIDATES_MAX + SEARCH_ADDR_CANDIDATES];
        int c = gather(&q, cand, &damaged);
        for (int i = 0; i < c && n < SEARCH_CANDIDATES_MAX; i++) {
            if (cand[i].src == 'a') {
                int a = q.num[0] ? address_hit(&q, cand[i].off, &work[n]) : 0;
                exact = exact || a == 1;
                n += a ? 1 : 0;
                continue;
            }
            map_searchentry e;
            if (!read_entry(cand[i].off, &e))
                continue;
            search_hit &h = work[n];
            fill_hit(&h, e, search_rank_of(e.info));
            char target[MAP_SEARCH_TEXTLEN * 2];
            int nl = target_of(e.name, h.town, target, sizeof target);
            if (words_match(q.w, q.wc, target)) {
                nl = std::min(nl, MAP_SEARCH_TEXTLEN - 1);
                memcpy(work_name[n], target, static_cast<size_t>(nl));
                work_name[n][nl] = 0;
                folded[n] = true;
                n++;
            }
        }
        // The street with the nearest numbers is the answer only when no
        // street has the house.
        if (exact)
            n = static_cast<int>(std::remove_if(work, work + n, [](const search_hit &h) { return h.note[0] != 0; }) -
                                 work);
        if (damaged)
            d_printf("search: search.mapkeys is damaged; the plain prefix search answers");
    }
    bool keyed = false;
    for (int i = 0; i < q.wc; i++)
        keyed = keyed || !keyless(q.w[i].p, q.w[i].len);
    if (search_keys_fd <= 0 || damaged || !keyed) {
        // No usable keys: the index's own prefix search, ranked the same way.
        static map_searchentry plain[SEARCH_CANDIDATES_MAX];
        int c = map_search(text, plain, SEARCH_CANDIDATES_MAX < 256 ? SEARCH_CANDIDATES_MAX : 256);
        n = 0;
        memset(folded, 0, sizeof folded);
        for (int i = 0; i < c; i++)
            fill_hit(&work[n++], plain[i], search_rank_of(plain[i].info));
    }
    for (int i = 0; i < n; i++)
        if (!folded[i])
            search_fold(work[i].e.name, strlen(work[i].e.name), work_name[i], MAP_SEARCH_TEXTLEN);
    n = collapse(n);
    size_t ql = strlen(q.folded);
    for (int i = 0; i < n; i++) {
        work[i].dist_km = near ? map_getdistance(*near, work[i].e.pos) : 0;
        char f[SEARCH_QUERY_MAX];
        int fl = search_fold(work[i].e.name, strlen(work[i].e.name), f, sizeof f);
        work[i].whole = fl == static_cast<int>(ql) && !memcmp(f, q.folded, ql) ? 1 : 0;
    }
    std::sort(work, work + n, hit_before);
    if (n > max)
        n = max;
    memcpy(hits, work, sizeof(search_hit) * static_cast<size_t>(n));
    if (n == 0)
        *why = "nothing found";
    return n;
}
