// The one table from OpenStreetMap tags to the map's object classes.
//
// Way types (style, visibility band, routing):
//   0 motorway, trunk        yellow, width 4, every band; route list 1
//   1 primary .. tertiary    olive, width 3, bands 0-1;   route list 2
//   2 footway, path, steps   grey hairline;               not routable
//   3 residential, unclass.  light grey, width 2;         route list 3
//   4 track                  green hairline;              not routable
//   5 waterway               blue hairline;               not routable
//   6 railway                dark grey hairline;          not routable
//   7 administrative border  dark grey hairline;          not routable
//   8 service                brown hairline;              route list 3
//   9 living street, road    brown hairline;              route list 3
// Area types, drawn in ascending order (later ones cover earlier ones):
//   0 residential land (every band)   1 commercial, industrial (bands 0-1)
//   2 water (every band)              3 schools, hospitals
//   4 woods, parks (every band)       5 farmland, scrub
//   6 grass, meadows (bands 0 and 2)  7 sand, beaches
//   8 buildings                       9 parking, paved squares
//   10-12 are not used.
// Places: 0 city, 1 town, 2 village (the larger settlements, labelled
// first), 3 suburb, 4 hamlet, 5 quarter, neighbourhood, 6 locality,
// 7 isolated dwelling, farm, 8 island.
// POIs: 0 fuel (shown from 10 m per pixel on), 1 parking, 2 food and drink,
// 3 shops, 4 sights and lodging, 5 public services, 6 camping ("C"),
// 7 other named features (searchable, never drawn).
#include "import/import_map.h"

#include "core/utf8.h"

#include <cstring>

