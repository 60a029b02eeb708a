/*
 * Stores id and location pairs as fixed-size entries in a file and finds one by id with two binary
 * searches, first over the sampled ids in memory, then inside a single mapped block. Entries pass
 * from a pending buffer to the file and can be looked up once prepare() has flushed, mapped and,
 * if needed, sorted them. Adding an entry ends that state by unmapping; the next look-up or sort()
 * restores it.
 */
#include "import/import_nodes.h"

#include "core/system.h"

#include <osmium/index/index.hpp>

#include <algorithm>
#include <cerrno>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t IMP_NODES_PENDING = 1u << 16; // entries written in one go (1 MB)

void write_all(int fd, const char *p, size_t n, off_t at) {
    if (!file_write_all(fd, p, n, at))
        throw std::system_error(errno, std::system_category(), "writing the node locations");
}

} // namespace

// At least 1, because the look-ups take a remainder by drop_every_.
imp_node_file::imp_node_file(int fd, size_t drop_every) : fd_(fd), drop_every_(std::max<size_t>(drop_every, 1)) {
    pending_.reserve(IMP_NODES_PENDING);
}

imp_node_file::~imp_node_file() noexcept {
    unmap();
}

void imp_node_file::unmap() const noexcept {
    // SIZE_MAX fails the range check in get_noexcept(), so no block is reused after the entries
    // change.
    last_block_ = SIZE_MAX;
    if (map_)
        munmap(const_cast<entry *>(map_), map_len_);
    map_ = nullptr;
    map_len_ = 0;
}

void imp_node_file::drop() const noexcept {
    if (map_)
        madvise(const_cast<entry *>(map_), map_len_, MADV_DONTNEED);
}

void imp_node_file::set(osmium::unsigned_object_id_type id, osmium::Location value) {
    if (map_)
        unmap(); // more nodes after the look-ups began: ready again at the next sort
    // An equal id also forces the sort. The first entry has no predecessor, so even id 0 may start
    // the file.
    if (count_ + pending_.size() > 0 && id <= last_)
        ascending_ = false;
    if (ascending_ && (count_ + pending_.size()) % BLOCK == 0)
        sample_.push_back(id);
    last_ = id;
    pending_.push_back(entry{id, value});
    if (pending_.size() >= IMP_NODES_PENDING)
        flush();
}

void imp_node_file::flush() const {
    if (pending_.empty())
        return;
    write_all(fd_, reinterpret_cast<const char *>(pending_.data()), pending_.size() * sizeof(entry),
              static_cast<off_t>(count_ * sizeof(entry)));
    // Raised only after the write succeeded: when it throws, the entries stay pending and a retry
    // writes to the same offset.
    count_ += pending_.size();
    pending_.clear();
}

void imp_node_file::sort() {
    prepare();
}

void imp_node_file::prepare() const {
    flush();
    // An empty file stays unmapped, since mmap rejects a length of zero.
    if (map_ || count_ == 0)
        return;
    map_len_ = count_ * sizeof(entry);
    int prot = ascending_ ? PROT_READ : PROT_READ | PROT_WRITE;
    void *m = mmap(nullptr, map_len_, prot, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
        map_len_ = 0;
        throw std::system_error(errno, std::system_category(), "mapping the node locations");
    }
    map_ = static_cast<const entry *>(m);
    if (!ascending_) {
        // Rare (extracts come sorted): one sort of the whole file, in place,
        // then the sample read page by page.
        auto *e = static_cast<entry *>(m);
        std::sort(e, e + count_,
                  [](const entry &a, const entry &b) { return a.id != b.id ? a.id < b.id : a.loc < b.loc; });
        msync(m, map_len_, MS_SYNC);
        drop();
        sample_.clear();
        for (size_t i = 0; i < count_; i += BLOCK) {
            sample_.push_back(map_[i].id);
            if ((i / BLOCK) % drop_every_ == drop_every_ - 1)
                drop();
        }
        drop();
        ascending_ = true;
        // The largest id, so that higher ids added later still extend the sorted order and the
        // sample.
        last_ = map_[count_ - 1].id;
    }
}

osmium::Location imp_node_file::get_noexcept(osmium::unsigned_object_id_type id) const noexcept {
    if (!map_ && error_ == 0) {
        try {
            prepare();
        } catch (const std::system_error &e) {
            // Kept until clear(), so later look-ups give an invalid location at once instead of
            // trying again.
            error_ = e.code().value() ? e.code().value() : EIO;
        }
    }
    if (!map_ || sample_.empty())
        return osmium::Location{};
    if (++lookups_ % drop_every_ == 0)
        drop();
    // The last sampled id not above id starts the one block that can hold
    // it. The nodes of a way mostly lie in one block: the last one first.
    size_t bi = last_block_;
    if (!(bi < sample_.size() && sample_[bi] <= id && (bi + 1 == sample_.size() || id < sample_[bi + 1]))) {
        // With 600 entries sampled as 10, 900 and 2000, id 950 gives block 1, entries 256 to 511;
        // id 2500 gives block 2, which ends at 600.
        auto s = std::upper_bound(sample_.begin(), sample_.end(), id);
        if (s == sample_.begin())
            return osmium::Location{};
        bi = static_cast<size_t>(s - sample_.begin() - 1);
        last_block_ = bi;
    }
    size_t b = bi * BLOCK;
    const entry *lo = map_ + b, *hi = map_ + std::min(b + BLOCK, count_);
    const entry *e =
        std::lower_bound(lo, hi, id, [](const entry &a, osmium::unsigned_object_id_type v) { return a.id < v; });
    if (e == hi || e->id != id)
        return osmium::Location{};
    return e->loc;
}

// A stored but invalid location and a failed file also end in not_found; error() tells the latter
// apart.
osmium::Location imp_node_file::get(osmium::unsigned_object_id_type id) const {
    osmium::Location l = get_noexcept(id);
    if (!l.valid())
        throw osmium::not_found{id};
    return l;
}

size_t imp_node_file::used_memory() const {
    return pending_.capacity() * sizeof(entry) + sample_.capacity() * sizeof(osmium::unsigned_object_id_type);
}

void imp_node_file::clear() {
    // Unmapped before the file shrinks, as touching mapped pages past its end would raise SIGBUS.
    unmap();
    pending_.clear();
    sample_.clear();
    count_ = 0;
    error_ = 0;
    ascending_ = true;
    last_ = 0;
    if (ftruncate(fd_, 0) != 0) {
        // The entries are gone from the count; the file keeps its bytes until it is closed.
    }
}
