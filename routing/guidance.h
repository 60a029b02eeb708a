// Turn-by-turn guidance on a route's chain of ways: the manoeuvres a driver
// makes (turns and changes of road at junctions, roundabout exits), the
// distance to the next one along the chain while the vehicle drives it, the
// texts shown and spoken for them.
//
// The chain is laid out in driving order (round a one-way ring past its
// point 0 where the chain does). A step is made only at a junction, a point
// where a car may leave on another way than the one the chain takes, and
// only where the driver must act: the chain turns there by GUIDE_TURN_MIN
// degrees or more, or goes on under a name that does not come back soon. A
// ring passage is one roundabout step with the exit taken, counted over the
// ways a car may take off the ring. The turn angle is measured between the
// chain's own points GUIDE_ANGLE_REACH_KM before and after the point. Angle
// bands and the rules in full are in docs/guidance.md.
#pragma once

#include "map/map_coord.h"

#include <cstdint>

constexpr float GUIDE_TURN_MIN = 40.0f;       // degrees: a junction turn of this much is a step on the same road
constexpr float GUIDE_ANGLE_REACH_KM = 0.03f; // how far before and after a junction the angle is measured
constexpr float GUIDE_MERGE_KM = 0.015f;      // steps closer than this become one
constexpr int GUIDE_NAMELEN = 64;
constexpr int GUIDE_TEXTLEN = 160;

// One way of the chain in driving order: driven from point index from_pnr to
// to_pnr (either direction). pos lies in the way's cell (used to load it).
struct guide_leg {
    int64_t id;
    uint16_t sid;
    map_pos pos;
    int32_t from_pnr;
    int32_t to_pnr;
};

enum guide_maneuver {
    GUIDE_DEPART,
    GUIDE_STRAIGHT,
    GUIDE_SLIGHT_LEFT,
    GUIDE_LEFT,
    GUIDE_SHARP_LEFT,
    GUIDE_SLIGHT_RIGHT,
    GUIDE_RIGHT,
    GUIDE_SHARP_RIGHT,
    GUIDE_UTURN,
    GUIDE_ROUNDABOUT,
    GUIDE_ARRIVE,
};

struct guide_step {
    int maneuver;             // guide_maneuver
    int exit;                 // roundabout: the exit taken, counted from 1; else 0
    float angle;              // turn at the junction, degrees, right positive, -180..180
    char name[GUIDE_NAMELEN]; // the road after the step (its name, else its reference; "" when none)
    map_pos pos;              // the junction (depart: the start, arrive: the end)
    float distance_km;        // along the chain from the previous step's position (depart: 0)
    float at_km;              // along the chain from its start
};

// The steps of the last guide_build, in driving order: depart first, arrive last.
extern guide_step *guide_steps;
extern int guide_steps_cnt;
extern float guide_length_km; // the chain's length along its points
extern int guide_generation;  // counts the builds, so that followers see a new chain

// Frees the steps and the walked chain, forgets the vehicle's progress and the speech state (tests).
void guide_reset();
// Builds the steps of a chain of cnt legs, loading the cells it needs when
// load is set. The number of steps (at least depart and arrive for a chain
// with one point); -1 when a way of the chain cannot be found (no steps then).
int guide_build(const guide_leg *legs, int cnt, int load);
struct rtchain;
// guide_build on a routing run's chain (its ways in driving order); -1 without one.
int guide_build_chain(const rtchain *chain, int load);
// The manoeuvre's word: "depart", "straight", "slight-left", ..., "arrive".
const char *guide_maneuver_name(int maneuver);
// The manoeuvre of a turn angle (degrees, right positive) by the bands.
int guide_maneuver_of_angle(float angle);

// Makes the first step "uturn" ("Turn around when possible"): the chain
// begins behind a vehicle that cannot drive on the way it faces.
void guide_start_with_uturn();

// The chain's points in driving order as the last build laid them out
// (the way points from each way's first to its last driven point).
int guide_points_cnt();
map_pos guide_point(int i);

// --- following the chain
// Where the vehicle is along the chain: the chain distance of the point of
// the chain closest to pos, searched forward from the last answer first, so
// that a chain that passes the same place twice is followed in order. *off_km
// (when given) gets the vehicle's distance from that point. -1 without a chain.
float guide_locate(map_pos pos, float *off_km);
// How far pos lies from the chain's start when it lies behind it (against
// the direction of the chain's first stretch), in km; 0 beside or ahead of
// it, or without a chain.
float guide_behind_start(map_pos pos);
// The index of the leg (of the last build) driven at chain distance along_km; -1 without a chain.
int guide_leg_at(float along_km);
// The index of the first step after the chain distance along_km (the next
// manoeuvre); guide_steps_cnt - 1 (arrive) at the end; -1 without steps.
int guide_next(float along_km);

// --- texts
// A distance the way drivers read it: "10 m", "300 m", "1.2 km", "12 km".
void guide_format_distance(float km, char *out, int outlen);
// What the driver must do at step i: "turn left onto Hauptstraße", "take the 2nd exit".
void guide_action_text(int i, char *out, int outlen);
// What is spoken or shown distance_km before step i: "In 300 m, turn left
// onto Hauptstraße"; at the step itself (distance below 0.02 km) the action alone.
void guide_instruction(int i, float distance_km, char *out, int outlen);
