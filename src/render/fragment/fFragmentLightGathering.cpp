// The light gathering of the per-object lighting: directional lights, spot
// and point lights and the shadow box, written into the global arrays with
// positions made relative to the camera (the view offset o).
#include <algorithm>
#include <cmath>

#include "render/fragment/fFragmentLightIndexedLighting.h"
#include "render/fragment/fRenderLightSources.h"
#include "render/fragment/fRenderLightingContext.h"

namespace {

// A directional light counts as shadowed only when it casts shadows, has shadows enabled and has a
// shadow map. A spot light needs only the last two. Order uses these tests to put shadowed lights
// first.
bool IsShadowed(const fRenderDirectionalLight* l) { return l->castsShadows && l->shadowEnabled && l->shadowMap; }
bool IsShadowed(const fRenderSpotLight* l) { return l->shadowEnabled && l->shadowMap; }

// The non-null lights of a list, those passing the test first, each part
// in list order; the count of those passing in *first.
template <class L>
uint32_t Order(const L* const* lights, uint32_t count, const L** out, uint32_t* first) {
    // out must have room for count entries. Pass 0 copies the shadowed lights and pass 1 the rest,
    // keeping list order within each part. For example, [A unshadowed, null, B shadowed] gives out
    // = [B, A], *first = 1, and a return of 2.
    uint32_t n = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < count; ++i)
            if (lights[i] && IsShadowed(lights[i]) == (pass == 0)) out[n++] = lights[i];
        if (pass == 0) *first = n;
    }
    return n;
}

// Setting w to 0 keeps w out of the written value. Scaled3 also scales x, y and z: colour (1, 0.5,
// 0) with intensity 2 gives (2, 1, 0, 0).
Vector4 Direction3(const Vector4& v) { return Vector4(v.x, v.y, v.z, 0.0f); }
Vector4 Scaled3(const Vector4& v, float s) { return Vector4(v.x * s, v.y * s, v.z * s, 0.0f); }

// The transpose of (translation by -o) x m: it takes camera-relative
// positions where m takes world positions.
void CameraRelativeTransposed(const Matrix44& m, const Vector4& o, Vector4 rows[4]) {
    // In this row layout, row 3 holds the translation. Transforming each row of t by m forms t x
    // m, and the last loop transposes it. With o = (0, 0, 0), rows is just m transposed.
    Matrix44 t = Matrix44::Identity();
    t.row[3] = Vector4(-o.x, -o.y, -o.z, 1.0f);
    Matrix44 p;
    for (int i = 0; i < 4; ++i) p.row[i] = TransformVector4(t.row[i], m);
    for (int j = 0; j < 4; ++j) rows[j] = Vector4(p.row[0][j], p.row[1][j], p.row[2][j], p.row[3][j]);
}

// (x, y, z, w) of the attenuation: z = range x k, w = -k with
// q = clamp(falloff start / range, 0.0001, 0.9999) and k = 1 / (1 / q - 1),
// the range clamped to 0.0001..1e30. Always finite: a falloff start at or
// past the range gives q = 0.9999 (k = 9999) rather than an infinite k, and
// a NaN falloff start or range counts as the lowest value (q = 0.0001,
// range 0.0001).
void Falloff(float range, float falloffStart, float* z, float* w) {
    // For example, range 10 with a falloff start of 5 gives ratio 0.5, q = 0.5, k = 1 / (2 - 1) =
    // 1, so z = 10 and w = -1. Comparisons with NaN are false, so NaN takes the 0.0001 branches.
    const float r = range > 0.0001f ? std::min(range, 1e30f) : 0.0001f;
    const float ratio = falloffStart / r;
    const float q = ratio > 0.0001f ? std::min(ratio, 0.9999f) : 0.0001f;
    const float k = 1.0f / (1.0f / q - 1.0f);
    *z = r * k;
    *w = -k;
}

}  // namespace

