// Box2D's island solver, compiled with the program's motion limits in place
// of the library's own. The solver caps how far a body moves and turns in
// one step; the stock caps (2 units and a quarter turn) are fixed in
// b2_common.h, out of reach of the user settings, and at the world's fixed
// step of 1/30 s would hold a body to 60 units and about 47 radians a
// second. The game lets a body move up to 200 units and turn up to 250
// radians a second: the caps here are those rates over one fixed step. The
// island solver is the only reader of the two constants. The build compiles
// this file in place of the library's dynamics/b2_island.cpp.
#include <box2d/b2_common.h>

#undef b2_maxTranslation
#undef b2_maxRotation
#define b2_maxTranslation (200.0f / 30.0f)
#define b2_maxRotation (250.0f / 30.0f)

#include "dynamics/b2_island.cpp"
