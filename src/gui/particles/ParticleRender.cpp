// The per-frame particle pass: the manager culls and queues each effect's
// binding, and the effect writes one quad per live particle in one of four
// orientations.
#include <cmath>

#include "core/math/Matrix34.h"
#include "core/math/fFastMath.h"
#include "gui/camera/CameraManager.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleManager.h"
#include "gui/particles/ParticleRenderBinding.h"
#include "gui/render/ParticleFrameMapping.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderView.h"

namespace {

// A frame's four texture corners, in the order of the quad's vertices.
struct ParticleQuadCorners {
    float u[4];
    float v[4];
};

ParticleQuadCorners ParticleFrameCorners(const ParticleUVFrame& frame) {
    using M = ParticleFrameMapping;
    const float au = (frame.topLeft.x * M::scale.x + M::offset.x) * M::factor.x;
    const float av = (frame.topLeft.y * M::scale.y + M::offset.y) * M::factor.y;
    const float bu = (frame.bottomRight.x * M::scale.x + M::offset.x) * M::factor.x;
    const float bv = (frame.bottomRight.y * M::scale.y + M::offset.y) * M::factor.y;
    return {{au, au, bu, bu}, {bv, av, bv, av}};
}

// p - R - U, p - R + U, p + R - U, p + R + U with the corners in order.
inline void WriteParticleQuad(ParticleVertex* out, const Particle& p, const Vector4& r, const Vector4& u,
                              const ParticleQuadCorners& c) {
    const float sx[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    const float sy[4] = {-1.0f, 1.0f, -1.0f, 1.0f};
    for (int k = 0; k < 4; ++k) {
        out[k].x = p.position.x + sx[k] * r.x + sy[k] * u.x;
        out[k].y = p.position.y + sx[k] * r.y + sy[k] * u.y;
        out[k].z = p.position.z + sx[k] * r.z + sy[k] * u.z;
        out[k].colour = p.colour.value;
        out[k].u = c.u[k];
        out[k].v = c.v[k];
    }
}

// Rows 0 and 1 of the frame whose z axis is the facing direction; a zero
// direction gives the world's x and y.
void ParticleFacingAxes(const Vector4& facing, Vector4* right, Vector4* up) {
    const float len = std::sqrt(facing.x * facing.x + facing.y * facing.y + facing.z * facing.z);
    Vector4 n(facing.x / len, facing.y / len, facing.z / len, 0.0f);
    if (std::isnan(n.x)) n.x = 0.0f;
    if (std::isnan(n.y)) n.y = 0.0f;
    if (std::isnan(n.z)) n.z = 1.0f;
    Matrix34 m;
    m.SetFromAxisZ(n);
    *right = m.row[0];
    *up = m.row[1];
}

enum class ParticleQuadKind { Tumbling, Animated, Spinning, Facing };

}  // namespace

void Quasi2DParticleEffect::Render(CameraManager* cameras, ParticleRenderBinding* target) {
    if (!target) return;
    target->Clear();
    const ParticleRing& ring = emitter.ring;
    const ParticleEffectSettings& s = *emitter.settings;
    // A buffer's quads must stay within 16-bit indices: the oldest go first.
    const uint32_t n = ring.count < kParticleMaxQuads ? ring.count : kParticleMaxQuads;
    if (n == 0 || !ring.particles) return;

    ParticleQuadKind kind = ParticleQuadKind::Facing;
    if (s.rotSpeed3D > 0.0f) kind = ParticleQuadKind::Tumbling;
    else if (s.animationFrames > 1) kind = ParticleQuadKind::Animated;
    else if (s.spinMax > 0.0f) kind = ParticleQuadKind::Spinning;
    // Camera-facing quads need the first player's camera.
    if ((kind == ParticleQuadKind::Animated || kind == ParticleQuadKind::Spinning) && !cameras) return;

    ParticleVertex* out = target->LockVertices(n);
    if (!out) return;

    Vector4 facingRight, facingUp;
    ParticleFacingAxes(s.initialFacingDirection, &facingRight, &facingUp);
    const Vector4 halfRight = cameras ? cameras->orientation.row[0] * 0.5f : Vector4();
    const Vector4 halfUp = cameras ? cameras->orientation.row[1] * 0.5f : Vector4();
    const ParticleQuadCorners frame0 = ParticleFrameCorners(emitter.uvFrames[0]);

    for (uint32_t k = 0, i = ring.head; k < n; ++k, i = i + 1 == ring.capacity ? 0 : i + 1, out += 4) {
        const Particle& p = ring.particles[i];
        const float w = p.size.x, h = p.size.y;
        switch (kind) {
            case ParticleQuadKind::Tumbling:
                // A particle born without a shared rotation keeps the facing axes.
                if (p.rotation)
                    WriteParticleQuad(out, p, p.rotation->row0 * (0.5f * w), p.rotation->row1 * (0.5f * h), frame0);
                else
                    WriteParticleQuad(out, p, facingRight * (0.5f * w), facingUp * (0.5f * h), frame0);
                break;
            case ParticleQuadKind::Animated: {
                const ParticleQuadCorners c = ParticleFrameCorners(emitter.uvFrames[p.frame % emitter.uvFrameCount]);
                WriteParticleQuad(out, p, halfRight * w, halfUp * h, c);
                break;
            }
            case ParticleQuadKind::Spinning: {
                float c = 0.0f;
                const float sn = FastSinCos(p.angle, &c);
                const Vector4 r = halfRight * c + halfUp * sn;
                const Vector4 u = halfUp * c - halfRight * sn;
                WriteParticleQuad(out, p, r * w, u * h, frame0);
                break;
            }
            case ParticleQuadKind::Facing:
                WriteParticleQuad(out, p, facingRight * (0.5f * w), facingUp * (0.5f * h), frame0);
                break;
        }
    }
    if (target->firstVertex == -1) target->UnlockPrivate();
}

void ParticleManager::Render(fRenderView* context) {
    ParticleVertexPool& pool = ParticleVertexPool::Get();
    pool.BeginFrame();
    CameraManager* cameras = GetCameraManager(0);
    const f3dxFrustum* frustum = context && context->camera ? &context->camera->frustum : nullptr;
    for (uint32_t i = 0; i < effectCount_; ++i) {
        ParticleEffect* effect = effects_[i];
        effect->binding.Clear();
        Vector4 lo, hi;
        if (!effect->GetBoundingBox(&lo, &hi)) continue;
        if (frustum && f3dxFrustum::TestBox(lo, hi, *frustum) == kFrustumOutside) continue;
        effect->Render(cameras, &effect->binding);
        // The item's sphere is what the depth-sorted pass orders blended
        // items by: the box's centre and half diagonal.
        const Vector4 centre = (lo + hi) * 0.5f;
        const Vector4 half = hi - centre;
        effect->binding.sphere[0] = centre.x;
        effect->binding.sphere[1] = centre.y;
        effect->binding.sphere[2] = centre.z;
        effect->binding.sphere[3] = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
        // Items made without a scene have no layer to be drawn in.
        if (context && effect->binding.node) fRenderLayerBase::AddLayerPair(context, &effect->binding, 0xFFFFFFFFu);
    }
    pool.EndFrame();
}
