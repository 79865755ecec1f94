// fFragmentCopyNode: copies a rectangle of the texture on its input 2 into
// its target through a copy effect of its own ("c_srcTexture" sampled at the
// quad's coordinates scaled and offset by "c_srcUVOffsets"). The rectangle
// starts at the origin and takes the size of the requested target.
#pragma once
#include <cstdint>

#include "render/fragment/fFragmentNode.h"

class f3dxEffect;
struct f3dxParameter;

class fFragmentCopyNode : public fFragmentNode {
public:
    static constexpr uint32_t kInputCount = 3;

    // With an effect, makes the node's own instance of it and finds the two
    // parameters; without one the node draws nothing.
    fFragmentCopyNode(fFragmentPipeline* pipeline, f3dxEffect* effectDefinition);
    ~fFragmentCopyNode() override;

    // Also takes width and height as the copy rectangle's size.
    void SetTargetFormat(uint32_t width, uint32_t height, uint32_t format, uint32_t multisample) override;
    void Execute() override;

    f3dxEffect* definition;
    f3dxEffect* effect = nullptr;
    const f3dxParameter* srcTexture = nullptr;
    const f3dxParameter* srcUVOffsets = nullptr;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
