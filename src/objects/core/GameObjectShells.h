// The headers of the kinds the manager keeps besides the 2D ones: the 3D
// model object, the bloom model and the 3D trail record, included here for
// the manager's users.
#pragma once
#include "objects/core/GameObjectList.h"
#include "objects/core/LuaGameObject.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "objects/model3d/LuaGameObjectBloomModel.h"
#include "objects/trails/LuaTextureTrail3D.h"
