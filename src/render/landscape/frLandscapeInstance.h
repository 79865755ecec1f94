// frLandscapeInstance: one placement of a landscape in the fragment render
// layer: its transform (three axis rows and a translation), the landscape
// node that draws it, the landscape header whose use count it holds, its
// material in each pass group and its material set (the pass states of
// every material of the landscape's material table).
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"

class fRenderMaterial;
class fRenderPassStateSet;
class fRenderView;
class frLandscapeNode;
class frMeshRefSet;
struct f3dxCamera;
struct frLandscapeHeader;

// A reference-counted array of one pass-state set per material of a
// landscape's material table (entry i: per pass group g, the pass state of
// material i). Made with count 1; the last Release releases the entries
// and frees the set.
class frLandscapeMaterialSet {
public:
    // Null when memory runs out; the entries start empty.
    static frLandscapeMaterialSet* Create(uint16_t count);
    void AddRef() { ++refCount; }
    void Release();
    // Takes a reference on the set (may be null), releases the old entry;
    // an index past the count is ignored.
    void Set(uint32_t index, fRenderPassStateSet* set);
    fRenderPassStateSet* Get(uint32_t index) const { return index < count ? entries[index] : nullptr; }

    uint16_t refCount;
    uint16_t count;
    fRenderPassStateSet** entries;

private:
    frLandscapeMaterialSet() = default;
    ~frLandscapeMaterialSet() = default;
};

class frLandscapeInstance {
public:
    // Identity transform; takes one use of the header.
    frLandscapeInstance(frLandscapeNode* node, frLandscapeHeader* header);
    // Gives the use back; releases the per-group materials and the set.
    virtual ~frLandscapeInstance();
    frLandscapeInstance(const frLandscapeInstance&) = delete;
    frLandscapeInstance& operator=(const frLandscapeInstance&) = delete;

    // Takes a reference on the new set first, then releases the old one.
    void SetMaterialSet(frLandscapeMaterialSet* set);
    // Creates the per-group table from the node's layer on first use.
    void SetGroupMaterial(uint32_t groupIndex, fRenderMaterial* material);
    // Appends an instance submission without occlusion query to the node's
    // binding for the view; false when the node has no binding for it.
    bool Submit(fRenderView* view, uint32_t firstLevel, uint32_t groupMask);
    // True when the camera's near-plane sphere, taken into the instance's
    // space, touches the volume with the index (false for an index out of
    // range).
    bool TestCameraInVolume(const f3dxCamera* camera, uint32_t volumeIndex) const;
    // The radius of the sphere around the camera's near plane.
    static float NearPlaneRadius(float nearDistance, float fieldOfView, float aspectRatio);

    // Rows R0-R2 with w 0 and T with w 1.
    Matrix44 WorldMatrix() const;
    // Rows R0, R1, R2 and translation T.
    void SetTransform(const Vector4& r0, const Vector4& r1, const Vector4& r2, const Vector4& t);

    Vector4 rows[3];
    Vector4 translation;
    frLandscapeNode* node;
    frLandscapeHeader* header;
    frMeshRefSet* groupMaterials = nullptr;
    frLandscapeMaterialSet* materialSet = nullptr;
};
