// The scene constants' writers and setters.
#include <algorithm>
#include <cstring>

#include "render/f3d/f3dDevice.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentGlobalConstants.h"

namespace {

// Rows of the transpose of m with the translation made relative to the
// camera (offset o added): row j is column j of the moved matrix.
void TransposedRows(const Matrix44& m, const Vector4& o, Vector4* rows, uint32_t count) {
    // Works on a copy so the caller's matrix is unchanged. Only the translation row is offset.
    // Example: translation x 100 with offset x -98 ends as rows[0].w = 2.
    Matrix44 moved = m;
    moved.row[3].x += o.x;
    moved.row[3].y += o.y;
    moved.row[3].z += o.z;
    for (uint32_t j = 0; j < count; ++j)
        rows[j] = Vector4(moved.row[0][j], moved.row[1][j], moved.row[2][j], moved.row[3][j]);
}

// a x b, row by row.
Matrix44 MultiplyRows(const Matrix44& a, const Matrix44& b) {
    Matrix44 r;
    // Each row of a is transformed by b, giving a times b in row-vector form; a bone matrix is
    // applied before world.
    for (int i = 0; i < 4; ++i) r.row[i] = TransformVector4(a.row[i], b);
    return r;
}

}  // namespace

Vector4 fFragmentGlobalConstants::ViewOffset() const {
    // The w components of the first three rows form the offset; w is forced to 0 so the offset
    // never touches a translation's w.
    return Vector4(viewOffsetMatrix.row[0].w, viewOffsetMatrix.row[1].w, viewOffsetMatrix.row[2].w, 0.0f);
}

void fFragmentGlobalConstants::WriteRows(const f3dxParameter* p, const Vector4* rows, uint32_t count) {
    // Arrays and object slots are rejected. At most four rows are copied into the block passed to
    // SetValue.
    if (!globalEffect || !p || p->IsAggregate() || p->IsObjectLeaf()) return;
    Vector4 block[4];
    std::copy(rows, rows + std::min(count, 4u), block);
    globalEffect->SetValue(p, block);
}

void fFragmentGlobalConstants::WriteVector(Handle h, float x, float y, float z, float w) {
    const Vector4 row(x, y, z, w);
    WriteRows(handles[h], &row, 1);
}

void fFragmentGlobalConstants::WriteWord(Handle h, uint32_t word) {
    Vector4 row;
    // The bits go into x unconverted, so the shader reads the integer itself rather than a float
    // value.
    std::memcpy(&row.x, &word, 4);
    WriteRows(handles[h], &row, 1);
}

const f3dxParameter* fFragmentGlobalConstants::Element(Handle h, uint32_t i) const {
    const f3dxParameter* p = handles[h];
    if (!p) return nullptr;
    // A plain parameter has only element 0.
    if (!p->IsAggregate()) return i == 0 ? p : nullptr;
    if (!p->IsArray() || i >= p->GetMemberCount()) return nullptr;
    const f3dxParameter* e = p + 1;
    // Elements follow the array node in a row, so the loop skips each earlier element's whole
    // subtree. For i = 2 it steps past the nodes of elements 0 and 1.
    for (uint32_t k = 0; k < i; ++k) e += f3dxParameterNodeCount(e);
    return e;
}

void fFragmentGlobalConstants::WriteElement(Handle h, uint32_t i, const Vector4* rows, uint32_t count) {
    WriteRows(Element(h, i), rows, count);
}

uint32_t fFragmentGlobalConstants::ArrayCount(Handle h) const {
    const f3dxParameter* p = handles[h];
    return p && p->IsArray() ? p->GetMemberCount() : 0;
}

void fFragmentGlobalConstants::BindTexture(Handle h, f3dTexture* texture) {
    // A null texture passes count 0, so the slot is set to id 0.
    BindTextures(h, &texture, texture ? 1 : 0);
}

void fFragmentGlobalConstants::BindTextures(Handle h, f3dTexture* const* textures, uint32_t count) {
    BindParameter(handles[h], textures, count);
}

