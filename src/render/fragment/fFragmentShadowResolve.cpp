/*
 * Builds a screen-space shadow mask for one directional light from its cascaded shadow map and the
 * scene depth. Resolve checks its inputs, derives the per-frame constants with ComputeConstants,
 * creates the kernel and jitter textures on first need for the jittered modes, then clears the
 * first mask, sets the effect's parameters and draws one full-screen pass. With blur on, that pass
 * goes to mask A and a second Blur pass reads A into B. Every path that reaches the device binds
 * the caller's colour and depth targets again, and a failed resolve leaves B filled with the clear
 * value.
 */
#include "render/fragment/fFragmentShadowResolve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/math/fFastMath.h"
#include "core/math/fRandom.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dColour.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentPostEffect.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScreenQuad.h"
#include "render/fragment/fFragmentShadowLists.h"
#include "render/fragment/fFragmentShadowResolveEffect.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr uint16_t kMaskTextureFlags = 0x12;
// Radius range of the kernel samples: row j of a level w rows tall gets 0.1 + 0.9 * j / w, so
// radii run from 0.1 up to just under 1 (0.971875 for row 31 of 32).
constexpr float kKernelRadiusMin = 0.1f;
constexpr float kKernelRadiusMax = 1.0f;

// Angle ranges (A from, A to, B from, B to) of each texture of the sets.
const float kKernels2[2][4] = {{-kPi, 0.0f, 0.0f, kPi}, {-kPi / 2, kPi / 2, kPi / 2, 3 * kPi / 2}};
// Every range in a set of n textures spans 2 pi / n, so each texture's A and B offsets each cover
// one sector of the circle.
const float kKernels3[3][4] = {{-kPi, -kPi / 3, 0.0f, 2 * kPi / 3},
                               {-kPi / 3, kPi / 3, 2 * kPi / 3, 4 * kPi / 3},
                               {kPi / 3, kPi, -2 * kPi / 3, 0.0f}};
const float kKernels4[4][4] = {{-kPi, -kPi / 2, 0.0f, kPi / 2},
                               {-kPi / 2, 0.0f, kPi / 2, kPi},
                               {kPi / 4, 3 * kPi / 4, -3 * kPi / 4, -kPi / 4},
                               {3 * kPi / 4, 5 * kPi / 4, -kPi / 4, kPi / 4}};

// A null layer yields a null device, and every caller treats a null device as failure.
f3dDevice* DeviceOf(const fFragmentRenderLayer* layer) { return layer ? layer->device : nullptr; }

// Nulls the slot after releasing it, so a second call on the same slot does nothing.
void ReleaseTexture(f3dTexture*& t) {
    if (t) t->Release();
    t = nullptr;
}

// Maps [-1, 1] to a signed byte and clamps anything outside it: 0.5 gives lround(63.5) = 64, and
// -2 gives -127.
int8_t Quantise(float v) { return int8_t(std::lround(127.0f * std::clamp(v, -1.0f, 1.0f))); }