// clang-format off
const imp_rule imp_rules[] = {
    // ways
    {IMP_WAY, "highway", "motorway",       0, IMP_WF_ONEWAY, "motorway"},
    {IMP_WAY, "highway", "motorway_link",  0, IMP_WF_ONEWAY | IMP_WF_PRIO0, "motorway link"},
    {IMP_WAY, "highway", "trunk",          0, 0, "trunk road"},
    {IMP_WAY, "highway", "trunk_link",     0, IMP_WF_PRIO0, "trunk link"},
    {IMP_WAY, "highway", "primary",        1, 0, "main road"},
    {IMP_WAY, "highway", "primary_link",   1, IMP_WF_PRIO0, "main road"},
    {IMP_WAY, "highway", "secondary",      1, 0, "main road"},
    {IMP_WAY, "highway", "secondary_link", 1, IMP_WF_PRIO0, "main road"},
    {IMP_WAY, "highway", "tertiary",       1, 0, "road"},
    {IMP_WAY, "highway", "tertiary_link",  1, IMP_WF_PRIO0, "road"},
    {IMP_WAY, "highway", "unclassified",   3, 0, "road"},
    {IMP_WAY, "highway", "residential",    3, 0, "street"},
    {IMP_WAY, "highway", "service",        8, 0, "service road"},
    {IMP_WAY, "highway", "living_street",  9, 0, "street"},
    {IMP_WAY, "highway", "road",           9, 0, "road"},
    {IMP_WAY, "highway", "pedestrian",     2, 0, "pedestrian street"},
    {IMP_WAY, "highway", "footway",        2, 0, "footway"},
    {IMP_WAY, "highway", "path",           2, 0, "path"},
    {IMP_WAY, "highway", "steps",          2, 0, "steps"},
    {IMP_WAY, "highway", "cycleway",       2, 0, "cycleway"},
    {IMP_WAY, "highway", "bridleway",      2, 0, "bridleway"},
    {IMP_WAY, "highway", "corridor",       2, 0, "corridor"},
    {IMP_WAY, "highway", "track",          4, 0, "track"},
    {IMP_WAY, "waterway", "river",         5, 0, "river"},
    {IMP_WAY, "waterway", "stream",        5, 0, "stream"},
    {IMP_WAY, "waterway", "canal",         5, 0, "canal"},
    {IMP_WAY, "waterway", "drain",         5, 0, "drain"},
    {IMP_WAY, "waterway", "ditch",         5, 0, "ditch"},
    {IMP_WAY, "railway", "rail",           6, 0, "railway"},
    {IMP_WAY, "railway", "light_rail",     6, 0, "railway"},
    {IMP_WAY, "railway", "narrow_gauge",   6, 0, "railway"},
    {IMP_WAY, "railway", "subway",         6, 0, "railway"},
    {IMP_WAY, "railway", "tram",           6, 0, "tramway"},
    {IMP_WAY, "railway", "funicular",      6, 0, "funicular"},
    {IMP_WAY, "railway", "monorail",       6, 0, "railway"},
    // Member ways of administrative boundaries are given this tag by the reader.
    {IMP_WAY, "boundary", "administrative", 7, 0, "border"},
    // areas
    {IMP_AREA, "building", nullptr,        8, 0, "building"},
    {IMP_AREA, "natural", "water",         2, 0, "water"},
    {IMP_AREA, "waterway", "riverbank",    2, 0, "water"},
    {IMP_AREA, "landuse", "reservoir",     2, 0, "water"},
    {IMP_AREA, "landuse", "basin",         2, 0, "water"},
    {IMP_AREA, "leisure", "swimming_pool", 2, 0, "water"},
    {IMP_AREA, "amenity", "parking",       9, 0, "parking"},
    {IMP_AREA, "amenity", "school",        3, 0, "school"},
    {IMP_AREA, "amenity", "university",    3, 0, "university"},
    {IMP_AREA, "amenity", "college",       3, 0, "college"},
    {IMP_AREA, "amenity", "kindergarten",  3, 0, "kindergarten"},
    {IMP_AREA, "amenity", "hospital",      3, 0, "hospital"},
    {IMP_AREA, "landuse", "education",     3, 0, "school"},
    {IMP_AREA, "highway", "pedestrian",    9, 0, "square"},
    {IMP_AREA, "leisure", "park",          4, 0, "park"},
    {IMP_AREA, "leisure", "garden",        4, 0, "garden"},
    {IMP_AREA, "leisure", "nature_reserve", 4, 0, "nature reserve"},
    {IMP_AREA, "leisure", "golf_course",   4, 0, "golf course"},
    {IMP_AREA, "leisure", "pitch",         6, 0, "pitch"},
    {IMP_AREA, "leisure", "playground",    6, 0, "playground"},
    {IMP_AREA, "landuse", "forest",        4, 0, "forest"},
    {IMP_AREA, "natural", "wood",          4, 0, "wood"},
    {IMP_AREA, "landuse", "recreation_ground", 4, 0, "park"},
    {IMP_AREA, "landuse", "village_green", 4, 0, "green"},
    {IMP_AREA, "landuse", "residential",   0, 0, "residential area"},
    {IMP_AREA, "landuse", "commercial",    1, 0, "commercial area"},
    {IMP_AREA, "landuse", "retail",        1, 0, "retail area"},
    {IMP_AREA, "landuse", "industrial",    1, 0, "industrial area"},
    {IMP_AREA, "landuse", "railway",       1, 0, "railway land"},
    {IMP_AREA, "landuse", "garages",       1, 0, "garages"},
    {IMP_AREA, "landuse", "construction",  9, 0, "construction site"},
    {IMP_AREA, "landuse", "farmland",      5, 0, "farmland"},
    {IMP_AREA, "landuse", "farmyard",      5, 0, "farmyard"},
    {IMP_AREA, "landuse", "allotments",    5, 0, "allotments"},
    {IMP_AREA, "landuse", "vineyard",      5, 0, "vineyard"},
    {IMP_AREA, "landuse", "orchard",       5, 0, "orchard"},
    {IMP_AREA, "natural", "scrub",         5, 0, "scrub"},
    {IMP_AREA, "natural", "heath",         5, 0, "heath"},
    {IMP_AREA, "landuse", "grass",         6, 0, "grass"},
    {IMP_AREA, "landuse", "meadow",        6, 0, "meadow"},
    {IMP_AREA, "landuse", "cemetery",      6, 0, "cemetery"},
    {IMP_AREA, "natural", "grassland",     6, 0, "grassland"},
    {IMP_AREA, "natural", "beach",         7, 0, "beach"},
    {IMP_AREA, "natural", "sand",          7, 0, "sand"},
    {IMP_AREA, "natural", "bare_rock",     7, 0, "rock"},
    // places
    {IMP_PLACE, "place", "city",           0, 0, "city"},
    {IMP_PLACE, "place", "town",           1, 0, "town"},
    {IMP_PLACE, "place", "village",        2, 0, "village"},
    {IMP_PLACE, "place", "suburb",         3, 0, "suburb"},
    {IMP_PLACE, "place", "hamlet",         4, 0, "hamlet"},
    {IMP_PLACE, "place", "quarter",        5, 0, "quarter"},
    {IMP_PLACE, "place", "neighbourhood",  5, 0, "neighbourhood"},
    {IMP_PLACE, "place", "locality",       6, 0, "locality"},
    {IMP_PLACE, "place", "isolated_dwelling", 7, 0, "dwelling"},
    {IMP_PLACE, "place", "farm",           7, 0, "farm"},
    {IMP_PLACE, "place", "island",         8, 0, "island"},
    {IMP_PLACE, "place", "islet",          8, 0, "island"},
    // POIs
    {IMP_POI, "amenity", "fuel",           0, 0, "fuel"},
    {IMP_POI, "amenity", "charging_station", 0, 0, "charging station"},
    {IMP_POI, "amenity", "parking",        1, 0, "parking"},
    {IMP_POI, "amenity", "restaurant",     2, 0, "restaurant"},
    {IMP_POI, "amenity", "cafe",           2, 0, "cafe"},
    {IMP_POI, "amenity", "fast_food",      2, 0, "fast food"},
    {IMP_POI, "amenity", "bar",            2, 0, "bar"},
    {IMP_POI, "amenity", "pub",            2, 0, "pub"},
    {IMP_POI, "amenity", "ice_cream",      2, 0, "ice cream"},
    {IMP_POI, "shop", nullptr,             3, 0, "shop"},
    {IMP_POI, "tourism", "camp_site",      6, 0, "camp site"},
    {IMP_POI, "tourism", "caravan_site",   6, 0, "caravan site"},
    {IMP_POI, "tourism", "hotel",          4, 0, "hotel"},
    {IMP_POI, "tourism", "hostel",         4, 0, "hostel"},
    {IMP_POI, "tourism", "guest_house",    4, 0, "guest house"},
    {IMP_POI, "tourism", "museum",         4, 0, "museum"},
    {IMP_POI, "tourism", "attraction",     4, 0, "attraction"},
    {IMP_POI, "tourism", "viewpoint",      4, 0, "viewpoint"},
    {IMP_POI, "tourism", "information",    4, 0, "information"},
    {IMP_POI, "historic", nullptr,         4, 0, "historic site"},
    {IMP_POI, "amenity", "pharmacy",       5, 0, "pharmacy"},
    {IMP_POI, "amenity", "hospital",       5, 0, "hospital"},
    {IMP_POI, "amenity", "doctors",        5, 0, "doctor"},
    {IMP_POI, "amenity", "police",         5, 0, "police"},
    {IMP_POI, "amenity", "post_office",    5, 0, "post office"},
    {IMP_POI, "amenity", "townhall",       5, 0, "town hall"},
    {IMP_POI, "amenity", "bank",           5, 0, "bank"},
    {IMP_POI, "amenity", "atm",            5, 0, "cash machine"},
    {IMP_POI, "amenity", "toilets",        5, 0, "toilets"},
    {IMP_POI, "amenity", "school",         5, 0, "school"},
    {IMP_POI, "amenity", "library",        5, 0, "library"},
    {IMP_POI, "amenity", "place_of_worship", 5, 0, "place of worship"},
    {IMP_POI, "amenity", nullptr,          7, 0, "amenity"},
    {IMP_POI, "tourism", nullptr,          7, 0, "tourism"},
    {IMP_POI, "leisure", nullptr,          7, 0, "leisure"},
};
// clang-format on
const int imp_rules_cnt = sizeof imp_rules / sizeof imp_rules[0];

