// The script table "physics": ray and circle-sweep queries against the
// current level's 2D physics world, moving-circle geometry that needs no
// world, a ray-against-sphere test, and the making and freeing of the
// scripts' bodies and joints in the current level's world.
//
// Masks are light userdata whose pointer bits are the mask (nil or missing:
// include 0x100000, exclude 0; any other type: 0). The ray queries fold the
// masks through the season collision mask; the sweeps pass them unchanged.
// Without a current level (or a level without a world) the queries miss,
// CreateBody and the joint functions return nil, and DestroyBody and
// DestroyJoint only free the handle. A body or joint handle outlives its
// world (a script may still give it to DestroyBody or DestroyJoint); the
// ones scripts never gave back are freed when the scripts are gone
// (FreeScriptHandles).
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "luabind/LuaClass.h"
#include "script/lua.h"

class physics {
public:
    static constexpr uint32_t kDefaultInclude = 0x100000u;
    static constexpr uint32_t kDefaultExclude = 0u;

    // Registers the functions in the class table and returns it.
    static int luaopen(lua_State* L);

    // A mask argument: the default for nil or none, the bits of a light
    // userdata, 0 for anything else.
    static uint32_t MaskArg(lua_State* L, int index, uint32_t fallback);
    // A vector2 or vector3 argument widened to four floats; zero for
    // anything else.
    static Vector4 VectorArg(lua_State* L, int index);

    // Frees every body handle CreateBody made that DestroyBody has not,
    // switching off the bodies still in a world (the world frees them at
    // its next step or with itself), and every joint handle the joint
    // functions made that DestroyJoint has not (a joint still in a world
    // goes with its bodies or the world); answers how many handles there
    // were. For the end of the scripts that held them: a subgame's shutdown.
    static uint32_t FreeScriptHandles();

    // The mask a ray is cast with: bit 0 added for bit 5, bits 1 and 3 for
    // bit 6.
    static uint32_t FoldMask(uint32_t x);
    // The category reported for a ray hit's category c under the season
    // mask: (c | bit 5 for bit 0 | bit 6 for bits 1 or 3) AND mask.
    static uint32_t UnfoldCategory(uint32_t c, uint32_t mask);

    // The perpendicular (-y, x), made unit length on request.
    static Vector4 Normal2D(const Vector4& v, bool normalise);
    // A circle of centre c and radius r moving by v against the line
    // n.p = d: true and the contact point when it touches within the move.
    static bool MovingCircleLine(const Vector4& c, float r, const Vector4& v, const Vector4& n, float d,
                                 Vector4* contact);
    // The circle moving by v against the segment a..b: true with the point
    // met, whether it is an end point, and where the circle stands.
    static bool MovingCircleSegment(const Vector4& c, float r, const Vector4& v, const Vector4& a, const Vector4& b,
                                    Vector4* point, bool* endPoint, Vector4* position);
};

template <>
struct LuaClassPolicy<physics> {
    static constexpr const char* kName = "physics";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &physics::luaopen;
};