// One kernel texture: per level, A and B (angle, radius) spread over their
// ranges, shuffled (except at 1 x 1), written as two offsets per texel.
f3dTexture* MakeKernelTexture(f3dDevice* device, const float ranges[4]) {
    const uint32_t size = fFragmentShadowResolve::kKernelSize;
    const uint32_t levels = f3dTexture::FullChain(size);
    f3dTexture* texture = device->CreateTexture(f3dFormat_R8G8B8A8sn_In8, size, size, levels, 0);
    if (!texture) return nullptr;
    struct Sample {
        float angle, radius;
    };
    // Scratch space sized for the largest level, so it is only large enough while kKernelSize is
    // at most 32. Being thread-local, builds running on different threads do not share it.
    static thread_local Sample a[32 * 32], b[32 * 32];
    for (uint32_t level = 0; level < levels; ++level) {
        // Each mip level halves the side, never going below 1.
        const uint32_t w = std::max(1u, size >> level);
        const uint32_t h = std::max(1u, size >> level);
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                const float sx = float(i) / float(w);
                const float sy = float(j) / float(h);
                // The column sets the angle within the range and the row sets the radius. At level
                // 0, column 16 takes the range's midpoint and row 0 takes radius 0.1. A texel's A
                // and B share a radius until the shuffle.
                const float radius = kKernelRadiusMin + sy * (kKernelRadiusMax - kKernelRadiusMin);
                a[j * w + i] = {ranges[0] + sx * (ranges[1] - ranges[0]), radius};
                b[j * w + i] = {ranges[2] + sx * (ranges[3] - ranges[2]), radius};
            }
        // Each texel is swapped with a random one, A and B independently, so a texel's two offsets
        // need no longer share an angle column or a radius row. A 1 x 1 level has nothing to
        // shuffle.
        if (w > 1 && h > 1)
            for (uint32_t t = 0; t < w * h; ++t) {
                const uint32_t rowA = KissRandomUpTo(h - 1), columnA = KissRandomUpTo(w - 1);
                std::swap(a[t], a[rowA * w + columnA]);
                const uint32_t rowB = KissRandomUpTo(h - 1), columnB = KissRandomUpTo(w - 1);
                std::swap(b[t], b[rowB * w + columnB]);
            }
        int32_t pitch = 0;
        // Rows are addressed by the returned pitch, which may be wider than 4 bytes times the
        // width. A failed lock releases the half-built texture, so no partial kernel is ever
        // returned.
        auto* bits = static_cast<uint8_t*>(texture->Lock(0, level, &pitch, false));
        if (!bits) {
            texture->Release();
            return nullptr;
        }
        for (uint32_t j = 0; j < h; ++j) {
            auto* row = reinterpret_cast<int8_t*>(bits + size_t(j) * size_t(pitch));
            for (uint32_t i = 0; i < w; ++i) {
                const Sample& sa = a[j * w + i];
                const Sample& sb = b[j * w + i];
                // The first two channels hold the A offset and the last two hold the B offset,
                // each stored as radius times the cosine and sine of its angle.
                row[4 * i + 0] = Quantise(sa.radius * FastCos(sa.angle));
                row[4 * i + 1] = Quantise(sa.radius * FastSin(sa.angle));
                row[4 * i + 2] = Quantise(sb.radius * FastCos(sb.angle));
                row[4 * i + 3] = Quantise(sb.radius * FastSin(sb.angle));
            }
        }
        texture->Unlock(0, level);
    }
    return texture;
}

}  // namespace

// Indexed by the Handle enum, so these names must stay in the same order as that enum.
const char* const fFragmentShadowResolve::kHandleNames[kHandleCount] = {
    "c_invProjMatrix",      "c_viewMatrix",          "c_shadowUs",
    "c_shadowVs",           "c_shadowDepths",        "c_shadowEndDistances",
    "c_shadowMapSize",      "c_shadowFadeData",      "c_shadowClearColour",
    "c_unpackZ",            "c_texelSize",           "c_lastFrustum",
    "c_shadowKernelMADDs",  "c_sampleJitterScaleOffset", "c_frustumJitterScales",
    "c_projectedTextureU",  "c_projectedTextureV",   "c_projectedTextureEnable",
    "c_shadowTexture",      "c_depthTexture",        "c_sampleJitterTextures",
    "c_frustumJitterTexture", "c_projectedTexture"};
// Indexed by Technique; techniques[i] receives the effect's index for name i.
const char* const fFragmentShadowResolve::kTechniqueNames[kTechniqueCount] = {
    "OneTapPCF", "FiveTapPCF", "EightJitterTap", "TwelveJitterTap", "SixteenJitterTap", "Blur"};

fFragmentShadowResolve::fFragmentShadowResolve(fFragmentRenderLayer* layer, uint32_t width, uint32_t height)
    : owner(layer) {
    // Without a layer or an effect pool, no effect is loaded, every technique stays -1 and
    // DrawPass refuses to draw.
    if (layer && layer->pool) {
        effect = fragmentpost::LoadEffect(layer->pool, kFragmentShadowResolveEffect, kFragmentShadowResolveEffectSize,
                                          "shadow resolve");
        fragmentpost::FindHandles(effect, kHandleNames, kHandleCount, handles);
        if (effect)
            for (uint32_t i = 0; i < kTechniqueCount; ++i)
                techniques[i] = effect->GetDefinition()->FindTechnique(kTechniqueNames[i]);
    }
    f3dDevice* device = DeviceOf(layer);
    // The masks are made only when both sides are non-zero. Without mask B, every Resolve fails.
    if (!device || width == 0 || height == 0) return;
    maskA = device->CreateTexture(f3dFormat_B8G8R8A8un_In32, width, height, 1, kMaskTextureFlags);
    maskB = device->CreateTexture(f3dFormat_B8G8R8A8un_In32, width, height, 1, kMaskTextureFlags);
    // The level-0 surfaces are what the passes render into, while the textures are what the blur
    // reads.
    if (maskA) maskSurfaceA = maskA->GetSurface(0, 0);
    if (maskB) maskSurfaceB = maskB->GetSurface(0, 0);
}