// Tags lie in t.kv as alternating key and value pointers, so pair i is at 2 * i and 2 * i + 1.
// With a duplicate key the first pair wins. The result is the stored pointer, not a copy, and
// nullptr means the tag is absent.
const char *imp_tag(const imp_tags &t, const char *key) {
    for (int i = 0; i < t.cnt; i++)
        if (!strcmp(t.kv[2 * i], key))
            return t.kv[2 * i + 1];
    return nullptr;
}

namespace {
// The distinct keys of the table, and for each rule the index of its key, so
// that an object's tags are walked once per classification.
constexpr int KEYS_MAX = 32;
// of_rule runs parallel to imp_rules: rule i tests the tag key[of_rule[i]]. The rule table has 13
// distinct keys; one with more than 32 needs a larger KEYS_MAX, because key[] is filled by count
// alone.
struct key_index {
    const char *key[KEYS_MAX];
    int cnt = 0;
    int of_rule[sizeof imp_rules / sizeof imp_rules[0]];
};

// Builds the index on the first call and returns the same object from then on; C++ runs the
// initialiser of a local static once even when threads race to it. The index holds pointers to the
// table's string literals, which live as long as the program.
const key_index &keys() {
    static const key_index k = [] {
        key_index r;
        for (int i = 0; i < imp_rules_cnt; i++) {
            int j = 0;
            while (j < r.cnt && strcmp(r.key[j], imp_rules[i].key))
                j++;
            // The search ended without a hit, so j equals the old count and is also the index the
            // new key gets. The table starts with highway, so that is key 0; waterway becomes 1
            // and railway 2, and a later rule on highway finds 0 again.
            if (j == r.cnt)
                r.key[r.cnt++] = imp_rules[i].key;
            r.of_rule[i] = j;
        }
        return r;
    }();
    return k;
}
} // namespace

