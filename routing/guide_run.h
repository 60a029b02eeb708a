// Guidance while a route is driven: on every fix the next manoeuvre and its
// distance along the chain, the panel in the map view that shows them, and
// the spoken instructions (off by default).
//
// Speech: the next step is announced when its distance along the chain falls
// below the early mark (the larger of 300 m and 25 s of driving at the fix's
// speed), again below the near mark (the larger of 80 m and 8 s), and at the
// step itself (within 20 m), each text once; a mark passed before the fix
// that reaches it (a late start, a vehicle that drove past) is left out so
// that only the latest one is spoken. Depart is said once at the start.
#pragma once

#include "map/map_coord.h"
#include "platform/gfx.h"

constexpr float GUIDE_EARLY_KM = 0.3f;
constexpr float GUIDE_EARLY_S = 25.0f;
constexpr float GUIDE_NEAR_KM = 0.08f;
constexpr float GUIDE_NEAR_S = 8.0f;
constexpr float GUIDE_AT_KM = 0.02f;
constexpr int GUIDE_PANEL_Y = 58; // below the button bar and the compass strip
constexpr int GUIDE_PANEL_X = 2;
constexpr int GUIDE_PANEL_W = 168;
constexpr int GUIDE_PANEL_H = 58;
// The panel says "recalculating" once the vehicle is this far from the driven
// chain, or has driven this far back along it: the step ahead no longer holds.
constexpr float GUIDE_LEAVE_KM = 0.025f;
constexpr float GUIDE_BACK_KM = 0.02f;

// 1: the instructions are spoken. Configuration key "speech" (default 0).
extern int guide_speech_on;

// What the driver is shown now.
struct guide_now {
    int next;         // index into guide_steps of the next manoeuvre; -1 when there is none
    float along_km;   // the vehicle's chain distance
    float to_next_km; // along the chain to the next manoeuvre
    float off_km;     // the vehicle's distance from the driven chain
    float back_km;    // how far it is behind the furthest point it reached on the chain
    int leaving;      // 1 while it is off by GUIDE_LEAVE_KM or back by GUIDE_BACK_KM
    char said[256];   // the text spoken by the last guide_on_fix ("" when none)
};
extern guide_now guide_current;

// Forgets the progress and what was said (a new chain starts afresh).
void guide_follow_reset();
// Where the vehicle at pos stands against the chain: along_km, off_km,
// back_km and leaving of guide_current (the same answer for the same pos).
void guide_track(map_pos pos);
// The route is being searched anew: the panel says so until the next chain is built.
void guide_reroute();
// 1 while the panel says "recalculating" instead of a step.
int guide_recalculating();
// One fix: progress along the chain of guide_steps, the next step, and the
// instruction to speak when a mark is passed (queued for speech when on, and
// traced with the fix's time text). speed_kmh may be 0.
void guide_on_fix(map_pos pos, float speed_kmh, const char *fix_time);
// The panel: an arrow for the next manoeuvre, its distance and the road's
// name, at the top left of a w x h drawable area below the compass strip.
void guide_draw_panel(gfx_img *img, int w, int h);
