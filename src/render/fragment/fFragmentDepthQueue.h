// fFragmentDepthQueue: draws queued geometry into a depth surface of its
// own before the frame. Each queue entry, in key order, is drawn from its
// camera (far distance scaled by the entry's far scale + 1) into the
// cleared surface: its plain geometry with effect technique 0, then its
// quad records with technique 1, each quad vertex carrying its record's
// colour. Whoever fills the entries does so before the render step; the
// drawer empties them and releases each record's texture. After the last
// entry the surface's device object is released.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/cont/fTreeMap.h"
#include "render/f3dx/f3dxCamera.h"

class f3dDevice;
class f3dSurface;
class f3dTexture;
class f3dVertexStreamFormat;
class f3dxEffect;
class f3dxEffectPool;
struct f3dxParameter;

struct fFragmentDepthVertex {
    float position[4];
};

// A run of the entry's vertices and indices drawn with one colour; the
// record holds one reference on its texture (may be null).
struct fFragmentDepthQuad {
    float colour[4];
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t indexStart;
    uint32_t indexCount;
    f3dTexture* texture;
};

struct fFragmentDepthQueueEntry {
    f3dxCamera camera;
    float farScale = 0.0f;
    // The first plainIndexCount indices are the plain geometry (a triangle
    // list); the quad records' index ranges follow.
    uint32_t plainIndexCount = 0;
    fArray<fFragmentDepthVertex> vertices;
    fArray<uint16_t> indices;
    fArray<fFragmentDepthQuad> quads;
};

class fFragmentDepthQueue {
public:
    enum Handle { kWorldToClipMatrix, kTexelSize, kHandleCount };
    static const char* const kHandleNames[kHandleCount];
    static constexpr uint32_t kTechniqueGeometry = 0;
    static constexpr uint32_t kTechniqueQuads = 1;
    static constexpr uint16_t kSurfaceUsage = 0x11;  // depth-stencil, recyclable

    // The two stream formats, the embedded effect (loaded into the pool)
    // and the size x size depth-stencil surface.
    fFragmentDepthQueue(f3dDevice* device, f3dxEffectPool* pool, uint32_t size);
    // Releases every entry's textures, the entries, the surface, the effect
    // and the formats.
    ~fFragmentDepthQueue();
    fFragmentDepthQueue(const fFragmentDepthQueue&) = delete;
    fFragmentDepthQueue& operator=(const fFragmentDepthQueue&) = delete;

    // The entry of a key, made empty on first use; null without memory.
    fFragmentDepthQueueEntry* GetEntry(uint32_t key);
    // Draws every entry that has quad records (see above).
    void Draw();

    f3dxEffect* GetEffect() const { return m_effect; }
    const f3dxParameter* GetHandle(Handle h) const { return m_handles[h]; }
    f3dSurface* GetSurface() const { return m_surface; }
    const f3dxCamera& GetDrawCamera() const { return m_camera; }

private:
    void DrawEntry(fFragmentDepthQueueEntry* entry);
    static void Empty(fFragmentDepthQueueEntry* entry);

    fTreeMap<uint32_t, fFragmentDepthQueueEntry*> m_entries;
    f3dDevice* m_device;
    f3dxEffectPool* m_pool;
    f3dVertexStreamFormat* m_positionFormat = nullptr;
    f3dVertexStreamFormat* m_colourFormat = nullptr;
    f3dxEffect* m_effect = nullptr;
    const f3dxParameter* m_handles[kHandleCount] = {};
    f3dSurface* m_surface = nullptr;
    f3dxCamera m_camera;  // the entry's camera as drawn
};