// Walks the tags once to gather one value for each table key, then tries the rules in table order.
// The first rule that fits wins, so the order of the table sets the priority and the order of the
// tags does not: a POI with amenity=pharmacy and shop=chemist becomes a shop, because the shop
// rule stands before the pharmacy rule. The kind matters too: highway=pedestrian is type 2 as a
// way and type 9 as an area. The result points into imp_rules; nullptr means no rule fits.
const imp_rule *imp_classify(imp_kind kind, const imp_tags &t) {
    const key_index &k = keys();
    const char *val[KEYS_MAX] = {};
    bool any = false;
    for (int i = 0; i < t.cnt; i++)
        for (int j = 0; j < k.cnt; j++)
            if (t.kv[2 * i][0] == k.key[j][0] && !strcmp(t.kv[2 * i], k.key[j])) {
                // A repeated key keeps its first value, which is also what imp_tag returns.
                if (!val[j])
                    val[j] = t.kv[2 * i + 1];
                any = true;
                break;
            }
    // Without a single key from the table no rule can match, so the pass over all the rules is
    // skipped.
    if (!any)
        return nullptr;
    for (int i = 0; i < imp_rules_cnt; i++) {
        const imp_rule &r = imp_rules[i];
        const char *v = val[k.of_rule[i]];
        if (r.kind != kind || !v)
            continue;
        // A rule without a value takes any value but "no", so building=yes and building=house
        // match while building=no does not. Such a rule must stand after the specific rules of the
        // same kind and key, or it would hide them: amenity=bench falls through to the general
        // amenity rule with type 7, while amenity=cafe has already matched with type 2.
        if (r.value ? !strcmp(v, r.value) : strcmp(v, "no") != 0)
            return &r;
    }
    return nullptr;
}

// Starts from the rule's default flags and lets the tags change them in a fixed order: junction
// first, then oneway. An explicit oneway=no can therefore undo the one-way default of a motorway
// as well as that of a roundabout. r must not be null, and *reverse is written on every call.
uint8_t imp_way_flags(const imp_rule *r, const imp_tags &t, bool *reverse) {
    uint8_t f = r->flags;
    *reverse = false;
    const char *j = imp_tag(t, "junction");
    if (j && (!strcmp(j, "roundabout") || !strcmp(j, "circular")))
        f |= IMP_WF_ONEWAY | IMP_WF_PRIO0;
    const char *o = nullptr;
    // Goes from the most specific key to the most general and keeps the first one present, so
    // oneway:motorcar=no beats oneway=yes. A specific key with an unrecognised value still hides
    // the general one, and the flags then stay as they were.
    for (const char *k : {"oneway:motorcar", "oneway:motor_vehicle", "oneway:vehicle", "oneway"})
        if (!o)
            o = imp_tag(t, k);
    if (o) {
        if (!strcmp(o, "yes") || !strcmp(o, "true") || !strcmp(o, "1")) {
            f |= IMP_WF_ONEWAY;
        } else if (!strcmp(o, "-1") || !strcmp(o, "reverse")) {
            // The way is open only against the order of its points. The flag alone carries no
            // direction, so the caller learns this through *reverse.
            f |= IMP_WF_ONEWAY;
            *reverse = true;
        } else if (!strcmp(o, "reversible") || !strcmp(o, "alternating")) {
            // Traffic runs one way at a time but the direction changes, which is marked by setting
            // both bits together.
            f |= IMP_WF_ONEWAY | IMP_WF_BOTHWAYS;
        } else if (!strcmp(o, "no") || !strcmp(o, "false") || !strcmp(o, "0")) {
            // Only the two direction bits are cleared, so a roundabout or link keeps IMP_WF_PRIO0.
            // The cast is there because ~ works on int.
            f &= static_cast<uint8_t>(~(IMP_WF_ONEWAY | IMP_WF_BOTHWAYS));
        }
    }
    const char *tn = imp_tag(t, "tunnel");
    if (tn && (!strcmp(tn, "yes") || !strcmp(tn, "culvert")))
        f |= IMP_WF_OUTLINE;
    return f;
}

