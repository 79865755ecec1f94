// fFragmentNode: a node of a fragment pipeline's graph. Nodes of the
// target kind (kind 1) follow the port convention: output and input 0
// carry the depth-stencil target, output and input 1 the colour target,
// inputs 2 and above are textures the node samples. A link to input 0 or 1
// hands the target on, so the next node renders into the same surface.
//
// The pipeline's compile fills the resolved description and the target
// fields; every target field holds one reference on its device object.
// Fields are public data: the pipeline, its command program and the
// derived node kinds read and write them.
#pragma once
#include <cstdint>
#include <type_traits>

#include "core/cont/fArray.h"
#include "render/f3d/f3dColour.h"

class f3dSurface;
class f3dTexture;
class fFragmentNode;
class fFragmentNodeHook;
class fFragmentPipeline;

// Where an input comes from: the source node and its output index.
struct fFragmentInput {
    fFragmentNode* node;
    uint32_t       output;
};

// Where an output goes: the target node and its input index.
struct fFragmentLink {
    fFragmentNode* node;
    uint32_t       input;
};
using fFragmentLinkList = fShortArray<fFragmentLink>;
// An array's own fields move with a byte copy.
template <> struct fIsRelocatable<fFragmentLinkList> : std::true_type {};

struct fFragmentTargetDesc {
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t multisample;
};

// What the compile works out for a node; the pipeline owns it while it
// compiles and builds the program.
struct fFragmentCompileRecord {
    uint32_t schedulePosition = ~0u;
    uint32_t lastUse = ~0u;  // ~0u: the colour is handed on
    uint8_t  visitedByWalk = 0;
    uint8_t  visitedBySchedule = 0;
    uint8_t  colourCreated = 0;
    uint8_t  sampledColour = 0;       // read as a texture later, or kept for the parents
    uint8_t  handedOnAndRead = 0;     // handed on to a node whose colour is read
    uint8_t  resolveNeeded = 0;       // a successor with a lower multisample type takes it
    uint8_t  createdColourSurface = 0;
    uint8_t  createdColourTexture = 0;
    uint8_t  createdDepth = 0;
};

// Port indices and the target kind.
constexpr uint32_t kFragmentPortDepth = 0;
constexpr uint32_t kFragmentPortColour = 1;
constexpr uint32_t kFragmentPortFirstTexture = 2;
constexpr uint32_t kFragmentNodePlain = 0;
constexpr uint32_t kFragmentNodeTargets = 1;
// The default depth format (D24unS8u_In32).
constexpr uint32_t kFragmentDefaultDepthFormat = 87;

// Clear flag bits.
constexpr uint32_t kFragmentClearColour = 0xF;
constexpr uint32_t kFragmentClearDepthStencil = 0x30;

class fFragmentNode {
public:
    // A plain node (kind 0) added to the pipeline's nodes.
    explicit fFragmentNode(fFragmentPipeline* pipeline);
    // Leaves the pipeline's nodes and releases every target.
    virtual ~fFragmentNode();
    fFragmentNode(const fFragmentNode&) = delete;
    fFragmentNode& operator=(const fFragmentNode&) = delete;

    // Stores the requested target description and marks the pipeline dirty.
    virtual void SetTargetFormat(uint32_t width, uint32_t height, uint32_t format, uint32_t multisample);
    // Once per frame for every node of a compiled pipeline.
    virtual void Update() {}
    // Draws the node; starts with fFragmentPipeline::BindNodeTargets.
    virtual void Execute() = 0;
    virtual void Reserved() {}
    virtual void OnInputChanged(uint32_t /*input*/, fFragmentNode* /*oldNode*/, uint32_t /*oldOutput*/) {}
    virtual void OnOutputLinked(uint32_t /*output*/, fFragmentNode* /*target*/, uint32_t /*input*/) {}
    virtual void OnOutputUnlinked(uint32_t /*output*/, fFragmentNode* /*target*/, uint32_t /*input*/) {}
    // The node's targets are bound; the clear follows.
    virtual void OnBeforeClear() {}
    // Target kind: nodes drawing the same view answer the same identity.
    virtual const void* GetViewGroup() const { return nullptr; }
    // Target kind: a texture holding the node's depth, for samplers of it.
    virtual f3dTexture* GetDepthTexture() const { return nullptr; }

    // Makes the node of the target kind: creates-colour on, two empty
    // inputs and two empty outputs. Derived constructors call it first.
    void Init();
    // Releases every target reference; owns-copy off.
    void ReleaseTargets();
    // The texture a post-effect samples on the input: the source's depth
    // texture for a depth output, else its copy texture when it owns one,
    // else its colour texture; null for a plain node or an empty input.
    static f3dTexture* GetInputTexture(const fFragmentNode* node, uint32_t input);
    // The source of an input, null when unconnected or out of range.
    fFragmentNode* GetSource(uint32_t input) const {
        return input < inputs.Count() ? inputs.Data()[input].node : nullptr;
    }

    uint32_t                        kind = kFragmentNodePlain;
    fFragmentPipeline*              pipeline;
    fShortArray<fFragmentInput>     inputs;
    fShortArray<fFragmentLinkList>  outputs;
    fShortArray<fFragmentNode*>     children;
    fFragmentCompileRecord*         record = nullptr;
    uint32_t                        parentCount = 0;
    fShortArray<fFragmentNodeHook*> runHooks;
    fFragmentTargetDesc             requested = {};

    uint8_t  buildMips = 0;
    uint8_t  mipTechnique = 0;  // 1: the maximum filter instead of the box average
    uint8_t  hasRectangle = 0;
    uint32_t rectangle[4] = {};  // x, y, width, height within the targets

    uint32_t  clearFlags = 0;  // bits 0-3 colour, 4-5 depth and stencil
    uint8_t   clearRectangles = 0;
    f3dColour clearColour = {0};
    int32_t   clearRectangle[4] = {};  // left, top, right, bottom
    float     clearDepth = 1.0f;
    uint8_t   clearStencil = 0;

    fFragmentTargetDesc resolved = {};

    f3dSurface*               colourSurface = nullptr;
    uint8_t                   ownsCopy = 0;
    f3dTexture*               copyTexture = nullptr;    // one level, what later readers sample
    f3dSurface*               resolveSurface = nullptr; // single-sample, a multisampled colour resolves into it
    f3dTexture*               colourTexture = nullptr;  // level 0 is the colour when it is sampled
    fShortArray<f3dSurface*>  levelSurfaces;            // of a colour texture with more than one level
    uint8_t                   resolveAfter = 0;         // the program resolves after the node runs

    uint8_t     clearOnCreate = 0;
    uint8_t     keepForParents = 1;
    uint32_t    depthFormat = kFragmentDefaultDepthFormat;
    f3dSurface* depthSurface = nullptr;

    // Target kind only.
    uint8_t viewGroupFlag = 0;
    uint8_t createsColour = 0;
    uint8_t createsDepth = 0;
    uint8_t depthReadable = 0;
};
