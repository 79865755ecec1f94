// fFragmentPipeline: the post-effect chain of a fragment render layer, a
// graph of fragment nodes. The application links outputs to inputs, adds
// children (nodes that run first without a port link) and sets the root;
// whenever the graph changed, the next Update compiles it: it checks the
// links, orders the nodes, describes and creates (or shares) every node's
// targets and turns the result into a program of target operations that
// the frame runs one command at a time.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "render/f3d/f3dDevice.h"
#include "render/fragment/fFragmentNode.h"

class f3dxEffect;
class fFragmentGlareEffect;
class fFragmentLayerClient;
class fFragmentRenderLayer;
class fFragmentScaledSceneNode;
class fFragmentView;
struct f3dxParameter;

// Program opcodes.
enum fFragmentOp : uint32_t {
    kFragmentOpMarker = 0,
    kFragmentOpAcquireColour = 1,
    kFragmentOpAcquireDepth = 2,
    kFragmentOpBindColour = 3,
    kFragmentOpUnbindColour = 4,
    kFragmentOpBindDepth = 5,
    kFragmentOpUnbindDepth = 6,
    kFragmentOpViewport = 7,
    kFragmentOpRecordViewport = 8,
    kFragmentOpRunNode = 13,
    kFragmentOpResolve = 14,
    kFragmentOpReleaseColour = 16,
    kFragmentOpReleaseDepth = 17,
    kFragmentOpBuildMips = 18,
    kFragmentOpEndSegment = 19,
};

struct fFragmentCommand {
    uint32_t       opcode;
    fFragmentNode* node;
};

class fFragmentPipeline {
public:
    // The depth down-sampling effect's parameters, in field order.
    enum Handle { kSrcDepthTexture, kSrcBlendTexture, kProjectionZScale, kScreenSizes, kSrcMipLevel, kHandleCount };
    static const char* const kHandleNames[kHandleCount];
    // What the mip chain writes: the source texture, the level size and the mask.
    static constexpr Handle kMipSource = kSrcBlendTexture;
    static constexpr Handle kMipLevelSize = kScreenSizes;
    static constexpr Handle kMipMask = kSrcMipLevel;
    // Mip filters: the 2 x 2 box average and the 2 x 2 maximum.
    static constexpr uint32_t kTechniqueBoxAverage = 5;
    static constexpr uint32_t kTechniqueMaximum = 6;

    // No root, no output surface, dirty and frame-pending; the effect comes
    // from the layer's effect pool (none without a layer or pool).
    explicit fFragmentPipeline(fFragmentRenderLayer* layer);
    // Releases the effect and the output surface; nodes must be gone.
    ~fFragmentPipeline();
    fFragmentPipeline(const fFragmentPipeline&) = delete;
    fFragmentPipeline& operator=(const fFragmentPipeline&) = delete;

    // ----- The graph; every change marks the pipeline dirty.
    // Adds (to, input) to from's output list unless present and stores
    // (from, output) as to's input. False for a port out of range.
    bool Link(fFragmentNode* from, uint32_t output, fFragmentNode* to, uint32_t input);
    // Removes (to, input) from from's output list; nothing when absent.
    void Unlink(fFragmentNode* from, uint32_t output, fFragmentNode* to, uint32_t input);
    void AddChild(fFragmentNode* parent, fFragmentNode* child);
    // Allocates a glare node (a scaled-scene node) on this pipeline for the
    // view and group, drawing with the glare set at its input's size
    // divided by the factor; the caller deletes it.
    fFragmentScaledSceneNode* CreateLayerNode(fFragmentView* view, uint32_t groupIndex, fFragmentGlareEffect* glare,
                                              float factor);
    void RemoveChild(fFragmentNode* parent, fFragmentNode* child);
    void SetRoot(fFragmentNode* node);
    // The surface the chain ends in when the last node's targets match it
    // (one reference; null for none).
    void SetOutputSurface(f3dSurface* surface);

    // The per-frame entry: recompiles a dirty graph, rewinds the program
    // and updates every collected node.
    void Update();

    // ----- The command program.
    // Runs commands from the cursor until an end of segment has been passed
    // or the program ends.
    void RunToMarker();
    // Runs the node's target segment (binding its targets), clears what
    // the node asks for within what is bound, and answers the bound colour
    // target (outDepth: the bound depth target).
    f3dSurface* BindNodeTargets(fFragmentNode* node, f3dSurface** outDepth);
    // Appends the program of every scheduled node.
    void BuildProgram();
    // Runs the command at the cursor and advances it.
    void RunNextOp();
    // A hook called after every command any pipeline runs, with the
    // command's node (null for none); a frame's profile per node hangs on
    // it. Null (the default) calls nothing.
    using OpHook = void (*)(void* user, const fFragmentNode* node);
    static void SetOpHook(OpHook hook, void* user);
    // Calls the hook, if one is set, with the node given (the layer calls
    // it with null before its pipelines run).
    static void CallOpHook(const fFragmentNode* node) {
        if (opHook) [[unlikely]]
            opHook(opHookUser, node);
    }
    // Copies the bound colour target into the node's colour texture and
    // fills the texture's other levels, each from the level above.
    void BuildMips(fFragmentNode* node);

    f3dDevice* GetDevice() const;

    fFragmentRenderLayer* layer;
    f3dxEffect*           effect = nullptr;
    const f3dxParameter*  handles[kHandleCount] = {};
    fFragmentNode*        root = nullptr;
    f3dSurface*           outputSurface = nullptr;
    uint8_t               dirty = 1;
    uint8_t               framePending = 1;
    int32_t               viewGroup = -1;
    fFragmentLayerClient* client = nullptr;
    fShortArray<fFragmentNode*>   nodes;
    fShortArray<fFragmentNode*>   collected;
    fShortArray<fFragmentNode*>   schedule;
    fShortArray<fFragmentCommand> program;
    uint32_t                      cursor = 0;
    uint8_t                       executing = 0;
    uint8_t                       targetsPending = 0;  // cleared by BindNodeTargets
    f3dSurface*                   boundColour = nullptr;
    f3dSurface*                   boundDepth = nullptr;
    f3dViewport                   viewport;  // the last viewport set or recorded

private:
    void RunOp(const fFragmentCommand& c);
    static OpHook opHook;
    static void*  opHookUser;

    struct ScheduleEntry {
        fFragmentNode* node;
        uint32_t       order;  // class << 16 | input index
    };

    bool Walk(fFragmentNode* node);
    bool Check() const;
    bool Schedule(fFragmentNode* node, uint32_t depth);
    bool Compile();
    bool DescribeTargets();
    void DecideFlags();
    bool CreateTargets(fFragmentNode* node);
    bool CreateColour(fFragmentNode* node, fFragmentNode* previous);
    void SubstituteOutput();
    void SetEffectTexture(Handle handle, f3dTexture* texture);
    void RunNode(fFragmentNode* node);
    void Resolve(fFragmentNode* node);

    fShortArray<fFragmentCompileRecord> m_records;  // one per node while compiling
};
