// The game object of kind 8: a model drawn for glow effects at a position
// and orientation, with an optional "gBloomAlpha" transparency parameter,
// material substitutions merged with the process-wide bloom defaults and
// an optional point light named "Bloom" that is switched on only while the
// model is in view. It plays at most one animation, on a root of its own
// or on a 3D object's root that it shares.
#pragma once
#include <cstdint>

#include "core/cont/fTreeMap.h"
#include "core/math/Matrix34.h"
#include "core/math/Vector4.h"
#include "objects/core/GameObjectList.h"
#include "objects/core/LuaGameObject.h"

struct lua_State;
class fFragmentMaterialParams;
class fResHandle;
class frAnimManagerRoot;
class frModelInstance;
struct frAnimLeaf;
struct frModelData;
struct frSkeletonData;

class LuaGameObjectBloomModel : public LuaGameObject {
public:
    static constexpr float kLightMaxZ = 10.0f;

    LuaGameObjectBloomModel(uint32_t handle, int32_t kind, int32_t type, bool mirrored, bool delayCreationMessage);
    ~LuaGameObjectBloomModel() override;

    int32_t KindValue(int32_t) override { return 0; }
    bool KindTest(int32_t) override { return true; }
    virtual void HitTest() {}
    virtual const frSkeletonData* GetSkeleton(int32_t unused) const;

    // Per frame, in the manager's order.
    void Advance(float dt);
    void FinishAnimate(float dt);
    void PostAdvance();
    // view: the fRenderView drawn.
    void Render(void* view);
    // The instance (and the light, when one is wanted) for the model.
    void Prepare();

    // Always true; an index naming no entry leaves the object without a model.
    bool SetModelByIndex(int32_t index);
    // Plays the animation looping or held, on the object's own root (made
    // at the first call); nothing while the object shares a root.
    void SetAnimationByIndex(int32_t index, bool loop);
    // Plays on root (a 3D object's; null: none); an owned root is destroyed.
    // Answers whether the object now owns its root.
    bool UseAnimManager(frAnimManagerRoot* root);
    // UseLGO3DAnimManager without an object: an owned root goes; a shared
    // one is only forgotten.
    void DropAnimManager();
    void SetPositionVector(const Vector4& p);
    void SetOrientationRows(const Vector4& r0, const Vector4& r1, const Vector4& r2);
    bool SetRenderStyleString(const fString& style);
    void SetVisibleFlag(bool on);

    static void AddDefaultRenderStyle(const char* key, const char* value);
    static StringTreeMap& BloomDefaultRenderStyles();
    // Every bloom model playing on root, or whose instance is posed by it,
    // lets go of it (the root's owner is destroying it).
    static void DetachFromRoot(frAnimManagerRoot* root);

    static void RegisterLua(lua_State* L);
    static int luaopen(lua_State* L);

    GameObjectListNode listNode;
    fResHandle* modelEntry = nullptr;
    const frModelData* model = nullptr;
    frModelInstance* instance = nullptr;
    frAnimManagerRoot* animRoot = nullptr;
    fResHandle* animEntry = nullptr;
    frAnimLeaf** leafRef = nullptr;
    int32_t alphaParamIndex = -1;
    uint8_t visible = 1;
    uint8_t ownsRoot = 1;
    uint8_t alphaParam = 0;
    float alpha = 1.0f;
    Vector4 position;
    Matrix34 orientation = Matrix34::Identity();
    uint32_t lightHandle = 0;
    uint8_t lightOn = 0;
    uint8_t dynamicLight = 0;
    uint8_t bloomRender = 1;
    int32_t modelIndex = 0;
    StringTreeMap styleMap;
    fFragmentMaterialParams* params = nullptr;

private:
    void DestroyInstance();
    void DestroyOwnedRoot();
    StringTreeMap* StyleMapInUse();
    // Every live bloom model, for DetachFromRoot.
    LuaGameObjectBloomModel* m_nextLive = nullptr;
    LuaGameObjectBloomModel* m_prevLive = nullptr;
    static LuaGameObjectBloomModel* s_firstLive;
};
