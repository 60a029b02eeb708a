#include "import/import_nodes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <osmium/index/index.hpp>
#include <random>
#include <unistd.h>

namespace {

struct scratch_file {
    int fd;
    scratch_file() {
        char name[] = "/tmp/tv_nodes_XXXXXX";
        fd = mkstemp(name);
        unlink(name);
    }
    ~scratch_file() { close(fd); }
};

osmium::Location loc_of(uint64_t id) {
    auto x = static_cast<int64_t>(id % 3600000000u) - 1800000000;
    auto y = static_cast<int64_t>(id % 1700000000u) - 850000000;
    return osmium::Location{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

// Every stored id found with its location, every other id not, across
// several blocks, with the mapped pages given back after each look-up.
void expect_all(const imp_node_file &idx, const std::map<uint64_t, osmium::Location> &want, uint64_t hi) {
    for (auto &[id, l] : want)
        ASSERT_EQ(idx.get_noexcept(id), l) << id;
    for (uint64_t id = 0; id <= hi; id += 7)
        if (!want.count(id)) {
            ASSERT_FALSE(idx.get_noexcept(id).valid()) << id;
        }
    EXPECT_EQ(idx.size(), want.size());
}

} // namespace

TEST(ImportNodes, AscendingIdsAreFoundWithoutSortAndMissingOnesAreNot) {
    scratch_file f;
    imp_node_file idx{f.fd, 64};
    std::map<uint64_t, osmium::Location> want;
    // Gaps of varying width, more than one write buffer, ids up to 10^13.
    std::mt19937_64 rng{7};
    uint64_t id = 5;
    for (int i = 0; i < 200000; i++) {
        want[id] = loc_of(id);
        idx.set(id, want[id]);
        id += 1 + rng() % (i < 100000 ? 3 : 50000000);
    }
    EXPECT_FALSE(idx.get_noexcept(4).valid());  // below the first
    EXPECT_FALSE(idx.get_noexcept(id).valid()); // above the last
    EXPECT_THROW(idx.get(id), osmium::not_found);
    for (uint64_t q = 0; q < 400000; q += 3)
        if (!want.count(q)) {
            ASSERT_FALSE(idx.get_noexcept(q).valid()) << q;
        }
    for (auto &[k, l] : want)
        ASSERT_EQ(idx.get(k), l) << k;
    EXPECT_EQ(idx.error(), 0);
}

TEST(ImportNodes, UnorderedIdsAndNodesAfterLookupsAreSortedIn) {
    scratch_file f;
    imp_node_file idx{f.fd, 3};
    std::map<uint64_t, osmium::Location> want;
    std::mt19937_64 rng{11};
    for (int i = 0; i < 70000; i++) {
        uint64_t id = rng() % 1000000;
        if (want.count(id))
            continue;
        want[id] = loc_of(id);
        idx.set(id, want[id]);
    }
    idx.sort();
    expect_all(idx, want, 1000000);
    // More nodes once the look-ups have begun (nodes after ways): found too.
    for (uint64_t id = 1000001; id < 1100000; id += 2) {
        want[id] = loc_of(id);
        idx.set(id, want[id]);
    }
    want[17] = loc_of(17);
    idx.set(17, want[17]);
    expect_all(idx, want, 1100000);
    idx.clear();
    EXPECT_EQ(idx.size(), 0u);
    EXPECT_FALSE(idx.get_noexcept(17).valid());
}
