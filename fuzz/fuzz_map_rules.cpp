// The rule file reader beside a tile: any bytes either parse into sorted
// ways and turns of known kinds or are refused with a reason, never read
// past their end; every look-up on a parsed file answers.
#include "core/tracked_alloc.h"
#include "map/map_rules.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    map_rules r{};
    char why[96];
    if (map_rules_parse(data, size, &r, why, sizeof why) == 0) {
        for (int i = 0; i < r.ways_cnt; i++)
            if (map_rules_kmh(&r, r.ways[i].id) != r.ways[i].kmh)
                __builtin_trap();
        for (int i = 0; i < r.turns_cnt; i++)
            (void)map_rules_turn_allowed(&r, r.turns[i].from_id, r.turns[i].via, r.turns[i].to_id);
        map_rules_free(&r);
    } else if (r.ways || r.ways_cnt || r.turns_cnt || !why[0]) {
        __builtin_trap(); // a refused file leaves nothing behind and says why
    }
    return 0;
}
