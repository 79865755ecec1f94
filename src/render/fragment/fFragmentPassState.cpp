/*
 * Constructs and tears down a pass state's references: the effect and both blocks are retained,
 * and the drawing effect always carries its own reference, whether it is a clone with the blocks
 * bound in or the effect itself.
 */
#include "render/fragment/fFragmentPassState.h"

#include "core/mem/fMemory.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/fragment/fFragmentMaterialParams.h"

fFragmentPassState::fFragmentPassState(fRenderPass* owner, f3dxEffect* effect_, uint32_t technique_,
                                       fFragmentMaterialParams* a, fFragmentMaterialParams* b)
    : fRenderPassState(owner, 1), effect(effect_), technique(technique_), blockA(a), blockB(b), drawEffect(effect_) {
    if (effect) effect->AddRef();
    if (blockA) blockA->Retain();
    if (blockB) blockB->Retain();
    if (!effect || (!blockA && !blockB)) {
        // This second reference matches the destructor's release of drawEffect, which happens even
        // when drawEffect equals effect.
        if (drawEffect) drawEffect->AddRef();
        return;
    }
    drawEffect = f3dxEffect::Clone(effect);
    if (!drawEffect) {
        drawEffect = effect;  // draws without the blocks rather than not at all
        drawEffect->AddRef();
        return;
    }
    if (blockA) {
        // Block A is bound once and its handle table freed at once; block B's table is kept so
        // BindOptions can bind it again.
        const f3dxParameter** handles = blockA->MakeHandles(drawEffect);
        if (handles) {
            blockA->Bind(drawEffect, handles);
            MemFree(handles);
        }
    }
    if (blockB) {
        blockBHandles = blockB->MakeHandles(drawEffect);
        BindOptions();
    }
}

fFragmentPassState::~fFragmentPassState() {
    if (drawEffect) drawEffect->Release();
    if (blockBHandles) MemFree(blockBHandles);
    if (blockB) blockB->Release();
    if (blockA) blockA->Release();
    if (effect) effect->Release();
}

void fFragmentPassState::BindOptions() const {
    if (blockB && blockBHandles && drawEffect != effect) blockB->Bind(drawEffect, blockBHandles);
}
