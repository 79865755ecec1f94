// The per-object material overrides of a 3D object: a parameter block that
// its model instance carries and that is rewritten before every draw with
// the object's alpha ("gAlpha"), one texture parameter chosen by name, and
// seven spherical-harmonic lighting vectors sampled from the level's
// irradiance volume at the object (or at a position the script sets).
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "core/str/fString.h"

class f3dObjectTable;
class fFragmentMaterialParams;

class MaterialOverrideBlock {
public:
    enum Flag : uint32_t {
        kShLighting = 1,
        kAlpha = 2,
        kTexture = 4,
        kSamplingPosition = 8,
    };
    static constexpr int kShVectorCount = 7;

    MaterialOverrideBlock() = default;
    ~MaterialOverrideBlock() { ReleaseParams(); }
    MaterialOverrideBlock(const MaterialOverrideBlock&) = delete;
    MaterialOverrideBlock& operator=(const MaterialOverrideBlock&) = delete;

    // Compiles params from the flags (nothing when no flag other than 8 is
    // set, or when a block exists): the seven SH vectors (flag 1), the
    // texture parameter (flag 4), "gAlpha" (flag 2), in that order. The
    // block's textures belong to the table.
    void Build(float alpha, f3dObjectTable* table);
    // Writes the parameters the block was built with: alpha, the texture,
    // and the SH vectors when the level has an irradiance volume.
    void Apply(float alpha, const Vector4& position);
    void ReleaseParams();

    fFragmentMaterialParams* params = nullptr;
    uint32_t flags = 0;
    fString textureParamName;
    // The device-object handle of the texture to bind; no reference held,
    // so a texture unloaded meanwhile leaves a handle that resolves to
    // nothing.
    uint32_t texture = 0;
    Vector4 samplingPosition;

private:
    // What Build made, so Apply writes only those parameters.
    uint32_t m_built = 0;
};
