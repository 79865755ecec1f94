// fFragmentRenderLayer: the one 3D render layer of the application. It is
// a render layer with four node slots and the five fragment pass groups,
// carries the scene constants with the light-indexed lighting, and owns the
// screen-quad drawer every full-screen pass draws through, the queued depth
// drawer, the post-effect pipelines (the first made with the layer), the
// layer's job queue and the cache that turns materials into shared,
// reference-counted pass states per pass group. The application's client
// culls and submits the scene for each active view.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/cont/fTreeMap.h"
#include "core/name/fName.h"
#include "render/fragment/fFragmentLightIndexedLighting.h"
#include "render/fragment/fFragmentPassGroupSet.h"
#include "render/fragment/fRenderLayerBase.h"

class f3dDevice;
class f3dxEffect;
class f3dxEffectPool;
class fFragmentDepthQueue;
class fFragmentLayerClient;
class fFragmentMaterialParams;
class fFragmentPassState;
class fFragmentPassStateSet;
class fFragmentPipeline;
class fFragmentScreenQuad;
class fFragmentSceneNode;
class fFragmentView;
class fJobQueue;
struct FragmentMaterial;

// A list of technique names tried in order against an effect's techniques
// (the empty name stands for the effect's first technique).
struct fFragmentTechniqueNames {
    const fString* names;
    uint32_t count;
};

// A material the layer falls back on: its effect (one reference, or none).
struct fFragmentDefaultMaterial {
    f3dxEffect* effect = nullptr;
    fFragmentMaterialParams* params = nullptr;  // one reference, or none
};

// Pass-state flags.
enum : uint32_t {
    // A material without an effect gets no pass state instead of the first
    // default material's effect.
    kFragmentNoDefaultMaterial = 1,
    // The pass state draws in its group's depth-sorted alpha pass (the
    // plain alpha pass in groups that sort none), after the opaque pass,
    // instead of the opaque pass: for blended items such as particles,
    // which write no depth and so must come after the surfaces they blend
    // over, and after each other from far to near.
    kFragmentBlendedPass = 2,
};

// The keys of the two shared-object maps.
struct fFragmentPassStateKey {
    uint32_t group;
    const FragmentMaterial* material;
    const fFragmentTechniqueNames* techniques;
    const fFragmentMaterialParams* options;
    const f3dxEffect* effect;
    int32_t pass;  // the group's pass the state draws in
    bool operator<(const fFragmentPassStateKey& o) const;
};
struct fFragmentPassStateSetKey {
    const FragmentMaterial* material;
    const fFragmentMaterialParams* options;
    uint32_t nameAndFlag;  // name id in the low 16 bits, the flag above
    const f3dxEffect* effect;
    bool operator<(const fFragmentPassStateSetKey& o) const;
};

class fFragmentRenderLayer : public fRenderLayerBase,
                             public fFragmentLightIndexedLighting,
                             public fFragmentPassGroupSet {
public:
    static constexpr uint32_t kNodeCapacity = 4;
    static constexpr uint32_t kGroupCapacity = fFragmentPassGroupSet::kGroupCount;
    static constexpr uint32_t kDefaultMaterialCount = 3;
    static constexpr uint32_t kDepthQueueSize = 256;
    static constexpr uint32_t kJobQueueBytes = 65536;
    using PassStateMap = fTreeMap<fFragmentPassStateKey, fFragmentPassState*>;
    using PassStateSetMap = fTreeMap<fFragmentPassStateSetKey, fFragmentPassStateSet*>;

    // In steps: the layer base, the lighting constants (loading the effect
    // archive of the directory; a null path loads none) and the pass
    // groups; the maps, flags and default materials; the screen-quad
    // drawer; the first pipeline with the client; the depth drawer; the
    // layer's name; and the job queue (none without a job system).
    fFragmentRenderLayer(fFragmentLayerClient* client, f3dDevice* device, f3dxEffectPool* pool,
                         const char* effectDirectory, const char* effectArchive);
    // Releases the name, every pass state of the map, the screen-quad
    // drawer, every pipeline, the depth drawer and the default materials;
    // then the job queue (running any job left); then the groups, the
    // constants and the layer base.
    ~fFragmentRenderLayer() override;

    // Once per frame before the scene is submitted: updates the pipelines,
    // prepares the nodes, has the client cull each active view for the
    // pipeline it belongs to, then finishes the nodes.
    void Prepare();
    // Once per frame after the submissions: the depth queue, the layer's
    // frame, every pipeline's program from its start, the constants' frame
    // end.
    void Render();

    // The shared pass state of a material in a group, with one reference
    // added for the caller; null when there is no effect or technique.
    fFragmentPassState* GetPassState(uint32_t groupIndex, FragmentMaterial* material,
                                     const fFragmentTechniqueNames* techniques, fFragmentMaterialParams* options,
                                     uint32_t flag);
    // The shared pass-state set of a material, with one reference added for
    // the caller (a new set's own); null only when memory runs out.
    fFragmentPassStateSet* GetPassStateSet(FragmentMaterial* material, fFragmentMaterialParams* options, uint32_t flag,
                                           uint16_t nameId);
    // The pass-state set of the material and options named, looked up
    // through the installed material maps (fFragmentMaterialMaps).
    fFragmentPassStateSet* FindMaterialPassStates(const char* materialName, const char* optionsName, uint32_t flag);

    // The bracket around one scene node's drawing: the node and its view
    // become current, the view camera takes the node's near bias, the
    // camera constants are written, the node's directional shadow lights
    // are marked in use, and the pipeline's client hears of it; EndNode
    // undoes it in reverse.
    void BeginNode(fFragmentSceneNode* node);
    void EndNode(fFragmentSceneNode* node);

    // Sets a default material's effect (one reference taken; null clears).
    void SetDefaultMaterialEffect(uint32_t index, f3dxEffect* effect);
    // A pass-state set leaves the map when it dies.
    void ForgetPassStateSet(fFragmentPassStateSet* set);

    fJobQueue* GetJobQueue() const { return jobQueue; }
    fFragmentDepthQueue* GetDepthQueue() const { return depthQueue; }

    fFragmentLayerClient* client;
    fFragmentScreenQuad*  screenQuad = nullptr;
    void*                 reserved[3] = {};
    fFragmentDepthQueue*  depthQueue = nullptr;
    float                 depthBiasUnit = 0.1f;
    PassStateMap          passStates;
    PassStateSetMap       passStateSets;
    fShortArray<fFragmentPipeline*> pipelines;
    uint8_t               rendered = 1;
    uint8_t               preparing = 0;
    fFragmentDefaultMaterial defaultMaterials[kDefaultMaterialCount];
    fName                 name;
    fJobQueue*            jobQueue = nullptr;
    fFragmentSceneNode*   currentNode = nullptr;  // between BeginNode and EndNode
    fFragmentView*        currentNodeView = nullptr;

private:
    // The material's effect for the group, else (flag permitting) the
    // first default material's.
    f3dxEffect* MaterialEffect(FragmentMaterial* material, uint32_t groupIndex, uint32_t flag) const;
};
