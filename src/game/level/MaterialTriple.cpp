#include "game/level/MaterialTriple.h"

#include "game/light/LightTable.h"
#include "model/instance/frModelInstance.h"
#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/landscape/frLandscapeInstance.h"

MaterialTriple MaterialTriple::FromLightTable(const LightTable* table) {
    MaterialTriple triple;
    if (!table) return triple;
    for (uint32_t i = 0; i < kCount; ++i) {
        const LightTable::Receiver& receiver = table->GetReceiver(i);
        triple.materials[i] = receiver.material;
        triple.nodes[i] = receiver.node;
    }
    return triple;
}

namespace {

// Hands the material to set for every group it stands in: each pass group of
// its layer, not only its own, so the depth and shadow groups draw the
// object too, with their own techniques (the depth writer, the caster); a
// group the object has no material in draws nothing of it. A material with
// no layer stands in its own group only.
template <class Set>
void SetInEveryGroup(fRenderMaterial* material, Set set) {
    if (!material || !material->group) return;
    fRenderLayerBase* layer = material->group->layer;
    if (!layer) {
        set(material->group->index, material);
        return;
    }
    for (uint32_t g = 0; g < layer->groupCapacity; ++g)
        if (layer->groups[g]) set(g, material);
}

}  // namespace

void MaterialTriple::PrepareForModel(frModelInstance* instance) const {
    if (!instance) return;
    SetInEveryGroup(materials[kMesh], [instance](uint32_t g, fRenderMaterial* m) { instance->SetPassReference(g, m); });
}

void MaterialTriple::ApplyToLandscape(frLandscapeInstance* instance) const {
    if (!instance) return;
    SetInEveryGroup(materials[kLandscape],
                    [instance](uint32_t g, fRenderMaterial* m) { instance->SetGroupMaterial(g, m); });
}

void MaterialTriple::RegisterWithLayer(fRenderNodeBinding* item) const {
    if (!item || !item->node) return;
    for (uint32_t i = 0; i < kCount; ++i) {
        if (!materials[i] || !materials[i]->group) continue;
        if (nodes[i] != static_cast<fRenderNode*>(item->node)) continue;
        item->SetMaterial(materials[i]->group, materials[i]);
        return;
    }
}
