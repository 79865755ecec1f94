// What the 3D model objects need from the layers above them, behind two
// small interfaces with Get/Install:
// - Object3DModelSystem: makes, rebinds, submits and deletes model
//   instances. The default works over the scene installed with
//   SceneRenderContext (its model layer is the model render node, and
//   PrepareForModel readies a new instance); without a scene no instance
//   is made. Tests install recording systems derived from it.
// - LevelLighting: the current level's light-probe volume, null until the
//   level installs itself.
// - SceneLights: the scene's dynamic point lights (the bloom model's), by
//   handle; none (not live) until the game installs its adapter.
#pragma once
#include <cstdint>

#include "core/cont/fTreeMap.h"
#include "core/math/Vector4.h"

class f3dObjectTable;
class fFragmentMaterialParams;
class fRenderView;
class frAnimPoseSource;
class frModelInstance;
struct f3dxProbeVolume;
struct frModelData;

class Object3DModelSystem {
public:
    virtual ~Object3DModelSystem() = default;
    // A new instance of the model on the scene's model render node, posed by
    // the root (null: none), with the extra parameter block (null: none) and
    // the substitution map; null when there is no scene.
    virtual frModelInstance* CreateInstance(const frModelData* model, frAnimPoseSource* root,
                                            fFragmentMaterialParams* params, StringTreeMap* substitutions);
    // The instance joins the scene's geometry layers.
    virtual void PrepareForModel(frModelInstance* instance);
    // Binds the instance's materials again with the substitution map and the
    // extra parameter block (null: none), as at creation.
    virtual void BindMaterials(frModelInstance* instance, StringTreeMap* substitutions,
                               fFragmentMaterialParams* params);
    virtual void DeleteInstance(frModelInstance* instance);
    // Render item `item` of the instance for the view, in the passes of the mask.
    virtual bool SubmitInstance(fRenderView* view, frModelInstance* instance, uint32_t item, uint32_t passMask);
    // The device's object table, which parameter blocks reference textures in.
    virtual f3dObjectTable* GetObjectTable();

    static Object3DModelSystem& Get();
    // Not owned; null puts the default back.
    static void Install(Object3DModelSystem* system);
};

class LevelLighting {
public:
    virtual ~LevelLighting() = default;
    // The level's irradiance volume; null when it has none.
    virtual const f3dxProbeVolume* GetProbeVolume() = 0;

    // The installed level, or null.
    static LevelLighting* Get();
    // Not owned; null removes it.
    static void Install(LevelLighting* level);
};

class SceneLights {
public:
    virtual ~SceneLights() = default;
    // Whether lights can be made now.
    virtual bool IsLive() = 0;
    // A new light (off); 0 when none could be made.
    virtual uint32_t Create(const char* name) = 0;
    // False when the handle names no live light.
    virtual bool SetActive(uint32_t handle, bool on, uint32_t mode) = 0;
    virtual bool SetUserValue(uint32_t handle, uint32_t mode) = 0;
    virtual void Destroy(uint32_t handle) = 0;
    virtual bool SetPosition(uint32_t handle, const Vector4& position) = 0;
    virtual bool SetColour(uint32_t handle, const Vector4& colour) = 0;
    // The light's range and the distance its falloff starts at.
    virtual bool SetRanges(uint32_t handle, float range, float falloffStart) = 0;

    // The installed lights, or null.
    static SceneLights* Get();
    // Not owned; null removes them.
    static void Install(SceneLights* lights);
};
