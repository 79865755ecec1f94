// The pose driver's palette for cloth anchoring: inverse bind x pose per
// bone, optionally carried into world space.
#pragma once
#include <cstdint>

struct Matrix44;

// What Compose reads of the pose driver.
struct frModelPaletteDriver {
    enum : uint32_t { kWorldSpace = 4 };  // flag bit 2: the palette is multiplied by world
    const Matrix44* inverseBind;          // count matrices
    const Matrix44* world;                // read only with kWorldSpace
    uint32_t flags;
};

struct frModelPalette {
    // out[k] = inverseBind[k] x pose[k] (all four rows), then x world as an
    // affine product when the driver's flag bit 2 is set.
    static void Compose(Matrix44* out, const Matrix44* pose, const frModelPaletteDriver& driver, uint32_t count);
};
