// What the camera, screen and Sound libraries share about the running
// subgame: the level's world transform (identity without a subgame), the
// conversions between the level's local frame and the world, the split cell
// of the running script context, and the vector argument reads.
#pragma once
#include <cstdint>

#include "core/math/Matrix34.h"
#include "core/math/Vector4.h"
#include "gui/subgame/SubgameView.h"
#include "script/lua.h"

namespace scriptframe {

// The highest context index the libraries hand on (machine-local contexts
// all read as the first of them).
constexpr int32_t kMaxContext = 5;

// The running subgame's world transform; the identity without a subgame.
const SubgameWorldTransform& WorldTransform();

// p x R + T over all four components (p as given).
Vector4 LocalToWorld(const Vector4& p);
// (R0 . (q - T), R1 . (q - T), R2 . (q - T)), w 0.
Vector4 WorldToLocal(const Vector4& q);
// Each row x R.
Matrix34 OrientationToWorld(const Matrix34& o);
// Each row x the inverse of R.
Matrix34 OrientationToLocal(const Matrix34& o);

// The split cell parameters of the running context: the subgame's split
// mode and player count and the running context's split index (the view
// of its player, SubgameView::GetSplitIndexOfContext);
// without a subgame the whole screen (mode 0, one player, index 0).
struct Split {
    int32_t  mode = 0;
    uint32_t playerCount = 1;
    uint32_t index = 0;
};
Split RunningSplit();

// A vector3 argument as (x, y, z, 0); anything else reads as zero (named to
// the type-error hook).
Vector4 ReadVector3(lua_State* L, int index);
// A vector2 argument as (x, y, 0, 0); anything else reads as zero.
Vector4 ReadVector2(lua_State* L, int index);

}  // namespace scriptframe