fFragmentShadowResolve::~fFragmentShadowResolve() {
    ReleaseTexture(jitter);
    // The surfaces are released before the textures they came from.
    if (maskSurfaceA) maskSurfaceA->Release();
    if (maskSurfaceB) maskSurfaceB->Release();
    ReleaseTexture(maskA);
    ReleaseTexture(maskB);
    for (f3dTexture*& t : kernels2) ReleaseTexture(t);
    for (f3dTexture*& t : kernels3) ReleaseTexture(t);
    for (f3dTexture*& t : kernels4) ReleaseTexture(t);
    ReleaseTexture(projectedTexture);
    if (effect) effect->Release();
}

bool fFragmentShadowResolve::EnsureKernels(f3dTexture** set, uint32_t count, const float (*angles)[4]) {
    f3dDevice* device = DeviceOf(owner);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries already made are kept, so after a partial failure a later call builds only the
        // missing ones.
        if (set[i]) continue;
        if (!device || !(set[i] = MakeKernelTexture(device, angles[i]))) return false;
    }
    return true;
}

bool fFragmentShadowResolve::EnsureKernels2() { return EnsureKernels(kernels2, 2, kKernels2); }
bool fFragmentShadowResolve::EnsureKernels3() { return EnsureKernels(kernels3, 3, kKernels3); }
bool fFragmentShadowResolve::EnsureKernels4() { return EnsureKernels(kernels4, 4, kKernels4); }

bool fFragmentShadowResolve::EnsureJitterTexture() {
    if (jitter) return true;
    f3dDevice* device = DeviceOf(owner);
    if (!device) return false;
    // One byte per texel. The grid below is filled column by column and copied into texture rows
    // at the end.
    f3dTexture* texture = device->CreateTexture(f3dFormat_L8un_In8, kJitterSize, kJitterSize, 1, 0);
    if (!texture) return false;
    // Each value 0-255 four times, column by column, then every entry
    // swapped with a random one.
    uint8_t grid[kJitterSize][kJitterSize];  // [column][row]
    for (uint32_t n = 0; n < kJitterSize * kJitterSize; ++n) grid[n / kJitterSize][n % kJitterSize] = uint8_t(n / 4);
    for (uint32_t column = 0; column < kJitterSize; ++column)
        for (uint32_t row = 0; row < kJitterSize; ++row) {
            const uint32_t r = KissRandomUpTo(kJitterSize - 1);
            const uint32_t c = KissRandomUpTo(kJitterSize - 1);
            std::swap(grid[column][row], grid[c][r]);
        }
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(texture->Lock(0, 0, &pitch, false));
    if (!bits) {
        texture->Release();
        return false;
    }
    // The grid is [column][row] but the texture is row-major with its own pitch, hence the
    // transposed read.
    for (uint32_t row = 0; row < kJitterSize; ++row)
        for (uint32_t column = 0; column < kJitterSize; ++column)
            bits[size_t(row) * size_t(pitch) + column] = grid[column][row];
    texture->Unlock(0, 0);
    // Stored only after a successful upload, so a failure is retried on the next call.
    jitter = texture;
    return true;
}

