/*
 * Adds a pass state to its pass's list and marks the group's pass states for renumbering.
 * Destruction reverses both unless the pass already detached it.
 */
#include "render/fragment/fRenderPassState.h"

#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"

fRenderPassState::fRenderPassState(fRenderPass* owner, uint16_t effectPasses)
    : link(this), pass(owner), refCount(1), effectPassCount(effectPasses), index(0xFFFF) {
    pass->passStates.Append(&link);
    pass->group->maxPassStates = 0;
}

fRenderPassState::~fRenderPassState() {
    if (!pass) return;  // the pass went first
    link.Unlink();
    pass->group->maxPassStates = 0;
}
