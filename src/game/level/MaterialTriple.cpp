#include "game/level/MaterialTriple.h"

#include "game/light/LightTable.h"
#include "model/instance/frModelInstance.h"
#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fRenderMaterial.h"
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
    instance->SetPassReference(material->group->index, material);
}

void MaterialTriple::ApplyToLandscape(frLandscapeInstance* instance) const {
    fRenderMaterial* material = materials[kLandscape];
    if (!instance || !material || !material->group) return;
    instance->SetGroupMaterial(material->group->index, material);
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
