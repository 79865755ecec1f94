/*
 * Draws the items of this node in runs of one pass number. For plain passes, ExecutePass walks the
 * binding list from a saved resume point. For depth-sorted passes, DrawCommands links each chain
 * of this node's commands into a temporary list. DrawRun sets lighting when the material changes
 * and commits effect passes through the layer's pool.
 */
#include "render/fragment/fFragmentMaterialNode.h"

#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/fragment/frMeshRefSet.h"

fFragmentMaterialNode::fFragmentMaterialNode(fFragmentRenderLayer* layer)
    : fGeometryNode(layer, layer->device), renderLayer(layer) {}

void fFragmentMaterialNode::OnFrameBegin() { SetCommandHandler(this, &fFragmentMaterialNode::DrawCommands); }

void fFragmentMaterialNode::ExecutePass(fRenderView* target, fRenderPassGroup*, fRenderPass* pass) {
    if (pass->depthSorted) return;  // drawn through commands
    fRenderNodeBinding* item = resume;
    while (item && item->passNumber < pass->number) item = static_cast<fRenderNodeBinding*>(item->next);
    if (item && item->passNumber == pass->number) {
        currentView = target;
        item = DrawRun(item);
        currentView = nullptr;
    }
    resume = item;
}

fRenderCommand* fFragmentMaterialNode::DrawCommands(void* context, fRenderCommand* command) {
    auto* self = static_cast<fFragmentMaterialNode*>(context);
    fRenderNodeBinding* first = command->item;
    fRenderNodeBinding* last = first;
    command = command->Next();
    // Consecutive commands handled by this node are chained by overwriting their items' next
    // pointers. The chain is then ended with null.
    while (command && command->handler == &self->handler) {
        last->next = command->item;
        last = command->item;
        command = command->Next();
    }
    last->next = nullptr;
    self->DrawRun(first);
    return command;
}

bool fFragmentMaterialNode::CommitPass(const fFragmentPassState* state, uint32_t p) {
    f3dxEffectPool* pool = renderLayer->pool;
    if (!pool || !state->drawEffect) return false;
    pool->currentEffect = state->drawEffect;
    // Effect pass p is selected by offsetting the state's technique.
    pool->currentTechnique = state->technique + p;
    return state->drawEffect->Commit();
}

fRenderNodeBinding* fFragmentMaterialNode::DrawRun(fRenderNodeBinding* first) {
    const uint32_t g = groupIndex;
    const uint32_t number = first->passNumber;
    const Matrix44 identity = Matrix44::Identity();
    renderLayer->SetObjectTransforms(identity, identity);
    bool haveMaterial = false;
    fRenderMaterial* material = nullptr;
    bool begun = false;
    currentState = nullptr;
    fRenderNodeBinding* item = first;
    for (; item && item->passNumber == number; item = static_cast<fRenderNodeBinding*>(item->next)) {
        fRenderMaterial* m = item->materials && g < kRenderItemGroups ? item->materials->entries[g] : nullptr;
        auto* state = static_cast<fFragmentPassState*>(item->passStates && g < kRenderItemGroups
                                                          ? item->passStates->entries[g]
                                                          : nullptr);
        if (!m || !state) continue;
        // A change of material resets begun, which forces pass 0 to be committed again for the new
        // lighting.
        const bool materialChanged = !haveMaterial || m != material;
        if (materialChanged) {
            renderLayer->SetObjectLighting(m);
            renderLayer->SetObjectLightIndex(m);
            material = m;
            haveMaterial = true;
            begun = false;
        }
        const bool stateChanged = state != currentState;
        if (stateChanged) {
            currentState = state;
            state->BindOptions();
        }
        // If the commit fails, begun stays false: nothing is drawn in pass 0 and the next item
        // retries.
        if (stateChanged || materialChanged || !begun) begun = CommitPass(state, 0);
        // BeginDraw and EndDraw pair up around the draws of one item.
        bool drawing = false;
        if (begun) {
            item->BeginDraw(owner);
            drawing = true;
            item->Draw(owner);
        }
        if (state->effectPassCount > 1) {
            for (uint32_t p = 1; p < state->effectPassCount; ++p) {
                if (!CommitPass(state, p)) continue;
                if (!drawing) {
                    item->BeginDraw(owner);
                    drawing = true;
                }
                item->Draw(owner);
            }
            // After the extra passes the pool points at a later pass, so begun is cleared and the
            // next item commits pass 0 again.
            begun = false;
        }
        if (drawing) item->EndDraw(owner);
    }
    return item;
}
