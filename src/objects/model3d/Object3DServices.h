// What the 3D model objects need from the layers above them, behind two
// small interfaces with Get/Install:
// - Object3DModelSystem: makes, rebinds, submits and deletes model
//   instances. The default works over the scene installed with
//   SceneRenderContext (its model layer is the model render node, and
//   PrepareForModel readies a new instance); without a scene no instance
//   is made. Tests install recording systems derived from it.
// - LevelLighting: the current level's light-probe volume, null until the
//   level installs itself.
#pragma once
#include <cstdint>

#include "core/cont/fTreeMap.h"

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
    virtual void BindMaterials(frModelInstance* instance, StringTreeMap* substitutions);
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