namespace {
// Car access values, the keys from the least to the most specific.
const char *const ACCESS_KEYS[] = {"access", "vehicle", "motor_vehicle", "motorcar"};
const char *const ACCESS_OPEN[] = {"yes", "permissive", "designated", "official"};
// Values that admit only special groups, such as bus or forestry, count as closed to an ordinary
// car. "destination" is in neither list because imp_car_access gives it a result of its own.
const char *const ACCESS_CLOSED[] = {"no",        "private", "agricultural", "forestry",
                                     "emergency", "psv",     "bus",          "delivery"};
// Barriers no car passes, whatever their access tags say.
const char *const BARRIER_BLOCKS[] = {"bollard",           "block",       "cycle_barrier", "jersey_barrier",
                                      "bus_trap",          "sump_buster", "chain",         "stile",
                                      "kissing_gate",      "turnstile",   "log",           "planter",
                                      "motorcycle_barrier"};

// The array length is deduced from the argument, so a list can grow without a separate count to
// maintain. v must not be null.
template <size_t N> bool one_of(const char *v, const char *const (&list)[N]) {
    for (const char *x : list)
        if (!strcmp(v, x))
            return true;
    return false;
}

// km/h of the highway classes cars drive.
struct class_speed {
    const char *highway;
    int kmh;
};
// Holds the 15 highway values whose way types are routable. A new routable highway rule in
// imp_rules needs a line here too, or imp_class_kmh returns 0 for it.
constexpr class_speed CLASS_KMH[] = {
    {"motorway",       110},
    {"motorway_link",  60 },
    {"trunk",          90 },
    {"trunk_link",     50 },
    {"primary",        70 },
    {"primary_link",   40 },
    {"secondary",      60 },
    {"secondary_link", 40 },
    {"tertiary",       50 },
    {"tertiary_link",  30 },
    {"unclassified",   40 },
    {"residential",    30 },
    {"living_street",  10 },
    {"service",        20 },
    {"road",           30 },
};
} // namespace

// Each recognised value replaces the result of the more general keys before it: access=private
// with motorcar=yes ends as open, and access=yes with vehicle=no as closed. An unrecognised value
// leaves the earlier result standing and adds one to *ignored, so access=no with
// motorcar=customers stays closed. The counter is never reset here, so it can run over many
// objects; pass null to skip counting.
imp_access imp_car_access(const imp_tags &t, long *ignored) {
    imp_access a = IMP_ACCESS_UNKNOWN;
    for (const char *k : ACCESS_KEYS) {
        const char *v = imp_tag(t, k);
        if (!v)
            continue;
        if (one_of(v, ACCESS_OPEN))
            a = IMP_ACCESS_OPEN;
        else if (one_of(v, ACCESS_CLOSED))
            a = IMP_ACCESS_CLOSED;
        else if (!strcmp(v, "destination"))
            a = IMP_ACCESS_DESTINATION;
        else if (ignored)
            (*ignored)++; // "unknown", "customers", "private;delivery", garbage: no information
    }
    return a;
}

// Closed access blocks at any barrier. Otherwise only the kinds in BARRIER_BLOCKS block, and only
// while the access is unknown: a bollard without access tags blocks, a bollard with
// motor_vehicle=yes does not, a plain gate does not, and a gate with access=private does. Without
// a barrier tag nothing is blocked and *ignored is left alone.
bool imp_barrier_blocks(const imp_tags &t, long *ignored) {
    const char *b = imp_tag(t, "barrier");
    if (!b)
        return false;
    imp_access a = imp_car_access(t, ignored);
    if (a == IMP_ACCESS_CLOSED)
        return true;
    return one_of(b, BARRIER_BLOCKS) && a != IMP_ACCESS_OPEN && a != IMP_ACCESS_DESTINATION;
}

