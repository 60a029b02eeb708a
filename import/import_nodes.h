// Node locations of an import in a file, read through a bounded window.
//
// The locations are appended to a file (the caller's, usually a deleted one)
// as the reader hands them over, and looked up through a read-only mapping.
// An in-memory sample of every IMP_NODES_BLOCK-th id leads each look-up to
// the one page that can hold it, and the mapped pages are given back to the
// kernel every so many look-ups: what stays resident is bounded by that
// count, not by the number of nodes. Ids that come in ascending order (as
// extracts have them) need no sort; others are sorted in place once.
#pragma once

#include <osmium/index/map.hpp>
#include <osmium/osm/location.hpp>
#include <osmium/osm/types.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

class imp_node_file final : public osmium::index::map::Map<osmium::unsigned_object_id_type, osmium::Location> {
  public:
    struct entry {
        osmium::unsigned_object_id_type id;
        osmium::Location loc;
    };
    // The entries of one sample step: 256 x 16 bytes, one page.
    static constexpr size_t BLOCK = 256;

    // fd: an empty file open for reading and writing; it stays the caller's.
    // drop_every: look-ups between two releases of the mapped pages.
    explicit imp_node_file(int fd, size_t drop_every = 4096);
    ~imp_node_file() noexcept override;
    imp_node_file(const imp_node_file &) = delete;
    imp_node_file &operator=(const imp_node_file &) = delete;

    void set(osmium::unsigned_object_id_type id, osmium::Location value) override;
    osmium::Location get(osmium::unsigned_object_id_type id) const override;
    osmium::Location get_noexcept(osmium::unsigned_object_id_type id) const noexcept override;
    size_t size() const override { return count_ + pending_.size(); }
    size_t used_memory() const override;
    void clear() override;
    // Makes the look-ups ready (the first look-up does it too); throws
    // std::system_error when the file fails.
    void sort() override;
    // The error of a look-up that could not make the file ready (0: none).
    int error() const { return error_; }

  private:
    void prepare() const;
    void flush() const;
    void unmap() const noexcept;
    void drop() const noexcept;

    int fd_;
    size_t drop_every_;
    mutable std::vector<entry> pending_; // not yet written
    mutable size_t count_ = 0;           // entries in the file
    mutable bool ascending_ = true;
    mutable osmium::unsigned_object_id_type last_ = 0;
    mutable std::vector<osmium::unsigned_object_id_type> sample_; // id of every BLOCK-th entry
    mutable const entry *map_ = nullptr;
    mutable size_t map_len_ = 0;
    mutable int error_ = 0;
    mutable size_t lookups_ = 0;
    mutable size_t last_block_ = SIZE_MAX; // of the last look-up
};
