// The pixel half of a draw, queued on the screen tiles it touches: its
// transformed vertices and triangles binned per tile, and a copy of every
// piece of state the pixel shader and the merge read (constants, sampler
// settings and texture memory addresses, render states, target memory
// addresses), so that later state changes never reach it. The memory it
// reads and writes stays valid because the device finishes queued work
// before any of it is locked, copied or freed.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gpu/record/RecordState.h"
#include "platform/gpu/soft/OutputMerger.h"
#include "platform/gpu/soft/Rasterizer.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/TextureSampler.h"
#include "platform/gpu/soft/TileBins.h"
#include "platform/gpu/soft/TileQueue.h"

namespace platform::gpu::soft {

// A vertex as a queued draw keeps it: its clip-space position. The pixel
// shader's inputs are kept apart, in the draw's attributes. Left unset when
// made: the vertex stage writes it.
struct TransformedVertex {
    TransformedVertex() {}
    float position[4];
};

// A point, line or triangle of a draw (the draw's vertex count per
// primitive says which).
struct QueuedPrimitive {
    QueuedPrimitive() {}    // left unset: the vertex stage writes every field
    uint32_t v[3];          // indices into the draw's vertices
    float    pointSize[3];  // pixels, for points and point fill
};

// The per-vertex and per-primitive lists a queued draw keeps (see
// PixelDraw's constructor).
struct DrawLists {
    std::vector<TransformedVertex> vertices;
    std::vector<QueuedPrimitive> primitives;
    std::vector<float> attributes;
    std::vector<RasterVertex> prepared;
    TileBins bins;
};

// Lists of draws that have run, handed to the next draws to fill, so that
// a draw's memory is not given back and asked for again every time (which
// costs the submitting thread fresh pages). Any thread may give lists back.
class DrawListPool {
public:
    DrawLists Take();  // new empty lists, or lists given back as they were (the taker sizes them)
    void Give(DrawLists&& lists);

private:
    static size_t Bytes(const DrawLists& lists);

