/*
 * Builds and refreshes the per-object parameter block of a 3D object. Build compiles one block
 * from the flags and records in m_built which parameters it holds. Apply rewrites those parameters
 * before each draw with the alpha, the texture handle and seven lighting vectors sampled from the
 * installed level's probe volume. Build does nothing while a block exists, so new flags take
 * effect only after ReleaseParams, which also clears m_built.
 */
#include "objects/model3d/MaterialOverrideBlock.h"

#include <cstdio>

#include "objects/model3d/Object3DServices.h"
#include "render/f3dx/f3dxProbeVolume.h"
#include "render/fragment/MaterialParamDesc.h"
#include "render/fragment/fFragmentMaterialParams.h"

void MaterialOverrideBlock::Build(float alpha, f3dObjectTable* table) {
    // Flag 8 alone only moves where Apply samples, so there is nothing to compile: flags 8 returns
    // here, while flags 9 builds the SH vectors.
    if (params || !(flags & ~uint32_t(kSamplingPosition))) return;
    MaterialParamDesc::VectorEntry sh[kShVectorCount];
    MaterialParamDesc::TextureEntry tex{textureParamName, texture};
    uint32_t alphaBits;
    static_assert(sizeof alphaBits == sizeof alpha);
    // The float's bit pattern becomes the stored initial value of "gAlpha"; copying the bytes
    // avoids reading the float through an integer type.
    __builtin_memcpy(&alphaBits, &alpha, 4);
    MaterialParamDesc::ValueEntry alphaEntry{fString("gAlpha"), alphaBits};
    MaterialParamDesc desc;
    if (flags & kShLighting) {
        for (int k = 0; k < kShVectorCount; ++k) {
            char name[24];
            // Gives pSHLightingData0 to pSHLightingData6, whose order matches the vector index k
            // that Apply writes.
            std::snprintf(name, sizeof name, "pSHLightingData%d", k);
            sh[k] = {fString(name), Vector4()};
        }
        desc.vectors[0] = sh;
        desc.counts[1] = kShVectorCount;
    }
    if (flags & kTexture) {
        desc.textures = &tex;
        desc.counts[4] = 1;
    }
    if (flags & kAlpha) {
        desc.values[0] = &alphaEntry;
        desc.counts[5] = 1;
    }
    params = CreateMaterialParams(desc, table);
    // Only the three parameter flags are kept, and none when creation failed.
    m_built = params ? flags & (kShLighting | kTexture | kAlpha) : 0;
}

void MaterialOverrideBlock::Apply(float alpha, const Vector4& position) {
    if (!params) return;
    // A flag cleared since the build is skipped here, but a flag added since is not written,
    // because the block lacks that parameter.
    const uint32_t active = flags & m_built;
    if (active & kAlpha) params->SetFloat(0, alpha);
    if (active & kTexture) params->SetTexture(0, texture);
    if (!(active & kShLighting)) return;
    LevelLighting* level = LevelLighting::Get();
    const f3dxProbeVolume* volume = level ? level->GetProbeVolume() : nullptr;
    if (!volume) return;
    // Once the script has set flag 8, its position replaces the draw position for every later
    // sample.
    const Vector4 s = (flags & kSamplingPosition) ? samplingPosition : position;
    // A half turn about the vertical axis.
    const Vector4 turned(-s.x, s.y, -s.z, 0.0f);
    Vector4 c[f3dxProbeVolume::kValueCount];
    volume->Sample(turned, c);
    // Nine coefficients per colour: the first eight of each fill two
    // vectors, the ninth of all three share the last with value 27.
    static const uint8_t kSlots[kShVectorCount][4] = {{0, 1, 2, 3},     {4, 5, 6, 7},     {9, 10, 11, 12},
                                                      {13, 14, 15, 16}, {18, 19, 20, 21}, {22, 23, 24, 25},
                                                      {8, 17, 26, 27}};
    for (int k = 0; k < kShVectorCount; ++k) {
        // Each vector packs the x of four sampled values chosen by kSlots; for example vector 6
        // gets c[8].x, c[17].x, c[26].x and c[27].x.
        const float v[4] = {c[kSlots[k][0]].x, c[kSlots[k][1]].x, c[kSlots[k][2]].x, c[kSlots[k][3]].x};
        params->SetVector(uint32_t(k), v);
    }
}

void MaterialOverrideBlock::ReleaseParams() {
    if (params) params->Release();
    // Nulling the pointer and zeroing m_built makes a second call harmless, as in the destructor,
    // and lets Build compile again.
    params = nullptr;
    m_built = 0;
}
