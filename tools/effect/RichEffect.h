// A small effect that reaches most of the file format: parameters of every
// kind, a technique with shaders, a state object and a constant program, a
// texture binding and keys. The effect fuzz test mutates it and the fuzz
// seeds start from it.
#pragma once
#include "effect/EffectWriter.h"

namespace effectwriter {

inline const char* const kRichPixelShader = "ps_2_0\ndcl_2d s1\ndcl t0\ntexld r0, t0, s1\nmov oC0, r0\n";
inline const char* const kRichVertexShader = "vs_2_0\ndcl_position v0\nmov oPos, v0\n";

// `shared`: the shaders are left to an archive's shared table.
inline Description RichEffect(bool shared) {
    Description d;
    d.params = {Leaf("colour", 3, 1, 4, 0x800),
                Struct("light", {Leaf("range", 3, 1, 1), Array("maps", 2, Texture("m", 0x2000))}),
                InTable(Leaf("shared", 3, 3, 3), kDefinition),
                InTable(WithInit(Leaf("time", 3, 1, 1, 0x1000), {1}), kGlobal),
                InTable(Array("globalMaps", 2, Texture("g"), 0x400), kGlobal)};
    // Shaders, the blend object, and a constant program (at position 12) copying the global.
    d.techniques = {{"main", {W(7), W(1), W(2), W(0), S(0, 0), W(12), W(0), W(1), W(12), W(18), W(6), L("time"), W(15)}}};
    d.stateObjects = {{kEffect, 1, {{7, L("colour")}, {8, L("time")}}}, {kDefinition, 4, {}}};
    d.bindings = {{kEffect, L("light.maps.0"), S(1, 0)}};
    d.keys = {0, 1, -5};
    d.sharedShaders = shared;
    if (!shared) d.shaders = {{kRichVertexShader, 2, false, {"position0"}, 0}, {kRichPixelShader, 1, true, {}, 0}};
    return d;
}

}  // namespace effectwriter
