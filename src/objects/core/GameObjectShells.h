// The kinds whose behaviour comes later: the 2D texture trail (kind 7) and
// the 3D trail record. Each has its base part (where it is a game object),
// its list node, a 2D trail's depth, and empty per-frame and draw
// operations. The 3D model object and the bloom model have their own
// headers, included here for the manager's users.
#pragma once
#include <cstdint>

#include "objects/core/GameObjectList.h"
#include "objects/core/LuaGameObject.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "objects/model3d/LuaGameObjectBloomModel.h"

class LuaTextureTrail2D : public LuaGameObject {
public:
    LuaTextureTrail2D(uint32_t handle, int32_t type, bool mirrored, bool delay)
        : LuaGameObject(handle, kTextureTrail2D, type, mirrored, delay) {
        listNode.object = this;
    }

    void Advance(float, float) {}
    void Render() {}

    GameObjectListNode listNode;
    float              depth = 0.5f;
};

// A 3D trail record: not a game object; it belongs to its pool.
class LuaTextureTrail3D {
public:
    LuaTextureTrail3D() { listNode.object = this; }
    void Render(void*, bool) {}

    GameObjectListNode listNode;
};
