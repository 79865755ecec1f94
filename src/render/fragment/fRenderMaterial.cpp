/*
 * Joins a material to its group's material list at construction and unlinks it at destruction,
 * when it has a group.
 */
#include "render/fragment/fRenderMaterial.h"

#include "render/fragment/fRenderPassGroup.h"

fRenderMaterial::fRenderMaterial(fRenderPassGroup* owner)
    : link(this), refCount(1), group(owner), sortIndex(0xFFFFFFFF), lighting(&context) {
    if (group) group->AddMaterial(this);
}

fRenderMaterial::~fRenderMaterial() {
    if (group) group->RemoveMaterial(this);
}