// Returns 1 to 255 km/h, or 0 when there is no usable limit. *bad tells the two cases of 0 apart:
// false for a missing tag, true for a text that cannot be read.
int imp_maxspeed(const char *v, bool *bad) {
    *bad = false;
    if (!v)
        return 0;
    const char *p = v;
    long n = 0;
    int digits = 0;
    // Stopping after four digits keeps n small whatever the input. The fourth digit is read only
    // so that the check below can reject the number.
    while (*p >= '0' && *p <= '9' && digits < 4) {
        n = n * 10 + (*p++ - '0');
        digits++;
    }
    while (*p == ' ')
        p++;
    bool mph = !strcmp(p, "mph");
    // The whole text must be used up by the number, optional spaces and a known unit. "50", "50
    // km/h" and "30mph" pass; "0", "1000" and "50;30" do not.
    if (digits == 0 || digits == 4 || n == 0 || (*p && !mph && strcmp(p, "km/h") && strcmp(p, "kmh"))) {
        *bad = true; // "none", "signals", "walk", "50;30", "DE:urban", garbage
        return 0;
    }
    // Converts at 1609 m to the mile and rounds to the nearest km/h: 30 mph gives (48270 + 500) /
    // 1000 = 48.
    if (mph)
        n = (n * 1609 + 500) / 1000;
    // Caps the result at the largest value a byte can hold: 160 mph converts to 257 and comes back
    // as 255.
    return static_cast<int>(n > 255 ? 255 : n);
}

// Null and classes without a car speed, such as footway or track, give 0, so a caller must check
// for 0 before dividing by the result.
int imp_class_kmh(const char *highway) {
    if (highway)
        for (const class_speed &c : CLASS_KMH)
            if (!strcmp(c.highway, highway))
                return c.kmh;
    return 0;
}

// Only the prefix decides: no_left_turn and no_u_turn are both bans, and only_straight_on is a
// mandatory turn. The underscore is part of the test, so a value like "none" gives 0, as does
// null.
uint8_t imp_turn_kind(const char *v) {
    if (!v)
        return 0;
    if (!strncmp(v, "no_", 3))
        return MAP_TURN_NO;
    if (!strncmp(v, "only_", 5))
        return MAP_TURN_ONLY;
    return 0;
}

// Splits the value at semicolons and looks for an entry that covers cars. For "psv; motorcar" the
// first entry has 3 characters and matches nothing, then the separator and space are skipped and
// the 8 characters of motorcar match.
bool imp_except_cars(const char *v) {
    if (!v)
        return false;
    for (const char *p = v; *p;) {
        // p was left on the semicolon that ended the previous entry, so skipping it here is what
        // moves the loop forward. After a trailing semicolon the entry is empty, matches nothing,
        // and the loop ends at the terminator.
        while (*p == ' ' || *p == ';')
            p++;
        const char *e = p;
        while (*e && *e != ';')
            e++;
        const char *end = e;
        while (end > p && end[-1] == ' ')
            end--;
        size_t n = static_cast<size_t>(end - p);
        // The entry is not terminated at its end, so its length is compared along with its
        // characters. Without the length test "vehicles" would pass as vehicle.
        if ((n == 8 && !strncmp(p, "motorcar", 8)) || (n == 13 && !strncmp(p, "motor_vehicle", 13)) ||
            (n == 7 && !strncmp(p, "vehicle", 7)))
            return true;
        p = e;
    }
    return false;
}

// Accepts city, town, village and hamlet, and leaves out suburb (3) and the types above 4. The
// numbers are those of the place rules in imp_rules, so renumbering the rules means changing this
// test.
bool imp_is_settlement(uint8_t place_type) {
    return place_type <= 2 || place_type == 4;
}

// Returns a copy that owns its bytes and so does not depend on the tag storage. s must be a
// terminated string and not null, since strlen reads it; utf8_cut decides how many bytes are kept.
std::string imp_cut(const char *s, size_t max) {
    return std::string(s, utf8_cut(s, strlen(s), max));
}
