// A material of a model instance's material table: one counted reference on
// the pass-state set the render layer's look-up handed out, and the
// material's technique in each pass (null: not drawn in that pass).
#pragma once
#include "core/cont/RefPtrArray.h"
#include "render/fragment/fRenderLimits.h"
#include "render/fragment/fRenderPassStateSet.h"

struct fRenderTechnique;

class frModelMaterial : public RefCountedObject {
public:
    // Takes over the caller's reference on the set.
    explicit frModelMaterial(fRenderPassStateSet* set) : passStates(set) {}
    ~frModelMaterial() override {
        if (passStates) passStates->Release();
    }

    fRenderPassStateSet* passStates;
    const fRenderTechnique* techniques[kRenderItemGroups] = {};  // by pass index
};