    std::mutex m_mutex;
    std::vector<DrawLists> m_free;
    size_t m_freeBytes = 0;  // what the lists in m_free hold
};

// Memory for draws: a PixelDraw is some 43 KB (its sampler views) and a
// frame makes some 200, freed on the workers as they finish. Blocks given
// back are kept (up to keep of them, all of one size and alignment: those
// of the first given while none is kept) for the next blocks taken,
// instead of going back to the heap, which gives their pages back and
// takes them again, cleared.
class DrawBlockPool {
public:
    explicit DrawBlockPool(size_t keep = 256) : m_keep(keep) {}
    ~DrawBlockPool();
    void* Take(size_t bytes, size_t alignment);
    void Give(void* block, size_t bytes, size_t alignment);

private:
    const size_t m_keep;
    std::mutex m_mutex;
    std::vector<void*> m_free;
    size_t m_bytes = 0, m_alignment = 0;  // of the blocks kept
};

// The process's pool (never destroyed: draws may be freed at exit), and an
// allocator that takes from it.
DrawBlockPool& DrawBlocks();

template <typename T>
struct DrawBlockAllocator {
    using value_type = T;
    DrawBlockAllocator() = default;
    template <typename U>
    DrawBlockAllocator(const DrawBlockAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(DrawBlocks().Take(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, size_t n) { DrawBlocks().Give(p, n * sizeof(T), alignof(T)); }
    template <typename U>
    bool operator==(const DrawBlockAllocator<U>&) const { return true; }
};

// The pixel a draw of one colour (rgba, as the pixel shader gives it)
// leaves on an A8R8G8B8 or X8R8G8B8 target without blending or a write
// mask; false for other formats.
bool SolidColourPixel(uint32_t format, const float rgba[4], uint32_t* pixel);

// The output slot of a vertex shader that carries a semantic; -1 when it
// writes none.
int VertexOutputSlot(const ShaderProgram& vs, uint32_t usage, uint32_t index);

// A draw's constants of one shader kind (float, int and bool files).
ShaderConstants LoadConstants(const record::StateSnapshot& st, uint32_t fileF, uint32_t fileI, uint32_t fileB);

// The textures and sampler states a draw's shaders read, copied from the
// state when the draw is made: those of the samplers in mask (the ones the
// shader declares, and so the only ones it may read). The views of the
// others are left unset, not even cleared (a view is large, and a draw is
// made for every call).
class DrawSampler : public ShaderSampler {
public:
    DrawSampler(const record::SamplerPart& part, uint32_t base, uint32_t mask);
    void Sample(uint32_t sampler, const LaneVec& coord, SampleKind kind, uint32_t active, LaneVec* out) override;
    // Memory of every level the sampler may read, one address per level.
    void AddImages(std::vector<const uint8_t*>* out) const;
    const TextureView* GetViews() const { return m_views.v; }
    const SamplerSettings& GetSettings(uint32_t sampler) const { return m_settings[sampler]; }

private:
    union Views {
        Views() {}  // leaves every view unset
        TextureView v[kMaxSamplers];
    } m_views;
    uint32_t m_mask;
    SamplerSettings m_settings[kMaxSamplers];
};

// A shader machine per worker, bound to the last draw that worker ran.
struct PixelWorker {
    ShaderMachine machine;
    uint64_t bound = 0;  // serial of the draw the machine holds
};

// A colour, depth or stencil surface's memory as the draw found it.
struct TargetMemory {
    uint8_t* bits = nullptr;
    uint32_t width = 0, height = 0, pitch = 0, format = 0, bytes = 0;
};

// A pixel shader input and the vertex output it is interpolated from.
struct PixelInput {
    uint32_t psSlot, vsSlot;
};

// The inputs a pixel shader reads that the vertex shader gives, in order.
void PixelShaderInputs(const ShaderProgram& vs, const ShaderProgram& ps, std::vector<PixelInput>* out);

class PixelDraw : public TileQueue::Job {
public:
    using Input = PixelInput;
    // Per vertex, the vertex stage gives the clip positions, the outputs
    // PixelShaderInputs(vs, ps) names side by side (4 floats each) and, for
    // filled triangles, the vertices PrepareRasterVertices set up with
    // raster (otherwise none); per primitive, its vertices, binned over
    // TileGrid(raster). The lists go back to pool (if any) when the draw is
    // destroyed.
    PixelDraw(const record::StateSnapshot& st, const ShaderProgram& vs, const ShaderProgram& ps, const RasterState& raster,
              uint32_t perPrimitive, DrawLists&& lists, DrawListPool* pool, std::vector<std::unique_ptr<PixelWorker>>* workers,
              std::atomic<uint64_t>* written, std::vector<std::atomic<uint64_t>*> sampleCounters, uint64_t serial);
    ~PixelDraw() override;

    // The tiles with at least one primitive, by TileQueue::TileKey, and the targets'
    // size in tiles.
    const std::vector<uint32_t>& GetTiles() const { return m_tiles; }
    TileQueue::Extent GetExtent() const { return m_extent; }
    // Memory the draw samples and memory it writes.
    const std::vector<const uint8_t*>& GetReads() const { return m_reads; }
    const std::vector<const uint8_t*>& GetWrites() const { return m_writes; }

    void RunTile(uint32_t worker, uint32_t tile) override;
    // Memory the draw holds until it has run.
    size_t GetBytes() const {
        return sizeof(*this) + m_vertices.size() * sizeof(TransformedVertex) + m_primitives.size() * sizeof(QueuedPrimitive) +
               m_prepared.size() * sizeof(RasterVertex) + m_attributes.size() * sizeof(float) +
               m_bins.GetBytes() + m_tiles.size() * sizeof(uint32_t);
    }

    // A surface of width x height pixels cut into the queue's tiles.
    static TileQueue::Extent TileExtent(uint32_t width, uint32_t height) {
        return {width, height, static_cast<uint32_t>(kTileSize)};
    }

private:
    friend class PixelStage;

    const ShaderProgram& m_ps;
    ShaderConstants m_constants;
    DrawSampler m_sampler;
    std::shared_ptr<const CompiledShader> m_compiled;  // null: interpreted
    bool m_mergeFolded = false;                        // m_compiled also blends into target 0
    MergeState m_merge;
    BlendFactors m_blend;
    RasterState m_raster;
    uint32_t m_perPrimitive;  // 1, 2 or 3
    std::vector<TransformedVertex> m_vertices;
    std::vector<QueuedPrimitive> m_primitives;
    std::vector<RasterVertex> m_prepared;  // per vertex, for filled triangles: set up once, not per tile
    std::vector<Input> m_inputs;
    uint32_t m_inputOffset[kInputSlots] = {};  // per input slot, its place among a vertex's attributes
    // The compiled run of batches interpolates the inputs itself (and sets
    // vPos and vFace from the batch): possible when every input below vPos
    // the shader reads is one of m_inputs.
    bool m_runsBatches = false;
    std::vector<float> m_attributes;  // per vertex, the vertex outputs of m_inputs (4 floats each)
    bool m_readsPosition = false, m_readsFace = false, m_writesDepth = false;
    TargetMemory m_targets[kMaxSimultaneousTargets];
    bool m_fastTarget[kMaxSimultaneousTargets] = {};  // 8-bit RGB(A) without sRGB
    bool m_floatTarget[kMaxSimultaneousTargets] = {};  // 16- or 32-bit float channels without sRGB
    TargetMemory m_depth;
    bool m_depth24 = false;  // 24-bit depth with 8 bits of stencil (or unused)
    float m_depthBias = 0.0f, m_slopeBias = 0.0f;
    TileBins m_bins;  // over the pixels drawn: the viewport and scissor, cut into tiles
    std::vector<uint32_t> m_tiles;
    TileQueue::Extent m_extent{};
    std::vector<const uint8_t*> m_reads, m_writes;
    DrawListPool* m_pool;
    std::vector<std::unique_ptr<PixelWorker>>* m_workers;
    std::atomic<uint64_t>* m_written;
    std::vector<std::atomic<uint64_t>*> m_sampleCounters;  // of the occlusion queries counting the draw
    uint64_t m_serial;
};

}  // namespace platform::gpu::soft
