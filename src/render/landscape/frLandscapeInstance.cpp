/*
 * Implements the reference-counted material set and the landscape instance. An instance holds one
 * use of its landscape header and a reference on its material set, and it creates and owns its
 * per-group material table; the destructor gives back the use and releases the table and the set.
 * Submit hands the instance to its node's binding for a view. The camera test brings the camera
 * into the instance's space by subtracting the translation and dotting with each axis row.
 */
#include "render/landscape/frLandscapeInstance.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/fragment/frMeshRefSet.h"
#include "render/landscape/frLandscape.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/landscape/frLandscapeViewBinding.h"

frLandscapeMaterialSet* frLandscapeMaterialSet::Create(uint16_t count) {
    void* block = std::malloc(sizeof(frLandscapeMaterialSet));
    if (!block) return nullptr;
    // Placement new into malloc'd memory matches Release, which runs the destructor and then frees
    // with free.
    auto* set = new (block) frLandscapeMaterialSet;
    set->refCount = 1;
    set->count = count;
    // calloc leaves every entry null, so Release and Set can test entries without a separate fill.
    set->entries = count ? static_cast<fRenderPassStateSet**>(std::calloc(count, sizeof(fRenderPassStateSet*)))
                         : nullptr;
    if (count && !set->entries) {
        std::free(block);
        return nullptr;
    }
    return set;
}

void frLandscapeMaterialSet::Release() {
    // Only the release that brings the count to zero destroys the set. Each non-null entry gives
    // back its reference before the array is freed.
    if (--refCount) return;
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i]) entries[i]->Release();
    std::free(entries);
    this->~frLandscapeMaterialSet();
    std::free(this);
}

void frLandscapeMaterialSet::Set(uint32_t index, fRenderPassStateSet* set) {
    if (index >= count) return;
    // AddRef comes before Release, so storing the same state again at an index that already holds
    // it never frees it.
    if (set) set->AddRef();
    if (entries[index]) entries[index]->Release();
    entries[index] = set;
}

frLandscapeInstance::frLandscapeInstance(frLandscapeNode* owner, frLandscapeHeader* landscape)
    : rows{Vector4(1, 0, 0, 0), Vector4(0, 1, 0, 0), Vector4(0, 0, 1, 0)}, translation(0, 0, 0, 0), node(owner),
      header(landscape) {
    if (header) frLandscape::AddUse(header);
}

frLandscapeInstance::~frLandscapeInstance() {
    if (header) frLandscape::ReleaseUse(header);
    if (groupMaterials) groupMaterials->Release();
    if (materialSet) materialSet->Release();
}

void frLandscapeInstance::SetMaterialSet(frLandscapeMaterialSet* set) {
    if (set) set->AddRef();
    if (materialSet) materialSet->Release();
    materialSet = set;
}

void frLandscapeInstance::SetGroupMaterial(uint32_t groupIndex, fRenderMaterial* material) {
    if (!groupMaterials) {
        // With no node or layer, the material is dropped and the table is not made; the next call
        // tries again.
        if (!node || !node->layer) return;
        groupMaterials = new (std::nothrow) frMeshRefSet(node->layer);
        if (!groupMaterials) return;
    }
    // A group index at or past kRenderItemGroups is ignored, even after the table exists.
    if (groupIndex < kRenderItemGroups) groupMaterials->Set(groupIndex, material);
}

bool frLandscapeInstance::Submit(fRenderView* view, uint32_t firstLevel, uint32_t groupMask) {
    frLandscapeViewBinding* binding = node ? node->GetViewBinding(view) : nullptr;
    if (!binding) return false;
    return binding->instances.Push({this, nullptr, nullptr, firstLevel, groupMask});
}

float frLandscapeInstance::NearPlaneRadius(float n, float f, float a) {
    // The tangent of the half angle times the aspect ratio, not the aspect
    // ratio times the tangent.
    const float x = n * std::tan(f / 2.0f * a);
    const float y = n * std::tan(f / 2.0f);
    // The distance from the camera to a corner of the near rectangle. For example, n 1 with both
    // tangents 1 gives x 1 and y 1, so a radius of sqrt(3).
    return std::sqrt(x * x + y * y + n * n);
}

bool frLandscapeInstance::TestCameraInVolume(const f3dxCamera* camera, uint32_t volumeIndex) const {
    if (!camera || !header || volumeIndex >= header->volumeCount || header->volumes.IsNull()) return false;
    const float r = NearPlaneRadius(camera->nearDistance, camera->fieldOfView, camera->aspectRatio);
    const Vector4 d(camera->position.x - translation.x, camera->position.y - translation.y,
                    camera->position.z - translation.z);
    // Dotting the offset with each axis row takes it into the instance's space. With identity rows
    // the offset is unchanged.
    const Vector4 centre(d.x * rows[0].x + d.y * rows[0].y + d.z * rows[0].z,
                         d.x * rows[1].x + d.y * rows[1].y + d.z * rows[1].z,
                         d.x * rows[2].x + d.y * rows[2].y + d.z * rows[2].z);
    return header->volumes.Get()[volumeIndex].TouchesSphere(centre, r);
}

Matrix44 frLandscapeInstance::WorldMatrix() const {
    Matrix44 m;
    for (int i = 0; i < 3; ++i) m.row[i] = Vector4(rows[i].x, rows[i].y, rows[i].z, 0.0f);
    // Translation is the fourth row with w 1, and the axis rows have w 0, so row vectors with w 1
    // are moved and directions with w 0 are not.
    m.row[3] = Vector4(translation.x, translation.y, translation.z, 1.0f);
    return m;
}

void frLandscapeInstance::SetTransform(const Vector4& r0, const Vector4& r1, const Vector4& r2, const Vector4& t) {
    rows[0] = r0;
    rows[1] = r1;
    rows[2] = r2;
    translation = t;
}
