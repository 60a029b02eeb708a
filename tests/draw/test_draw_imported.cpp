// Maps made by `torvanel import` from small handmade extracts, drawn through
// the map view: what the importer writes must be what the drawing shows at
// each scale band.
#include "../shell_run.h"
#include "draw_fixture.h"

#include <fstream>

class DrawImported : public DrawTest {
  protected:
    // Imports the OpenStreetMap XML text into the data directory and
    // centres the view at (lon, lat) with the given scale.
    void import_and_view(const std::string &xml, float lon, float lat) {
        std::filesystem::path in = root / "in.osm";
        std::ofstream(in) << xml;
        shell_result r = torvanel_run("import --quiet '" + in.string() + "' --out '" + (root / "data").string() +
                                          "' --config-dir '" + (root / "cfg").string() + "' --log-dir '" +
                                          (root / "log").string() + "'",
                                      true);
        ASSERT_EQ(r.status, 0) << r.out;
        map_clear();
        map_loadsave_reset();
        map_init();
        view_lon = lon;
        view_lat = lat;
        open_window(240, 320);
    }
    // Pixels of the window in the colour of way style `type` at scale s (km per pixel).
    int way_pixels(int type, float s) {
        draw_setscalef(s);
        draw_redrawmap();
        pump();
        return count(0, 0, W - 1, H - 1, rgb(draw_linestyle[type].fcolor));
    }
};

// A straight primary road and a straight motorway, each of two points in one
// cell and without any junction: the coarse bands draw ways only through
// their nodes, so both must still show there.
TEST_F(DrawImported, StraightMainRoadsWithoutJunctionsShowAtCoarseScales) {
    import_and_view(R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6">
 <node id="1" lat="43.7305" lon="7.4010"/>
 <node id="2" lat="43.7305" lon="7.4110"/>
 <node id="3" lat="43.7295" lon="7.4010"/>
 <node id="4" lat="43.7295" lon="7.4110"/>
 <way id="10"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/></way>
 <way id="11"><nd ref="3"/><nd ref="4"/><tag k="highway" v="motorway"/></way>
</osm>
)",
                    7.406f, 43.730f);
    EXPECT_GT(way_pixels(1, 0.002f), 0) << "primary at 2 m/px";
    EXPECT_GT(way_pixels(1, 0.02f), 0) << "primary at 20 m/px";
    EXPECT_GT(way_pixels(0, 0.02f), 0) << "motorway at 20 m/px";
    EXPECT_GT(way_pixels(0, 0.2f), 0) << "motorway at 200 m/px";
}
