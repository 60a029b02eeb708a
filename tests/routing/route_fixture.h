// Routing tests: fresh modules and a temporary data directory per test, small
// road networks built into the block cache, a vehicle held at a position in
// place of the GPS, and a check that a chain is one a driver can follow.
#pragma once

#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "draw/draw_gps.h"
#include "draw/draw_styles.h"
#include "gps/gps.h"
#include "map/map_hash.h"
#include "map/map_loadsave.h"
#include "map/map_object.h"
#include "routing/routing.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

// The vehicle in place of the GPS: a valid fix at hold_pos, on the nearest routable way.
inline gps_position hold_fix;
inline int hold_running = 1;
inline int hold_running_fn() {
    return hold_running;
}
inline const gps_position *hold_position_fn() {
    return &hold_fix;
}
inline void hold_onway_fn(int64_t *id, uint16_t *sid) {
    *id = 0;
    *sid = 0;
    if (hold_fix.valid)
        route_findclosest(map_pos{hold_fix.lon, hold_fix.lat}, nullptr, nullptr, 0, id, sid);
}
inline void hold_at(map_pos p) {
    hold_fix.lon = p.lon;
    hold_fix.lat = p.lat;
    hold_fix.valid = 1;
}

// A way under construction, with its own arrays.
struct net_way {
    map_way w{};
    std::vector<map_pos> p;
    std::vector<map_waynode> n;
};

class RouteTest : public ::testing::Test {
  protected:
    std::filesystem::path root;
    std::vector<net_way> net;
    // A corner of the test networks: the middle of the cell of 7.4, 43.7.
    map_pos origin{map_igeo2geo(map_geo2igeo(7.4f)) + 0.2f / MAP_HASH_DEGFACTOR,
                   map_igeo2geo(map_geo2igeo(43.7f)) + 0.2f / MAP_HASH_DEGFACTOR};

    void SetUp() override {
        system_reset();
        config_reset();
        map_loadsave_reset();
        ml_reset();
        routing_reset();
        gps_reset();
        drawgps_reset();
        root = scratch_make("route");
        ASSERT_FALSE(root.empty());
        std::filesystem::create_directories(root / "data");
        config_set_override((root / "cfg").c_str(), (root / "data").c_str(), (root / "log").c_str());
        config_dirs_init();
        config_draw_init();
        map_init();
        memset(&hold_fix, 0, sizeof hold_fix);
        hold_running = 1;
        route_src = route_source{hold_running_fn, hold_position_fn, hold_onway_fn};
    }
    void TearDown() override {
        routing_reset();
        map_loadsave_reset();
        ml_reset();
        config_reset();
        scratch_remove(root);
    }

    // The point dx, dy (units of 100 m east and north) from the origin.
    map_pos at(float dx, float dy) const {
        return {origin.lon + map_km2lon(0.1f * dx, origin.lat), origin.lat + map_km2lat(0.1f * dy)};
    }
    // A way through the grid points given as (dx, dy) pairs.
    int way(int64_t id, std::vector<std::pair<float, float>> pts, int type = 3, int flags = 0, const char *ref = "",
            uint16_t sid = 0) {
        net_way nw;
        nw.w.id = id;
        nw.w.sid = sid;
        nw.w.type = static_cast<uint8_t>(type);
        nw.w.flags = static_cast<uint8_t>(flags);
        snprintf(nw.w.ref, sizeof nw.w.ref, "%s", ref);
        for (auto &q : pts)
            nw.p.push_back(at(q.first, q.second));
        net.push_back(nw);
        return static_cast<int>(net.size()) - 1;
    }
    // Nodes both ways between point pa of way a and point pb of way b (the same place).
    void link(int a, int pa, int b, int pb) {
        net_way &x = net[a], &y = net[b];
        x.n.push_back(map_waynode{pa, x.p[pa], y.w.id, y.w.sid, pb});
        y.n.push_back(map_waynode{pb, y.p[pb], x.w.id, x.w.sid, pa});
    }
    // Links every pair of ways that share a point.
    void link_all() {
        for (size_t a = 0; a < net.size(); a++)
            for (size_t b = a + 1; b < net.size(); b++)
                for (size_t i = 0; i < net[a].p.size(); i++)
                    for (size_t j = 0; j < net[b].p.size(); j++)
                        if (net[a].p[i].lon == net[b].p[j].lon && net[a].p[i].lat == net[b].p[j].lat)
                            link(static_cast<int>(a), static_cast<int>(i), static_cast<int>(b), static_cast<int>(j));
    }
    // Enters the network into the block cache.
    void build() {
        for (net_way &nw : net) {
            nw.w.p = nw.p.data();
            nw.w.p_cnt = static_cast<int32_t>(nw.p.size());
            nw.w.n = nw.n.data();
            nw.w.n_cnt = static_cast<int32_t>(nw.n.size());
            ASSERT_EQ(map_way_add(&nw.w, 0), 1);
        }
    }
    // A square grid of n x n junctions 100 m apart: horizontal ways 100 + j, vertical ways 200 + i.
    void grid(int n) {
        for (int j = 0; j < n; j++) {
            std::vector<std::pair<float, float>> pts;
            for (int i = 0; i < n; i++)
                pts.push_back({static_cast<float>(i), static_cast<float>(j)});
            way(100 + j, pts);
        }
        for (int i = 0; i < n; i++) {
            std::vector<std::pair<float, float>> pts;
            for (int j = 0; j < n; j++)
                pts.push_back({static_cast<float>(i), static_cast<float>(j)});
            way(200 + i, pts);
        }
        link_all();
    }