void fFragmentLightIndexedLighting::GatherDirectionalLights(const fRenderLightingContext* context) {
    const fRenderDirectionalLight* lights[fRenderLightingContext::kMaxDirectionalLights];
    uint32_t count = 0, shadowed = 0;
    if (context) {
        // The count is clamped to the local array size, so Order never writes past lights.
        const uint32_t listed = std::min<uint32_t>(context->directionalCount, fRenderLightingContext::kMaxDirectionalLights);
        count = Order(context->directionalLights, listed, lights, &shadowed);
    }
    // minDirectionalLights forces at least that many entries. Entries past count are written with
    // default-constructed vectors.
    const uint32_t n = std::max(count, minDirectionalLights);
    WriteWord(kHasDirectionalLights, n != 0 ? 1u : 0u);
    WriteWord(kNumDirectionalLights, n);

    // Entries stop at the end of the arrays.
    const uint32_t entries = std::min(n, ElementCount(kDirectionalLightDir));
    // n can exceed the array's element count. The full n is still written to
    // kNumDirectionalLights, but only entries that fit are filled.
    for (uint32_t i = 0; i < entries; ++i) {
        Vector4 dir, diffuse, specular;
        if (i < count) {
            dir = Direction3(lights[i]->direction);
            diffuse = Direction3(lights[i]->colour);
            specular = Scaled3(lights[i]->colour, lights[i]->specularIntensity);
        }
        WriteElement(kDirectionalLightDir, i, &dir, 1);
        WriteElement(kDirectionalLightDiffuse, i, &diffuse, 1);
        WriteElement(kDirectionalLightSpecular, i, &specular, 1);
    }

    const Vector4 o = ViewOffset();
    static constexpr Handle kMatrixHandles[3] = {kDirectionalShadowUs, kDirectionalShadowVs, kDirectionalShadowDepths};
    f3dTexture* maps[fRenderLightingContext::kMaxDirectionalLights];
    // Order put the shadowed lights first, so lights[0..shadowed-1] are exactly the ones with
    // shadow maps.
    for (uint32_t k = 0; k < shadowed; ++k) {
        const fRenderDirectionalLight* l = lights[k];
        maps[k] = l->shadowMap;
        for (uint32_t m = 0; m < 3; ++m) {
            Vector4 rows[4];
            for (int r = 0; r < 4; ++r) {
                rows[r] = l->shadowMatrices[m].row[r];
                // With w reduced by the row's xyz dot o, the row applied to (p, 1) gives what the
                // original row gives for p - o. This is the same shift CameraRelativeTransposed
                // applies.
                rows[r].w -= Dot3(rows[r], o);
            }
            WriteElement(kMatrixHandles[m], k, rows, 4);
        }
        const Vector4 end(l->endDistances[0], l->endDistances[1], l->endDistances[2], l->endDistances[3]);
        const Vector4 fade(l->fadeData[0], l->fadeData[1], 0.0f, 0.0f);
        const Vector4 sizes(l->mapSizes[0], l->mapSizes[1], l->mapSizes[2], l->mapSizes[3]);
        const Vector4 select(l->frustumSelect[0], l->frustumSelect[1], l->frustumSelect[2], l->frustumSelect[3]);
        WriteElement(kDirectionalShadowEndDistances, k, &end, 1);
        WriteElement(kDirectionalShadowFadeData, k, &fade, 1);
        WriteElement(kDirectionalShadowMapSizes, k, &sizes, 1);
        WriteElement(kDirectionalShadowFrustumSelect, k, &select, 1);
    }
    // When no light is shadowed and the fallback is on, one shadow is reported and the white
    // texture is bound. The shadow matrices and data are not written in this case.
    if (shadowed == 0 && shadowFallback) {
        WriteWord(kNumDirectionalShadows, 1);
        BindTexture(kDirectionalShadowMapTexture, whiteTexture);
        return;
    }
    WriteWord(kNumDirectionalShadows, shadowed);
    BindTextures(kDirectionalShadowMapTexture, maps, shadowed);
}

