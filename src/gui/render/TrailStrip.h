// TrailStrip: the textured quads of one 2D trail, as the trail's last
// render left them, with a counted reference to the trail's device texture.
// Strips are made and destroyed only through TrailStripBatch.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/math/Vector4.h"

class f3dObjectTable;
class fResHandle;

// A strip vertex: position, packed colour (B8G8R8A8 unsigned normalised)
// and texture coordinate.
struct TrailVertex2D {
    float    x, y;
    uint32_t colour;
    float    u, v;
};
static_assert(sizeof(TrailVertex2D) == 20, "the strip's vertex format is 20 bytes");

class TrailStrip {
public:
    // A counted reference to the device texture of the handle's loaded
    // texture; none when the handle has no loaded data.
    explicit TrailStrip(const fResHandle& texture);
    // Drops the texture reference and frees the vertices.
    ~TrailStrip();
    TrailStrip(const TrailStrip&) = delete;
    TrailStrip& operator=(const TrailStrip&) = delete;

    // Two triangles, six vertices: (p1, u0, v0), (p4, u1, v1), (p3, u0, v1),
    // (p1, u0, v0), (p2, u1, v0), (p4, u1, v1), each with the colour; only x
    // and y of the points are kept.
    void AddQuad(const Vector4& p1, const Vector4& p2, const Vector4& p3, const Vector4& p4, uint32_t colour,
                 float u0, float v0, float u1, float v1);
    // Removes every vertex with a minimum capacity of 0, which frees the storage.
    void Clear();

    // The device-object handle of the texture, holding one reference; 0 for none.
    uint32_t texture = 0;
    fArray<TrailVertex2D> vertices;

private:
    f3dObjectTable* m_table = nullptr;  // where the reference is held
};