    // A whole run from the vehicle at `from` to `to`, ended once the chain stands.
    int run(map_pos from, map_pos to) {
        hold_at(from);
        route_run(to, 1);
        return route ? route->state : -1;
    }

    // The chain is one a driver can follow: it starts on the vehicle's way and
    // ends on the destination's way at its point nearest to the destination,
    // and each way leads to the next through a node at the point where it is left.
    void expect_drivable(const rtchain *c) {
        ASSERT_NE(c, nullptr);
        ASSERT_GT(c->cnt, 0);
        EXPECT_EQ(c->list[0].id, route->onway_id);
        EXPECT_EQ(c->list[0].sid, route->onway_sid);
        EXPECT_EQ(c->list[c->cnt - 1].id, route->dest_id);
        EXPECT_EQ(c->list[c->cnt - 1].sid, route->dest_sid);
        float sum = 0;
        for (int i = 0; i < c->cnt; i++) {
            const rtchainway &cw = c->list[i];
            SCOPED_TRACE("chain entry " + std::to_string(i));
            map_way *w = route_way_get(cw.pos, cw.id, cw.sid, MAP_HASH_F_LOAD);
            ASSERT_NE(w, nullptr);
            ASSERT_GE(cw.first, 0);
            ASSERT_LT(cw.last, w->p_cnt);
            if (route_way_oneway(w) && !route_way_closed(w)) {
                EXPECT_LE(cw.first, cw.last) << "a one-way way driven backwards";
            }
            sum += cw.len;
            if (i + 1 == c->cnt) {
                EXPECT_EQ(cw.last, route_nearest_point(w, route->dest_closest));
                break;
            }
            const rtchainway &nx = c->list[i + 1];
            bool leads = false;
            for (int k = 0; k < w->n_cnt; k++)
                leads |= w->n[k].pnr == cw.last && w->n[k].to_id == nx.id && w->n[k].to_sid == nx.sid &&
                         w->n[k].to_pnr == nx.first;
            EXPECT_TRUE(leads) << cw.id << ":" << cw.sid << " point " << cw.last << " does not lead to " << nx.id << ":"
                               << nx.sid << " point " << nx.first;
        }
        EXPECT_NEAR(sum, c->len, 1e-3f);
        // The route list holds the same ways in the same order.
        ASSERT_EQ(route->route.cnt, c->cnt);
        for (int i = 0; i < c->cnt; i++)
            EXPECT_EQ(route->route.list[i].id, c->list[i].id);
    }
};

// The script a test runs on every pass of the routing loop (route_pass_hook).
inline std::function<void()> route_on_pass;
inline void route_pass_script() {
    if (route_on_pass)
        route_on_pass();
}
class RoutePassTest : public RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        route_on_pass = nullptr;
        route_pass_hook = route_pass_script;
    }
    void TearDown() override {
        route_on_pass = nullptr;
        RouteTest::TearDown();
    }
};