bool fFragmentShadowResolve::ComputeConstants(const fFragmentDirectionalShadowRecord& record, f3dxCamera& camera,
                                              uint32_t depthWidth, uint32_t depthHeight,
                                              fFragmentShadowResolveConstants& out) {
    static const uint32_t kTiles[4][2] = {{1, 1}, {2, 1}, {3, 1}, {2, 2}};
    // layout indexes kTiles, which gives the atlas as columns by rows of tiles (layout 3 is 2 x
    // 2). A tile size of zero or less is refused, because it would make w and h zero in the
    // divisions below.
    if (record.layout < 0 || record.layout > 3 || record.tileSize <= 0) return false;
    // Refreshes stale matrices before they are copied.
    if (camera.dirty & kCameraDirtyProjection) camera.UpdateProjection();
    if (camera.dirty & kCameraDirtyView) camera.UpdateView();
    out.inverseProjection = Matrix44Inverse(camera.projection);
    out.view = camera.view;
    const Vector4& eye = camera.position;
    // The fourth lane folds in the eye position: for p = eye + d, row.p + w equals row.d +
    // (row.eye + w), so the shader can project the camera-relative offset d directly.
    for (int c = 0; c < 4; ++c) {
        out.shadowUs[c] = record.uRows[c];
        out.shadowUs[c].w = Dot3(record.uRows[c], eye) + record.uRows[c].w;
        out.shadowVs[c] = record.vRows[c];
        out.shadowVs[c].w = Dot3(record.vRows[c], eye) + record.vRows[c].w;
        out.shadowDepths[c] = record.depthRows[c];
        out.shadowDepths[c].w = Dot3(record.depthRows[c], eye) + record.depthRows[c].w;
    }
    const float* split = record.splitDistances;
    out.endDistances = Vector4(split[0], split[1], split[2], split[3]);
    // A zero depth size gives a zero texel step instead of a division by zero.
    out.texelSize = Vector4(depthWidth ? 1.0f / float(depthWidth) : 0.0f,
                            depthHeight ? 1.0f / float(depthHeight) : 0.0f, 0.0f, 0.0f);
    // Atlas size in texels: tileSize 512 with layout 1 gives 1024 x 512.
    const float w = float(record.tileSize) * float(kTiles[record.layout][0]);
    const float h = float(record.tileSize) * float(kTiles[record.layout][1]);
    out.atlasSize = Vector4(w, h, 0.0f, 0.0f);
    // The filter radius in atlas units grows linearly with view depth
    // across a cascade; an empty cascade keeps its near radius.
    float start = camera.nearDistance;
    // For cascade c, the radius at view depth z is a * z plus the offset, in atlas units. Example:
    // near 1, split 11, n 2, f 4, w 1024 gives k = 0.1 and a = 2 / 1024 * 0.1. Depth 1 then yields
    // 2 / 1024 and depth 11 yields 4 / 1024, that is n and f texels across the width.
    for (int c = 0; c < 4; ++c) {
        // Splits beyond the far plane are clamped to it, so later cascades start and end at far
        // and get k = 0.
        const float end = std::min(split[c], camera.farDistance);
        const float k = end > start ? 1.0f / (end - start) : 0.0f;
        const float n = record.nearRadii[c];
        const float f = record.farRadii[c];
        const float a = (f - n) / w * k;
        const float b = (f - n) / h * k;
        out.kernelMADDs[c] = Vector4(a, b, n / w - start * a, n / h - start * b);
        start = end;
    }
    const float* t = record.texelSizes;
    out.frustumJitterScales = Vector4(10.0f * t[1], 10.0f * t[2], 10.0f * t[3], 10.0f * t[3]);
    out.sampleJitterScaleOffset = Vector4(0.25f * w, 0.25f * h, -0.125f * w, -0.125f * h);
    return true;
}

void fFragmentShadowResolve::ClearMaskB() {
    f3dDevice* device = DeviceOf(owner);
    if (!device || !maskSurfaceB) return;
    device->SetRenderTarget(0, maskSurfaceB);
    device->SetDepthStencil(nullptr);
    device->ClearF(kFragmentClearColour, f3dColourF{clearValue, clearValue, clearValue, 1.0f}, 1.0f, 0);
}

bool fFragmentShadowResolve::DrawPass(Technique technique, const f3dSurface* target) {
    // If the effect lacks the technique (index -1) or selection fails, nothing is drawn and false
    // is returned.
    if (techniques[technique] < 0 || !fragmentpost::Select(effect, uint32_t(techniques[technique]))) return false;
    owner->screenQuad->DrawFullScreen(target, false, false);
    return true;
}

