// fFragmentPassState: one technique of one effect as a material draws it in
// one pass: the effect and technique index, up to two parameter blocks (the
// material's and the options), and the effect the pass draws with: the
// effect itself when neither block is given, else an instance of it with
// the blocks bound in. The options' handle table is kept for binding them
// again before a draw.
#pragma once
#include <cstdint>

#include "render/fragment/fRenderPassState.h"

class f3dxEffect;
class fFragmentMaterialParams;
struct f3dxParameter;

class fFragmentPassState : public fRenderPassState {
public:
    // One reference on the effect and on each block; the drawing effect is
    // made here (the effect itself when cloning fails).
    fFragmentPassState(fRenderPass* pass, f3dxEffect* effect, uint32_t technique, fFragmentMaterialParams* blockA,
                       fFragmentMaterialParams* blockB);
    // Releases the drawing effect, the handle table, the blocks and the
    // effect; the base unlinks from the pass.
    ~fFragmentPassState() override;

    // Binds the options into the drawing effect again (after they changed).
    void BindOptions() const;

    f3dxEffect* effect;
    uint32_t technique;
    fFragmentMaterialParams* blockA;
    fFragmentMaterialParams* blockB;
    f3dxEffect* drawEffect;
    const f3dxParameter** blockBHandles = nullptr;
};
