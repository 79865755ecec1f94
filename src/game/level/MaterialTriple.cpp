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

void MaterialTriple::PrepareForModel(frModelInstance* instance) const {
    fRenderMaterial* material = materials[kMesh];
    if (!instance || !material || !material->group) return;
    // The mesh material is the instance's pass object in every pass group
    // of its layer, not only its own: the shadow and depth groups draw the
    // instance too, and a group without a pass object draws nothing of it.
    fRenderLayerBase* layer = material->group->layer;
    if (!layer) {
        instance->SetPassReference(material->group->index, material);
        return;
    }
    for (uint32_t g = 0; g < layer->groupCapacity; ++g)
        if (layer->groups[g]) instance->SetPassReference(g, material);
}

void MaterialTriple::ApplyToLandscape(frLandscapeInstance* instance) const {
    fRenderMaterial* material = materials[kLandscape];
    if (!instance || !material || !material->group) return;
    // As for models: the ground's material stands in every pass group of
    // the layer, so the depth and shadow groups draw it with their own
    // techniques (the depth writer, the caster).
    fRenderLayerBase* layer = material->group->layer;
    if (!layer) {
        instance->SetGroupMaterial(material->group->index, material);
        return;
    }
    for (uint32_t g = 0; g < layer->groupCapacity; ++g)
        if (layer->groups[g]) instance->SetGroupMaterial(g, material);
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