void fFragmentGlobalConstants::BindParameter(const f3dxParameter* p, f3dTexture* const* textures, uint32_t count) {
    if (!globalEffect || !p) return;
    f3dObjectTable& table = pool->GetObjectTable();
    if (p->IsArray()) {
        // Only arrays whose first element is an object leaf are bound.
        if (!(p + 1)->IsObjectLeaf()) return;
        uint32_t ids[255];
        // Textures beyond the array's length are ignored.
        count = std::min(count, p->GetMemberCount());
        for (uint32_t i = 0; i < count; ++i) ids[i] = table.GetHandle(textures[i], kf3dObjectTexture);
        globalEffect->SetObjects(p, ids, count);
        return;
    }
    if (!p->IsObjectLeaf()) return;
    const uint32_t id = count ? table.GetHandle(textures[0], kf3dObjectTexture) : 0;
    uint32_t* slot = globalEffect->GetWord(p->location);
    // An unchanged id returns early and leaves the binding stamps as they are.
    if (*slot == id) return;
    table.Store(slot, id);
    globalEffect->MoveBindingStamps(p->flags);
}

void fFragmentGlobalConstants::SetHardSkinning(bool on) {
    hardSkinning = on;
    WriteWord(kEnableHardSkinning, on ? 1u : 0u);
}

void fFragmentGlobalConstants::SetInstancingMode(uint32_t mode) { WriteWord(kInstancingMode, mode); }

void fFragmentGlobalConstants::SetShadowBias(float a, float b) { WriteVector(kShadowBiasParams, a, b); }

void fFragmentGlobalConstants::SetShadowMask(f3dTexture* texture) {
    BindTexture(kDeferredShadowTexture, texture ? texture : whiteTexture);
}

void fFragmentGlobalConstants::SetEnvmapParams(float a, float b, float c) { WriteVector(kEnvmapParams, a, c, b); }

// For example, s = 2 writes (2, 0.5).
void fFragmentGlobalConstants::SetPixelScale(float s) { WriteVector(kPixelScale, s, 1.0f / s); }

void fFragmentGlobalConstants::SetupView() {
    if (device) device->SetConstants(kf3dVertexConstantsF, 0, viewRows, kViewRows);
    // The dirty flag clears even without a device.
    viewRowsDirty = 0;
}

void fFragmentGlobalConstants::SetObjectTransforms(const Matrix44& world, const Matrix44& previousWorld) {
    Vector4 rows[8];
    const Vector4 o = ViewOffset();
    TransposedRows(world, o, rows, 4);
    TransposedRows(previousWorld, o, rows + 4, 4);
    if (device) device->SetConstants(kf3dVertexConstantsF, kObjectTransformRegister, rows, 8);
}

void fFragmentGlobalConstants::SetSkinningMatrices(const Matrix44& world, const Matrix44& previousWorld,
                                                   const Matrix44* bones, const Matrix44* previousBones,
                                                   const uint16_t* boneIndices, uint32_t count, uint32_t first) {
    static constexpr uint32_t kRoom = kf3dVertexFloatRegisters - kSkinningRegister;
    // Without previous bones the current ones stand in for them.
    const Matrix44* previous = previousBones ? previousBones : bones;
    // Each bone takes three transposed rows, plus three rows of its previous pose while a velocity
    // view draws.
    const uint32_t k = velocityView ? 6 : 3;
    // One register is kept for the header row. With a room of 100, for example, 99 / 6 = 16 bones
    // fit with velocity and 33 without; later bones are dropped.
    const uint32_t fit = (kRoom - 1) / k;
    if (count > fit) count = fit;
    if (!bones) count = 0;
    Vector4 rows[kRoom];
    // The header is written as computed. For example, k = 3 and first = 4 give (765, -11.5, 0, 0).
    rows[0] = Vector4(float(255 * k), 0.5f - float(k) * float(first), 0.0f, 0.0f);
    const Vector4 o = ViewOffset();
    uint32_t n = 1;
    // Bones are read from index first onward, so bones or boneIndices must hold first + count
    // entries. Rows always start at register row 1 whatever first is.
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t bone = boneIndices ? boneIndices[i] : i;
        TransposedRows(MultiplyRows(bones[bone], world), o, rows + n, 3);
        n += 3;
        if (k == 6) {
            TransposedRows(MultiplyRows(previous[bone], previousWorld), o, rows + n, 3);
            n += 3;
        }
    }
    // n equals 1 + count x k, so with no bones only the header row is uploaded.
    if (device) device->SetConstants(kf3dVertexConstantsF, kSkinningRegister, rows, n);
}
