/*
 * Reads the running subgame's world transform from the view, falling back to a static identity,
 * and builds the frame conversions and the split record from it. Each call fetches the transform
 * afresh, so results follow the view's current state.
 */
#include "lualib/ScriptFrame.h"

#include "luabind/LuaArg.h"

namespace scriptframe {

const SubgameWorldTransform& WorldTransform() {
    // Static, so the identity outlives the call that returns it by reference.
    static const SubgameWorldTransform kIdentity;
    SubgameView* view = SubgameView::Get();
    const SubgameWorldTransform* world = view ? view->GetWorldTransform() : nullptr;
    return world ? *world : kIdentity;
}

Vector4 LocalToWorld(const Vector4& p) {
    const SubgameWorldTransform& w = WorldTransform();
    return TransformDirection(p, w.rotation) + w.translation;
}

Vector4 WorldToLocal(const Vector4& q) {
    const SubgameWorldTransform& w = WorldTransform();
    const Vector4 d = q - w.translation;
    // Dot products with R's rows undo LocalToWorld when R is orthonormal; OrientationToLocal below
    // inverts R instead.
    return Vector4(Dot3(w.rotation.row[0], d), Dot3(w.rotation.row[1], d), Dot3(w.rotation.row[2], d), 0.0f);
}

Matrix34 OrientationToWorld(const Matrix34& o) {
    const Matrix34& r = WorldTransform().rotation;
    Matrix34 out;
    for (int i = 0; i < 3; ++i) out.row[i] = TransformDirection(o.row[i], r);
    return out;
}

Matrix34 OrientationToLocal(const Matrix34& o) {
    const Matrix34 inverse = InvertMatrix3x3(WorldTransform().rotation);
    Matrix34 out;
    for (int i = 0; i < 3; ++i) out.row[i] = TransformDirection(o.row[i], inverse);
    return out;
}

Split RunningSplit() {
    Split split;
    const SubgameView* view = SubgameView::Get();
    if (!view) return split;
    split.mode = view->GetSplitMode();
    const int32_t count = view->GetPlayerCount();
    // A negative player count reads as 0; the default of one player holds only when there is no
    // view.
    split.playerCount = count > 0 ? static_cast<uint32_t>(count) : 0u;
    const int32_t index = view->GetSplitIndexOfContext(view->GetRunningContext());
    // A negative split index clamps to 0.
    split.index = static_cast<uint32_t>(index < 0 ? 0 : index);
    return split;
}

Vector4 ReadVector3(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TVECTOR3) {
        // Should the type-error hook return, the read yields zeros.
        LuaArg::TypeError(L, index, "vector3");
        return Vector4();
    }
    const float* v = static_cast<const float*>(lua_tovector(L, index));
    return Vector4(v[0], v[1], v[2], 0.0f);
}

Vector4 ReadVector2(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TVECTOR2) {
        LuaArg::TypeError(L, index, "vector2");
        return Vector4();
    }
    const float* v = static_cast<const float*>(lua_tovector(L, index));
    return Vector4(v[0], v[1], 0.0f, 0.0f);
}

}  // namespace scriptframe