// The count written is spots plus points, even when it exceeds the slots that get filled.
void fFragmentLightIndexedLighting::GatherSpotLights(const fRenderLightingContext* context) {
    const fRenderSpotLight* spots[fRenderLightingContext::kMaxSpotLights];
    const fRenderPointLight* points[fRenderLightingContext::kMaxPointLights];
    uint32_t spotCount = 0, shadowed = 0, pointCount = 0;
    if (context) {
        const uint32_t listed = std::min<uint32_t>(context->spotCount, fRenderLightingContext::kMaxSpotLights);
        spotCount = Order(context->spotLights, listed, spots, &shadowed);
        const uint32_t pointListed = std::min<uint32_t>(context->pointCount, fRenderLightingContext::kMaxPointLights);
        for (uint32_t i = 0; i < pointListed; ++i)
            if (context->pointLights[i]) points[pointCount++] = context->pointLights[i];
    }
    WriteWord(kHasSpotLights, spotCount + pointCount != 0 ? 1u : 0u);
    WriteWord(kNumSpotLights, spotCount + pointCount);

    const Vector4 o = ViewOffset();
    // Each light position is shifted by adding o, with w forced to 1.
    auto place = [&](uint32_t slot, const Vector4& position, const Vector4& colour, float specular) {
        const Vector4 pos(position.x + o.x, position.y + o.y, position.z + o.z, 1.0f);
        const Vector4 diffuse = Direction3(colour), spec = Scaled3(colour, specular);
        WriteElement(kSpotLightPos, slot, &pos, 1);
        WriteElement(kSpotLightDiffuse, slot, &diffuse, 1);
        WriteElement(kSpotLightSpecular, slot, &spec, 1);
    };
    // Spots and points share the same slot arrays: spots fill from 0 and points take what is left.
    // For example, with 8 slots, 6 spots and 4 points, the spots take slots 0 to 5, points 0 and 1
    // take slots 6 and 7, and the last two points are dropped. kNumSpotLights still says 10.
    const uint32_t slots = maxSpotLights;
    const uint32_t used = std::min(spotCount, slots);
    uint32_t slot = 0;
    for (; slot < used; ++slot) {
        const fRenderSpotLight* l = spots[slot];
        place(slot, l->position, l->colour, l->specularIntensity);
        const Vector4 dir = Direction3(l->direction);
        WriteElement(kSpotLightDir, slot, &dir, 1);
        // The cosines of the half angles feed the cone terms. d is held at 0.0001 or above, so -1
        // / d and -ci / d stay finite.
        const float ci = std::cos(l->innerAngle * 0.5f), co = std::cos(l->outerAngle * 0.5f);
        const float d = std::max(co - ci, 0.0001f);
        Vector4 data(-1.0f / d, -ci / d, 0.0f, 0.0f);
        Falloff(l->range, l->falloffStart, &data.z, &data.w);
        WriteElement(kSpotLightData, slot, &data, 1);
    }
    for (uint32_t i = 0; i < pointCount && slot < slots; ++i, ++slot) {
        const fRenderPointLight* l = points[i];
        place(slot, l->position, l->colour, l->specularIntensity);
        // Point lights write x = 0 and y = 1 where spots write their cone terms. They write no
        // direction.
        Vector4 data(0.0f, 1.0f, 0.0f, 0.0f);
        Falloff(l->range, l->falloffStart, &data.z, &data.w);
        WriteElement(kSpotLightData, slot, &data, 1);
    }
    // Slots left after spots and points get default position and colours, with data (0, 1, 0, 1).
    for (; slot < slots; ++slot) {
        const Vector4 zero, data(0.0f, 1.0f, 0.0f, 1.0f);
        WriteElement(kSpotLightPos, slot, &zero, 1);
        WriteElement(kSpotLightDiffuse, slot, &zero, 1);
        WriteElement(kSpotLightSpecular, slot, &zero, 1);
        WriteElement(kSpotLightData, slot, &data, 1);
    }

    WriteWord(kNumSpotShadows, shadowed);
    // spots[0..shadowed-1] are the shadowed spots. Each one's shadow matrix gets the same
    // camera-relative shift as the light positions.
    for (uint32_t k = 0; k < shadowed; ++k) {
        const fRenderSpotLight* l = spots[k];
        Vector4 rows[4];
        CameraRelativeTransposed(l->shadowMatrix, o, rows);
        const Vector4 data(l->shadowData, 0.0f, 0.0f, 0.0f);
        WriteElement(kSpotShadowViewport, k, &l->shadowViewport, 1);
        WriteElement(kSpotShadowTransform, k, rows, 4);
        WriteElement(kSpotShadowData, k, &data, 1);
    }
    // Only the first shadowed spot's map is bound, as the single spot shadow texture.
    if (shadowed) BindTexture(kSpotShadowMapTexture, spots[0]->shadowMap);
}

void fFragmentLightIndexedLighting::SetShadowBox(const fRenderShadowBoxSource& source) {
    Vector4 rows[4];
    CameraRelativeTransposed(source.box, ViewOffset(), rows);
    WriteRows(handles[kShadowBoxTransform], rows, 4);
    // For example, r = 100 gives a = 90 and d = 9, so x = 1/9 and y = -10. Then x * t + y = (t -
    // 90) / 9, which is 0 at t = 90 and 1 at t = 99. z is 1 - s.
    const float a = 0.9f * source.r;
    const float d = 0.1f * a;
    WriteVector(kShadowBoxData, 1.0f / d, a * (-1.0f / d), 1.0f - source.s, 0.0f);
    WriteVector(kShadowBoxMapSize, source.mapSize[0], source.mapSize[1], source.mapSize[2], source.mapSize[3]);
    BindTexture(kShadowBoxMapTexture, source.map);
    WriteWord(kShadowBoxEnabled, 1);
}
