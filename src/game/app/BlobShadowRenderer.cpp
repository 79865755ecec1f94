/*
 * Turns shadow casters into textured quads and draws them. Update empties the vertex list and uses
 * the installed BlobShadowSource to cast a ray along the light direction through each caster's
 * anchor. AddBlob appends a six-vertex quad for each accepted hit through AppendBlob. Draw copies
 * the list into vertex stream 0 and draws it in one call through the effect, so it shows what the
 * last Update built.
 */
#include "game/app/BlobShadowRenderer.h"

#include <cmath>
#include <cstring>

#include "core/math/Matrix44.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "game/app/AppEffectFile.h"
#include "game/app/BlobShadowSource.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/res/Texture.h"

namespace {

// Row-vector transform: row 3 adds the translation, the input w is ignored and the result's w is
// 1. With row 3 = (5, 0, 0), the origin maps to (5, 0, 0, 1).
Vector4 BlobTransformPoint(const Matrix44& m, const Vector4& p) {
    return Vector4(p.x * m.row[0].x + p.y * m.row[1].x + p.z * m.row[2].x + m.row[3].x,
                   p.x * m.row[0].y + p.y * m.row[1].y + p.z * m.row[2].y + m.row[3].y,
                   p.x * m.row[0].z + p.y * m.row[1].z + p.z * m.row[2].z + m.row[3].z, 1.0f);
}

Vector4 BlobAlong(const Vector4& p, const Vector4& d, float t) {
    return Vector4(p.x + d.x * t, p.y + d.y * t, p.z + d.z * t, 1.0f);
}

float BlobDistance(const Vector4& a, const Vector4& b) {
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

// Without a device nothing is made, so Draw later returns at once. The texture is looked up only
// when the game resource scope and the Texture type both exist.
BlobShadowRenderer::BlobShadowRenderer(f3dDevice* device, f3dxEffectPool* pool, f3dSurface* target,
                                       f3dxCamera* camera, uint32_t word)
    : m_device(device), m_target(target), m_camera(camera), m_pool(pool), m_word(word) {
    if (!m_device) return;
    // Matches BlobVertex: position floats at offset 0, colour at 12 and texture coordinate at 16,
    // 24 bytes in all.
    const f3dVertexElementDesc elements[3] = {{f3dFormat_R32G32B32f_In32, "position", 0},
                                              {f3dFormat_B8G8R8A8un_In32, "colour", 0},
                                              {f3dFormat_R32G32f_In32, "texcoord", 0}};
    m_declaration = m_device->GetStreamFormats().Create(elements, 3, 0, -1);
    m_effect = LoadAppEffectFile(m_pool, kEffectPath);
    if (m_effect) {
        m_textureParam = m_effect->FindParameter(nullptr, "c_texture", true);
        m_transformParam = m_effect->FindParameter(nullptr, "c_transform", true);
        // An effect without both parameters in their shapes would draw
        // through absent handles: it is dropped and nothing is drawn.
        if (!IsObjectArrayParameter(m_textureParam) || !IsMatrixParameter(m_transformParam)) {
            m_effect->Release();
            m_effect = nullptr;
        }
    }
    fResScopeSet* scope = GetGameResourceScope();
    if (!scope || !Texture::GetResType()) return;
    m_textureRef = fResRef<Texture>(kTextureName, scope, true);
    if (m_textureRef.IsLoaded()) {
        // Only a non-zero device texture is taken, and the added reference keeps it for Draw until
        // the destructor releases it. An unloaded texture leaves m_texture at 0.
        const auto* header = static_cast<const TextureHeader*>(m_textureRef.GetData());
        if (header && header->texture) {
            m_texture = header->texture;
            m_device->GetObjectTable().AddRef(m_texture);
        }
    }
}

BlobShadowRenderer::~BlobShadowRenderer() {
    if (m_device && m_texture) m_device->GetObjectTable().Release(m_texture);
    m_texture = 0;
    m_textureRef = fResHandle();
    if (m_effect) m_effect->Release();
    if (m_declaration) m_declaration->Release();
}

void BlobShadowRenderer::Update(float) {
    // Cleared without freeing storage. Any early return below leaves the list empty, so Draw then
    // draws nothing.
    m_vertices.EraseRangeNoShrink(0, m_vertices.Count());
    BlobShadowSource& source = BlobShadowSource::Get();
    if (!source.PrepareCamera()) return;
    Vector4 direction;
    if (!source.GetShadowDirection(&direction)) return;
    source.ForEachCaster([&](const BlobCaster& caster) {
        // Without a shadow bone (255) the anchor is the render matrix's translation; with one it
        // is the bone's model-space position taken through that matrix.
        const Vector4 local = caster.shadowBone != 255 ? caster.boneModelPosition : Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        const Vector4 anchor = BlobTransformPoint(caster.renderMatrix, local);
        const float size = caster.shadowRadius + caster.shadowRadiusExtension;
        // A rise of kMinHeight or less counts as 0. A rise of 0.4 gives full opacity, and a rise
        // of 30 gives fade 1 - 0.01 * 30 = 0.7.
        const float rise = anchor.y - caster.position.y;
        AddBlob(caster.object, anchor, direction, size, rise > kMinHeight ? rise : 0.0f);
    });
}

void BlobShadowRenderer::AddBlob(const void*, const Vector4& anchor, const Vector4& lightDirection, float size,
                                 float height) {
    BlobShadowSource& source = BlobShadowSource::Get();
    // The ray spans kRayReach on either side of the anchor. With direction (0, -1, 0) it starts 10
    // above the anchor and moves 20 down, so a hit fraction of 0.5 lands on the anchor.
    const Vector4 start = BlobAlong(anchor, lightDirection, -kRayReach);
    const Vector4 move(lightDirection.x * 2.0f * kRayReach, lightDirection.y * 2.0f * kRayReach,
                       lightDirection.z * 2.0f * kRayReach, 0.0f);
    BlobHit hit;
    // Infinity lets a reverse hit pass the nearness test when the main ray hit nothing.
    float nearest = INFINITY;
    if (source.CastRay(start, move, kMainRayMask, &hit)) {
        const Vector4 point = BlobAlong(start, move, hit.fraction);
        AppendBlob(point, hit.normal, size, height);
        nearest = BlobDistance(point, anchor);
    }
    if (source.GetHitcheckMode() != BlobShadowSource::kSpecialHitcheckMode) return;
    // The reverse ray runs the same line the other way; its hit counts only
    // when it lies nearer the anchor than the first blob (or there is none).
    const Vector4 back = BlobAlong(anchor, lightDirection, kRayReach);
    const Vector4 backMove(-move.x, -move.y, -move.z, 0.0f);
    BlobHit reverse;
    if (!source.CastRay(back, backMove, kReverseRayMask, &reverse)) return;
    const Vector4 point = BlobAlong(back, backMove, reverse.fraction);
    if (BlobDistance(point, anchor) < nearest) AppendBlob(point, reverse.normal, size, height);
}

void BlobShadowRenderer::AppendBlob(const Vector4& centre, const float normal[2], float size, float height) {
    // The quad lies in the plane through the hit spanned by the surface
    // tangent (-ny, nx, 0) and the z axis.
    float tx = -normal[1], ty = normal[0];
    // A zero normal falls back to the tangent (1, 0). With size 4 the corners lie 2 units either
    // way along the tangent and along z.
    const float length = std::sqrt(tx * tx + ty * ty);
    if (length > 0.0f) {
        tx /= length;
        ty /= length;
    } else {
        tx = 1.0f;
        ty = 0.0f;
    }
    const float half = size * 0.5f;
    // Opacity falls with height and is clamped to 0..1, and the !(fade > 0) test sends a NaN to 0.
    // Only the alpha byte is set, so fade 0.5 gives alpha 127.
    float fade = 1.0f - kHeightFade * height;
    if (!(fade > 0.0f)) fade = 0.0f;
    if (fade > 1.0f) fade = 1.0f;
    const uint32_t colour = uint32_t(255.0f * fade) << 24;
    auto corner = [&](float s, float t, float u, float v) {
        return BlobVertex{centre.x + tx * s * half, centre.y + ty * s * half, centre.z + t * half, colour, u, v};
    };
    const BlobVertex a = corner(-1.0f, -1.0f, 0.0f, 1.0f), b = corner(1.0f, -1.0f, 1.0f, 1.0f);
    const BlobVertex c = corner(-1.0f, 1.0f, 0.0f, 0.0f), d = corner(1.0f, 1.0f, 1.0f, 0.0f);
    // Two triangles, a-c-b and b-c-d, share the c-b edge. A failed append drops this blob.
    BlobVertex* out = m_vertices.AppendZeroed(kVerticesPerBlob);
    if (!out) return;
    out[0] = a;
    out[1] = c;
    out[2] = b;
    out[3] = b;
    out[4] = c;
    out[5] = d;
}

void BlobShadowRenderer::Draw() {
    const uint32_t count = m_vertices.Count();
    if (!m_effect || !m_declaration || count == 0) return;
    // Vertices go into stream 0 before the pool's update opens. The pool is then pointed at this
    // effect's first technique, and the list is drawn as count / 3 triangles only if Commit
    // succeeds. EndUpdate runs either way.
    void* space = m_device->LockStreamVertices(0, m_declaration, count);
    if (!space) return;
    std::memcpy(space, m_vertices.Data(), count * sizeof(BlobVertex));
    m_device->UnlockStream(0);
    m_pool->BeginUpdate();
    m_effect->SetObjects(m_textureParam, &m_texture, 1);
    Matrix44 transform = Matrix44::Identity();
    if (m_camera) {
        m_camera->UpdateView();
        m_camera->UpdateProjection();
        transform = Matrix44Multiply(m_camera->view, m_camera->projection);
    }
    m_effect->SetMatrix(m_transformParam, &transform.row[0].x);
    m_pool->currentEffect = m_effect;
    m_pool->currentTechnique = 0;
    if (m_effect->Commit()) m_device->Draw(kf3dPrimitiveTriangleList, count / 3, 0);
    m_pool->EndUpdate();
}
