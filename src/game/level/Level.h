// Level: one loaded game level: its overlay (slot 4), its landscape in one
// or two seasonal variants (summer and winter) with an occlusion tracker
// each where the landscape has a "Main" volume and hull, its 2D collision
// outlines in a shared physics world, an optional scene model, and a clock
// that drives the landscape effect's "gGameTime". Every level is in the
// level list while it exists.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "core/cont/fTreeMap.h"
#include "core/math/Matrix44.h"
#include "core/res/fResRef.h"
#include "core/str/fString.h"
#include "render/landscape/frLandscape.h"

class SharedPhyWorld;
class fRenderView;
class f3dxEffect;
class frLandscapeInstance;
class frLandscapeOcclusion;
class frModelInstance;
class fResOverlayScope;
class fResScope;
struct Hitcheck2DKind;
struct f3dxParameter;
struct frModelData;

// The collision kind, as typed references name it.
struct Hitcheck2DKind {
    static fResTypeInfo* GetResType();
};

// The model kind ("model2"), as typed references name it.
struct LevelModelKind {
    static fResTypeInfo* GetResType();
};

// A scene model: the model's handle, the instance made from it (on demand,
// with the game resource scope), its transform and the materials it draws
// with.
struct LevelSceneModel {
    fResRef<LevelModelKind> model;
    frModelInstance* instance = nullptr;
    Matrix44 transform;  // scaled into the instance every frame
    bool prepared = false;

    explicit LevelSceneModel(const char* name);
    ~LevelSceneModel();
    // Makes and prepares the instance when the model is loaded.
    void EnsureInstance();
};

class Level {
public:
    static constexpr uint32_t kLevelSlot = 4;
    static constexpr uint32_t kExtraSlot = 5;
    static constexpr uint32_t kValueCount = 16;
    static constexpr uint32_t kSummer = 0;
    static constexpr uint32_t kWinter = 1;
    static constexpr uint32_t kAllGroups = 0xFFFFFFFFu;  // the pass-group mask levels draw with

    // Loads the named level: its overlay, collision (into the given world
    // or, when it has collision and none is given, one of its own; the 16
    // values become the world's friction scales after the first build),
    // landscapes and effect clock, and joins the level list. Failures leave
    // the parts that could not load empty.
    Level(const char* name, SharedStringMap* map, SharedPhyWorld* world, const float* values, const char* extra);
    // Releases what Release has not.
    ~Level();
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    // Steps the world by dt (debug drawing from the physics-debug switch),
    // moves the scene model, adds dt to the clock and writes it into the
    // landscape effect's "gGameTime".
    void Advance(float dt);
    // The season follows the flag on a seasonal level; the collision is
    // rebuilt with the current season collision mask.
    void SetWinter(bool winter);
    // Replaces the scene model (an empty name removes it).
    void SetSceneModel(const char* model);
    // Leaves the level list, frees instances, trackers, an owned world and
    // the scene model, unloads slot 5 (when the level holds it) and slot 4,
    // and runs the script environment's full collections. Once only.
    void Release();

    // Drawing, over the current season.
    void EndFrame();
    void TestCamera(fRenderView* view, uint32_t groupMask);
    void Render(fRenderView* view, bool mainView);

    // A collision flag word through the season filter: bit 0 copied to bit
    // 5, bit 1 or 3 to bit 6, then the season collision mask.
    static uint32_t SeasonFilter(uint32_t flags);
    // The process-wide physics-debug switch (off; nothing sets it).
    static bool GetPhysicsDebugSwitch();
    // The static string map shared by every level (kept, not read).
    static SharedStringMap* GetStringMap();
    // The overlay path of a level name.
    static fString OverlayPath(const char* name);
    // The base name: up to the first "_".
    static fString BaseName(const char* name);

    SharedPhyWorld* GetWorld() const { return world; }
    bool OwnsWorld() const { return world && !worldSupplied; }
    bool IsSeasonal() const { return seasonal != 0; }
    bool IsWinter() const { return winter != 0; }
    uint32_t GetSeason() const { return season; }
    const fString& GetName() const { return name; }
    frLandscapeInstance* GetInstance(uint32_t s) const { return s < 2 ? instances[s] : nullptr; }
    frLandscapeOcclusion* GetTracker(uint32_t s) const { return s < 2 ? trackers[s] : nullptr; }
    float GetClock() const { return clock; }
    f3dxEffect* GetEffect() const { return effect; }
    LevelSceneModel* GetSceneModel() const { return sceneModel; }
    bool IsReleased() const { return released; }

    uint8_t seasonal = 0;
    uint8_t winter = 0;
    uint32_t season = 0;
    uint8_t worldSupplied = 0;
    fResRef<frLandscape> landscape;
    fResScope* scope = nullptr;
    fResRef<Hitcheck2DKind> collision;
    SharedPhyWorld* world = nullptr;
    LevelSceneModel* sceneModel = nullptr;
    fString name;
    fResRef<frLandscape> seasonLandscapes[2];  // "_summer" and "_winter" of a seasonal level
    frLandscapeOcclusion* trackers[2] = {};
    frLandscapeInstance* instances[2] = {};
    float clock = 0.0f;
    float second = 0.0f;
    f3dxEffect* effect = nullptr;
    const f3dxParameter* gameTime = nullptr;
    uint8_t extraOverlay = 0;
    SharedStringMap* stringMap = nullptr;
    fString extraText;
    // The overlays slot 4 held after the load, held here too: loading
    // another level into the slot must not free this level's landscapes
    // under its instances.
    fResOverlayScope* heldOverlays[2] = {};

private:
    void HoldOverlays();
    void DropOverlays();
    void BuildCollision();
    void CreateInstance(uint32_t s, frLandscapeHeader* header);
    void FindEffect(const frLandscapeHeader* header);
    bool released = false;
};