bool fFragmentShadowResolve::Resolve(const fFragmentDirectionalShadowRecord* record, f3dxCamera* camera,
                                     f3dTexture* depthTexture, f3dSurface* restoreColour, f3dSurface* restoreDepth) {
    f3dDevice* device = DeviceOf(owner);
    if (!device) return false;
    // Mode 1 is mode 0; the filter of each mode, and the kernel set the
    // jittered ones read.
    const uint32_t effective = mode == 1 ? 0 : mode;
    static const Technique kModeTechniques[6] = {kOneTapPCF,      kOneTapPCF,      kFiveTapPCF,
                                                 kEightJitterTap, kTwelveJitterTap, kSixteenJitterTap};
    fFragmentShadowResolveConstants k;
    // Without blur, the filter draws straight into B. With blur, it draws into A, which the Blur
    // pass then reads into B.
    f3dSurface* first = blur ? maskSurfaceA : maskSurfaceB;
    // ComputeConstants runs last, only when everything else is present. A mode above 5 also fails
    // here.
    bool ready = record && camera && depthTexture && record->shadowTexture && effect && first && maskSurfaceB &&
                 owner->screenQuad && effective < 6 &&
                 ComputeConstants(*record, *camera, depthTexture->GetWidth(), depthTexture->GetHeight(), k);
    f3dTexture** kernels = nullptr;
    uint32_t kernelCount = 0;
    // Modes 3, 4 and 5 use the 2-, 3- and 4-texture kernel sets, so the set count is the mode
    // minus 1. If these or the jitter texture cannot be made, the resolve falls back to the
    // cleared mask.
    if (ready && effective >= 3) {
        kernelCount = effective - 1;
        kernels = effective == 3 ? kernels2 : effective == 4 ? kernels3 : kernels4;
        const bool made = effective == 3 ? EnsureKernels2() : effective == 4 ? EnsureKernels3() : EnsureKernels4();
        ready = made && EnsureJitterTexture();
    }
    if (!ready) {
        // Nothing to resolve (or no way to): the mask stays unshadowed.
        ClearMaskB();
        // The caller's targets are bound again on failure as well.
        device->SetRenderTarget(0, restoreColour);
        device->SetDepthStencil(restoreDepth);
        return false;
    }

    // A parameter the effect lacks is left alone.
    auto set = [this](Handle h, const void* value) {
        if (handles[h]) effect->SetValue(handles[h], value);
    };
    // The first target is cleared with no depth buffer bound; the pass reads depth only as a
    // texture.
    device->SetRenderTarget(0, first);
    device->SetDepthStencil(nullptr);
    device->ClearF(kFragmentClearColour, f3dColourF{clearValue, clearValue, clearValue, 1.0f}, 1.0f, 0);

    set(kInvProjMatrix, &k.inverseProjection);
    set(kViewMatrix, &k.view);
    set(kShadowUs, k.shadowUs);
    set(kShadowVs, k.shadowVs);
    set(kShadowDepths, k.shadowDepths);
    set(kShadowEndDistances, &k.endDistances);
    set(kLastFrustum, &record->lastCascadeSelect);
    set(kShadowFadeData, record->fadeData);
    fragmentpost::SetVector(effect, handles[kShadowClearColour], clearValue, clearValue, clearValue, 1.0f);
    set(kTexelSize, &k.texelSize);
    fragmentpost::SetTexture(effect, handles[kShadowTexture], record->shadowTexture);
    // The projected texture is optional, and its enable value tells the effect whether one is
    // bound.
    fragmentpost::SetVector(effect, handles[kProjectedTextureEnable], projectedTexture ? 1.0f : 0.0f);
    fragmentpost::SetTexture(effect, handles[kProjectedTexture], projectedTexture);
    set(kProjectedTextureU, &projectedU);
    set(kProjectedTextureV, &projectedV);
    fragmentpost::SetTexture(effect, handles[kDepthTexture], depthTexture);
    // PCF modes need the shadow map size. Jittered modes need the kernel radii, the jitter scales
    // and both kinds of jitter texture instead.
    if (effective < 3) {
        set(kShadowMapSize, &record->mapSize);
    } else {
        set(kShadowKernelMADDs, k.kernelMADDs);
        set(kFrustumJitterScales, &k.frustumJitterScales);
        fragmentpost::SetTexture(effect, handles[kFrustumJitterTexture], jitter);
        set(kSampleJitterScaleOffset, &k.sampleJitterScaleOffset);
        // The kernel textures are passed as an array of pool object handles, kernelCount of them,
        // at most 4.
        if (handles[kSampleJitterTextures]) {
            f3dObjectTable& table = effect->GetPool()->GetObjectTable();
            uint32_t objects[4] = {};
            for (uint32_t i = 0; i < kernelCount; ++i) objects[i] = table.GetHandle(kernels[i], kf3dObjectTexture);
            effect->SetObjects(handles[kSampleJitterTextures], objects, kernelCount);
        }
    }
    DrawPass(kModeTechniques[effective], first);

    // The Blur pass reads mask A through the shadow-texture slot, together with the depth texture,
    // and writes into B.
    if (blur) {
        device->SetRenderTarget(0, maskSurfaceB);
        set(kTexelSize, &k.texelSize);
        fragmentpost::SetTexture(effect, handles[kShadowTexture], maskA);
        fragmentpost::SetTexture(effect, handles[kDepthTexture], depthTexture);
        DrawPass(kBlur, maskSurfaceB);
    }

    device->SetRenderTarget(0, restoreColour);
    device->SetDepthStencil(restoreDepth);
    return true;
}
