// The kind whose behaviour comes later: the 3D trail record, with its list
// node and an empty draw operation. The 3D model object and the bloom
// model have their own headers, included here for the manager's users.
#pragma once
#include <cstdint>

#include "objects/core/GameObjectList.h"
#include "objects/core/LuaGameObject.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "objects/model3d/LuaGameObjectBloomModel.h"

// A 3D trail record: not a game object; it belongs to its pool.
class LuaTextureTrail3D {
public:
    LuaTextureTrail3D() { listNode.object = this; }
    void Render(void*, bool) {}

    GameObjectListNode listNode;
};
