// Drawing a model node's pass in the model tests: an instance given one
// material for the pass, and the node's pass drawn through a layer group's
// first pass on the recording device. Header only.
#pragma once
#include <cstdint>

#include "core/cont/RefPtrArray.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/fragment/fRenderView.h"

namespace model_test {

// Replaces the instance's materials with one that draws `pass` with
// `technique`, and makes `passObject` the pass's object.
inline void UseOneMaterial(frModelInstance& instance, uint32_t pass, const fRenderTechnique* technique,
                           fRenderMaterial* passObject) {
    auto* material = new frModelMaterial(nullptr);
    material->techniques[pass] = technique;
    RefPtrArray::Destroy(instance.materials);
    instance.materials = RefPtrArray::Create(1);
    instance.materials->items[0] = material;
    instance.SetPassReference(pass, passObject);
}

// Draws the node's pass through the group's first pass, numbered for the run
// of `sortKey` while it draws; the recording device's draw log then holds
// exactly this pass's draws. False when the group has no first pass.
template <class Node>
bool DrawOnFirstPass(Node& node, fRenderView* view, fRenderPassGroup& group, uint32_t sortKey) {
    fRenderPass* pass = group.passCapacity ? group.passes[0] : nullptr;
    if (!pass) return false;
    const uint32_t number = pass->number;
    pass->number = sortKey / 2;
    platform::gpu::record::ClearDrawLog();
    node.DrawPass(view, &group, pass);
    pass->number = number;
    return true;
}

}  // namespace model_test
