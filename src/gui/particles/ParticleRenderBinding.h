// Particle drawing: the 24-byte particle vertex, the module's shared
// buffers (one dynamic pool of 500 quads a frame and one 16-bit index
// buffer of the quad pattern), and the render item each effect draws
// through.
#pragma once
#include <cstdint>

#include "render/fragment/fRenderNodeBinding.h"

class f3dDevice;
class f3dIndexBuffer;
class f3dVertexBuffer;
class f3dVertexStreamFormat;
struct FragmentMaterial;

struct ParticleVertex {
    float x, y, z;
    uint32_t colour;  // packed f3dColour
    float u, v;
};
static_assert(sizeof(ParticleVertex) == 24, "the particle stream format is 24 bytes");

constexpr uint32_t kParticlePoolQuads = 500;
constexpr uint32_t kParticleInitialIndexCount = kParticlePoolQuads * 6;
// Quads of one buffer whose last vertex still fits a 16-bit index.
constexpr uint32_t kParticleMaxQuads = 16384;

// The stream format, the pool's dynamic buffer of 2000 vertices and the
// shared index buffer of 3000 indices, written once. False (and nothing
// kept) when the device cannot make them.
bool InitParticleRenderer(f3dDevice* device);
// Drops the module's references: pool buffer, index buffer, stream format.
void ShutdownParticleRenderer();
// The module's objects (null outside Init and Shutdown).
f3dDevice* GetParticleDevice();
f3dVertexStreamFormat* GetParticleStreamFormat();
f3dIndexBuffer* GetParticleIndexBuffer();

// The frame's shared vertex memory: locked once with discard at the first
// request of the frame and appended to until it overflows.
struct ParticleVertexPool {
    uint32_t reserved = 0;  // quads
    f3dVertexBuffer* buffer = nullptr;
    ParticleVertex* locked = nullptr;
    uint8_t full = 0;

    // A new frame: nothing reserved, not full.
    void BeginFrame();
    // Room for n quads and their first vertex, or null with first vertex -1.
    // A request that overflows a pool holding quads unlocks it and marks it
    // full for the rest of the frame.
    ParticleVertex* Allocate(uint32_t quads, int32_t* firstVertex);
    // Unlocks a pool that holds quads and marks it full.
    void EndFrame();

    static ParticleVertexPool& Get();
};

class ParticleRenderBinding : public fRenderNodeBinding {
public:
    // capacity: the effect's particle count (at most kParticleMaxQuads quads
    // are drawn).
    ParticleRenderBinding(fGeometryNode* node, int32_t capacity);
    ~ParticleRenderBinding() override;

    // The source is the material's pass-state set of the node's fragment
    // render layer (the layer's default material for null); nothing without
    // such a layer.
    void AttachMaterial(FragmentMaterial* material);
    // Vertex memory for this frame's n quads: the pool's, else the private
    // buffer's (made at capacity x 4 vertices, the shared index buffer grown
    // to capacity x 6 when shorter). Null when neither can be had, and then
    // the binding holds no quads this frame.
    ParticleVertex* LockVertices(uint32_t quads);
    // Ends the private buffer's lock (quads written outside the pool).
    void UnlockPrivate();
    // No quads this frame.
    void Clear() {
        quadCount = 0;
        firstVertex = -1;
    }

    void BindBuffers(f3dDevice* device);
    void DrawQuads(f3dDevice* device);
    void BeginDraw(f3dDevice* device) override { BindBuffers(device); }
    void Draw(f3dDevice* device) override { DrawQuads(device); }

    uint32_t capacity;        // quads
    uint32_t quadCount = 0;   // written this frame
    f3dVertexBuffer* privateBuffer = nullptr;
    int32_t firstVertex = -1;  // in the pool, -1: the private buffer
};
