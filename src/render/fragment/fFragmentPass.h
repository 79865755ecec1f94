// fFragmentPass: a pass of a fragment pass group, with the mode bits that
// tell the layer's command code and the scene drawing how it draws.
#pragma once
#include <cstdint>

#include "render/fragment/fRenderPass.h"

enum : uint32_t {
    kFragmentPassOpaque = 1,
    kFragmentPassAlpha = 2,
    kFragmentPassStencil = 4,
    kFragmentPassDepthBiased = 8,
    kFragmentPassBlended = 16,
};

class fFragmentPass : public fRenderPass {
public:
    fFragmentPass(fRenderPassGroup* group, const char* name, uint32_t index, bool depthSorted, uint32_t modeBits)
        : fRenderPass(group, name, index, depthSorted), mode(modeBits) {}

    uint32_t mode;
};
