/*
 * Manages a render item's two reference-counted tables. SetSource replaces the whole pass-state
 * table, and SetMaterial creates the material table on first use and then edits one group's entry.
 * The destructor releases whichever table exists.
 */
#include "render/fragment/fRenderNodeBinding.h"

#include <new>

#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/fragment/frMeshRefSet.h"

fRenderNodeBinding::fRenderNodeBinding(fGeometryNode* owner)
    : fRenderSortRecord{nullptr, 0}, sphere{}, passNumber(0), node(owner), passStates(nullptr), materials(nullptr) {}

fRenderNodeBinding::~fRenderNodeBinding() {
    if (materials) materials->Release();
    if (passStates) passStates->Release();
}

void fRenderNodeBinding::SetSource(fRenderPassStateSet* passStateSet) {
    // Adding the new reference before releasing the old one keeps the set alive when the same set
    // is passed again.
    if (passStateSet) passStateSet->AddRef();
    if (passStates) passStates->Release();
    passStates = passStateSet;
}

bool fRenderNodeBinding::SetMaterial(const fRenderPassGroup* group, fRenderMaterial* material) {
    if (group->index >= kRenderItemGroups) return false;
    if (!materials) {
        materials = new (std::nothrow) frMeshRefSet(node->layer);
        if (!materials) return false;
    }
    materials->Set(group->index, material);
    return true;
}
