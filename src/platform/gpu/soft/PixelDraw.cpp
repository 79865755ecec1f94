/*
 * Prepares one draw's pixel work and runs it tile by tile on worker threads. The PixelDraw
 * constructor snapshots the pixel shader's constants, sampler views, merge state, colour and depth
 * target memory and depth biases. It also decides whether the compiled shader takes the merge into
 * the same function, and lists the tiles the binned primitives touch. RunTile then binds the
 * worker's machine once per draw serial, clips the scissor to the tile and rasterises each binned
 * primitive into a PixelStage. The PixelStage interpolates inputs, runs the shader and merges each
 * surviving pixel into depth, stencil and colour, either in the compiled function or in Merge per
 * pixel. DrawBlockPool and DrawListPool keep freed memory under a mutex so that later draws reuse
 * it.
 */
#include "platform/gpu/soft/PixelDraw.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/gpu/Format.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/record/RecordResources.h"
#include "platform/gpu/shader/ShaderTokens.h"
#include "platform/gpu/soft/SoftIsa.h"

namespace platform::gpu::soft {

using namespace platform::gpu::record;

// Shader model 3 and above look up the declared output whose usage and index match and return its
// register. Older models have fixed output registers: one position, two colours, eight texture
// coordinates, fog and point size. A result of -1 means the vertex shader gives no such output.
int VertexOutputSlot(const ShaderProgram& vs, uint32_t usage, uint32_t index) {
    if (vs.major >= 3) {
        for (const ShaderDeclaration& d : vs.outputs)
            if (d.usage == usage && d.usageIndex == index) return d.slot;
        // With no matching declaration the pixel input has no source, so PixelShaderInputs leaves
        // it uninterpolated.
        return -1;
    }
    switch (usage) {
        case shader::kUsagePosition: return index == 0 ? static_cast<int>(kOutPosition) : -1;
        case shader::kUsageColor: return index < 2 ? static_cast<int>(kOutColor0 + index) : -1;
        case shader::kUsageTexCoord: return index < 8 ? static_cast<int>(kOutTexCoord0 + index) : -1;
        // Fog and point size take no index: any index maps to the one register.
        case shader::kUsageFog: return static_cast<int>(kOutFog);
        case shader::kUsagePSize: return static_cast<int>(kOutPointSize);
        default: return -1;
    }
}

// The float and integer files are copied as raw 4-byte words, at most as many bytes as the
// destination holds and at most as many as the file has. A shorter file leaves the rest of k.f or
// k.i as ShaderConstants starts them.
ShaderConstants LoadConstants(const StateSnapshot& st, uint32_t fileF, uint32_t fileI, uint32_t fileB) {
    ShaderConstants k;
    const std::vector<uint32_t>& f = st.constants[fileF]->words;
    // f.size() * 4 is the file's byte count. The min keeps a longer file from running past k.f.
    std::memcpy(k.f, f.data(), std::min(sizeof(k.f), f.size() * 4));
    const std::vector<uint32_t>& i = st.constants[fileI]->words;
    std::memcpy(k.i, i.data(), std::min(sizeof(k.i), i.size() * 4));
    const std::vector<uint32_t>& b = st.constants[fileB]->words;
    // Each boolean word becomes true when non-zero. Words beyond kMaxBoolConstants, or missing
    // from a short file, are not read.
    for (uint32_t n = 0; n < kMaxBoolConstants && n < b.size(); ++n) k.b[n] = b[n] != 0;
    return k;
}

namespace {

// Records the bits and size of each face's levels (faces 0 means a plain texture, taken as one
// face). It returns at the first level that has no image or no bits, before levelCount is set, so
// such a view keeps the level count it started with.
template <typename Get>
void FillView(TextureView& t, uint32_t faces, uint32_t levels, Get get) {
    // Levels beyond kMaxTextureLevels are not recorded, since t.levels holds no more.
    levels = levels < kMaxTextureLevels ? levels : kMaxTextureLevels;
    for (uint32_t f = 0; f < (faces ? faces : 1); ++f)
        for (uint32_t l = 0; l < levels; ++l) {
            Image* image = get(f, l);
            if (!image || !image->GetBits()) return;
            t.format = image->GetFormat();
            t.levels[f][l] = {image->GetBits(), image->GetWidth(), image->GetHeight(), image->GetPitch()};
        }
    // A format the sampler cannot read gets no levels, so neither sampling nor AddImages looks at
    // its memory.
    t.levelCount = IsSampledFormat(t.format) ? levels : 0;
}

// Rounds to the nearest of 256 levels, for example 0.5 * 255 + 0.5 = 128.0, giving 128. Negative
// values and NaN fail the first test and give 0.
inline uint32_t ToUnorm8(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    return static_cast<uint32_t>(v * 255.0f + 0.5f);
}

// A colour as a 32-bit A8R8G8B8 pixel (alpha) or X8R8G8B8 one (its top
// byte 0), each channel as the pixel conversions round it.
inline uint32_t PackUnorm8(const float rgba[4], bool alpha) {
    // Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so (1, 0.5, 0) packs as
    // 0xFF8000.
    const uint32_t rgb = ToUnorm8(rgba[0]) << 16 | ToUnorm8(rgba[1]) << 8 | ToUnorm8(rgba[2]);
    // Only when alpha is asked for does its byte go into bits 24 to 31.
    return alpha ? rgb | ToUnorm8(rgba[3]) << 24 : rgb;
}

}  // namespace

// Every kept block has the pool's one size and alignment, because Give keeps no other, so
// m_alignment matches each of them.
DrawBlockPool::~DrawBlockPool() {
    for (void* block : m_free) ::operator delete(block, std::align_val_t(m_alignment));
}

// A kept block is reused only for a request of exactly the pool's size and alignment. Any other
// request, or an empty pool, allocates a fresh aligned block after the lock is released.
void* DrawBlockPool::Take(size_t bytes, size_t alignment) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bytes == m_bytes && alignment == m_alignment && !m_free.empty()) {
            void* block = m_free.back();
            m_free.pop_back();
            return block;
        }
    }
    return ::operator new(bytes, std::align_val_t(alignment));
}

// When the free list is empty, the returned block's size and alignment become the pool's shape. A
// block of another shape, or one beyond m_keep kept blocks, is freed instead.
void DrawBlockPool::Give(void* block, size_t bytes, size_t alignment) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // For example, giving a 4096-byte, 64-aligned block to an empty pool fixes that shape, and
        // a later 8192-byte block is then deleted rather than kept.
        if (m_free.empty()) m_bytes = bytes, m_alignment = alignment;
        if (bytes == m_bytes && alignment == m_alignment && m_free.size() < m_keep) {
            m_free.push_back(block);
            return;
        }
    }
    ::operator delete(block, std::align_val_t(alignment));
}

// The pool is made on the first call, thread-safely as a static local, and is never deleted, so
// its destructor does not run at program exit.
DrawBlockPool& DrawBlocks() {
    static DrawBlockPool* pool = new DrawBlockPool;
    return *pool;
}

// Only 32-bit A8R8G8B8 and X8R8G8B8 targets are taken. Any other format returns false and leaves
// *pixel unwritten.
bool SolidColourPixel(uint32_t format, const float rgba[4], uint32_t* pixel) {
    if (format != kFmtA8R8G8B8 && format != kFmtX8R8G8B8) return false;
    // As the merge writes such a target (the conversion clamps; NaN gives 0).
    *pixel = PackUnorm8(rgba, format == kFmtA8R8G8B8);
    return true;
}

namespace {

// A channel of max + 1 levels (31 or 63), as the pixel conversions round it.
inline uint32_t ToUnormMax(float v, uint32_t max) {
    // Rounds to the nearest of max + 1 levels, for example 0.5 with max 31 gives 15.5 + 0.5 =
    // 16.0, so 16. Merge also uses it with max 16777215 to quantise 24-bit depth.
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return max;
    return static_cast<uint32_t>(v * static_cast<float>(max) + 0.5f);
}

}  // namespace

// Each sampler whose bit is set in mask (counted from base, and stopping at kSamplerSlots) gets a
// view built in place and its sampler states copied. m_mask records which views were built, and
// AddImages reads only those.
DrawSampler::DrawSampler(const SamplerPart& part, uint32_t base, uint32_t mask) : m_mask(0) {
    for (uint32_t i = 0; i < kMaxSamplers && base + i < kSamplerSlots; ++i) {
        if (!(mask >> i & 1)) continue;
        m_mask |= 1u << i;
        new (&m_views.v[i]) TextureView();
        const uint32_t slot = base + i;
        const uint32_t* v = part.values[slot];
        SamplerSettings& s = m_settings[i];
        s.addressU = v[kSampAddressU];
        s.addressV = v[kSampAddressV];
        s.border = v[kSampBorderColor];
        s.magFilter = v[kSampMagFilter];
        s.minFilter = v[kSampMinFilter];
        s.mipFilter = v[kSampMipFilter];
        // The LOD bias state holds a float's bits in a 32-bit word, so it is copied rather than
        // converted.
        std::memcpy(&s.lodBias, &v[kSampMipMapLodBias], 4);
        s.maxMipLevel = v[kSampMaxMipLevel];
        s.srgb = v[kSampSrgbTexture] != 0;
        TextureView& t = m_views.v[i];
        // The texture's dynamic type chooses a plain or a cube view. A slot with any other kind of
        // texture, or none, keeps an empty view.
        if (auto* tex = dynamic_cast<RecordTexture*>(part.textures[slot])) {
            FillView(t, 0, tex->GetLevelCount(), [&](uint32_t, uint32_t l) { return tex->GetImage(l); });
        } else if (auto* cube = dynamic_cast<RecordCubeTexture*>(part.textures[slot])) {
            t.cube = true;
            FillView(t, 6, cube->GetLevelCount(), [&](uint32_t f, uint32_t l) { return cube->GetImage(f, l); });
        }
    }
}

// The sampler index wraps modulo kMaxSamplers. With timing on, each SampleTexture call is timed on
// the steady clock and its nanoseconds are added to the total; the sampled result is the same on
// both paths.
void DrawSampler::Sample(uint32_t sampler, const LaneVec& coord, SampleKind kind, uint32_t active, LaneVec* out) {
    const TextureView& view = m_views.v[sampler % kMaxSamplers];
    const SamplerSettings& settings = m_settings[sampler % kMaxSamplers];
    if (__builtin_expect(SamplerTimingOn(), 0)) {
        const auto start = std::chrono::steady_clock::now();
        SampleTexture(view, settings, coord, kind, active, out);
        AddSamplerNanoseconds(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()));
        return;
    }
    SampleTexture(view, settings, coord, kind, active, out);
}

// Appends the bits of every recorded level of each built view, six faces for a cube. The PixelDraw
// constructor collects them into m_reads.
void DrawSampler::AddImages(std::vector<const uint8_t*>* out) const {
    for (uint32_t i = 0; i < kMaxSamplers; ++i) {
        if (!(m_mask >> i & 1)) continue;
        const TextureView& t = m_views.v[i];
        for (uint32_t f = 0; f < (t.cube ? 6u : 1u); ++f)
            for (uint32_t l = 0; l < t.levelCount; ++l)
                if (t.levels[f][l].bits) out->push_back(t.levels[f][l].bits);
    }
}

// A GCC vector of kLanes floats, whose arithmetic works element by element across lanes.
typedef float PixelStageLanes __attribute__((vector_size(32)));
static_assert(sizeof(PixelStageLanes) == kLanes * sizeof(float));

namespace {

// Lanes set in each 8-bit lane mask.
constexpr struct PixelStageLaneCounts {
    // n[m] is the number of set bits in m, worked out at compile time. For example, n[0b1011] is
    // 3.
    uint8_t n[256] = {};
    constexpr PixelStageLaneCounts() {
        for (uint32_t m = 0; m < 256; ++m) n[m] = static_cast<uint8_t>((m & 1) + (m >> 1 & 1) + (m >> 2 & 1) + (m >> 3 & 1) + (m >> 4 & 1) + (m >> 5 & 1) + (m >> 6 & 1) + (m >> 7 & 1));
    }
    uint8_t operator[](uint32_t m) const { return n[m]; }
} kPixelStageLaneCount;

// The shader inputs of a batch, eight lanes at once: per lane the same
// float arithmetic as w0 * a + w1 * b + w2 * c one lane at a time. At the
// AVX2 level and above a version built for AVX2 (without FMA: it rounds as
// the baseline does) runs, so that each input is written by one 32-byte
// store, which the compiled shader's 32-byte loads then take straight from
// the store buffer.
__attribute__((always_inline)) inline void PixelStageInterpolateLanes(const RasterBatch& batch,
                                                                      const PixelDraw::Input* in, size_t count,
                                                                      const float* const (&vertex)[3],
                                                                      LaneVec* inputs) {
    PixelStageLanes w[3];
    // The batch's three barycentric weights, one float per lane, are loaded as whole vectors.
    for (int j = 0; j < 3; ++j) std::memcpy(&w[j], batch.weight[j], sizeof(w[j]));
    for (size_t n = 0; n < count; ++n) {
        LaneVec& v = inputs[in[n].psSlot];
        // A vertex's attributes hold four floats per input, in input order, so input n starts at
        // float n * 4.
        const float* a = vertex[0] + n * 4;
        const float* b = vertex[1] + n * 4;
        const float* c = vertex[2] + n * 4;
        for (int k = 0; k < 4; ++k) {
            // For example, lane weights (0.25, 0.25, 0.5) on component values 0, 4 and 8 give 0 +
            // 1 + 4 = 5.
            const PixelStageLanes out = w[0] * a[k] + w[1] * b[k] + w[2] * c[k];
            // One store writes component k for all eight lanes.
            std::memcpy(v.c[k], &out, sizeof(out));
        }
    }
}

typedef void PixelStageInterpolateFn(const RasterBatch&, const PixelDraw::Input*, size_t, const float* const (&)[3],
                                     LaneVec*);

// The baseline build of the shared inline body, for the compiler's default instruction set.
void PixelStageInterpolateBaseline(const RasterBatch& batch, const PixelDraw::Input* in, size_t count,
                                   const float* const (&vertex)[3], LaneVec* inputs) {
    PixelStageInterpolateLanes(batch, in, count, vertex, inputs);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same inline body again, compiled here with AVX2 enabled.
__attribute__((target("avx2"))) void PixelStageInterpolateAvx2(const RasterBatch& batch, const PixelDraw::Input* in,
                                                               size_t count, const float* const (&vertex)[3],
                                                               LaneVec* inputs) {
    PixelStageInterpolateLanes(batch, in, count, vertex, inputs);
}
#endif

// The choice follows the instruction-set level SoftIsaAtLeast reports at run time.
PixelStageInterpolateFn* ChoosePixelStageInterpolate() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (SoftIsaAtLeast(SoftIsa::kAvx2)) return PixelStageInterpolateAvx2;
#endif
    return PixelStageInterpolateBaseline;
}

// Chosen at the first draw's first batch, not at load time: programs that
// never draw never read FE_SOFT_ISA.
inline void PixelStageInterpolate(const RasterBatch& batch, const PixelDraw::Input* in, size_t count,
                                  const float* const (&vertex)[3], LaneVec* inputs) {
    // Initialised once, thread-safely, on the first call, and reused by every later batch.
    static PixelStageInterpolateFn* const interpolate = ChoosePixelStageInterpolate();
    interpolate(batch, in, count, vertex, inputs);
}

}  // namespace

// Runs the pixel shader over the rasterised batches of one tile and merges
// the results into the targets.
class PixelStage : public RasterSink {
public:
    // folded: the machine runs the draw's compiled function with the merge
    // folded in (otherwise the interpreter, or a function without it).
    PixelStage(const PixelDraw& draw, ShaderMachine* machine, bool folded) : m_draw(draw), m_machine(machine), m_folded(folded) {
        // Only a folded stage fills m_target, with target 0's memory, the blend factor, the depth
        // surface, the depth biases and the alpha reference. RunMerged and RunBatches read these,
        // and the batch's place is set per batch.
        if (folded) {
            const TargetMemory& t = draw.m_targets[0];
            m_target.bits = t.bits;
            m_target.pitch = t.pitch, m_target.width = t.width, m_target.height = t.height;
            std::memcpy(m_target.blendFactor, draw.m_merge.blendFactor, sizeof(m_target.blendFactor));
            m_target.depthBits = draw.m_depth.bits, m_target.depthPitch = draw.m_depth.pitch;
            m_target.depthBias = draw.m_depthBias, m_target.slopeBias = draw.m_slopeBias;
            m_target.alphaRef = draw.m_merge.alphaRef;
            // Whole runs of batches go to the compiled function only when the draw allows it and
            // the machine offers a batch-run form.
            m_runs = draw.m_runsBatches && machine->HasBatchRuns();
        }
    }

    // Points and lines weigh only their own vertices; the rest repeat the first.
    void SetPrimitive(const QueuedPrimitive& t, uint32_t vertices) {
        // stride is four floats per input. For example, three inputs give 12 floats, so vertex 5's
        // attributes start at float 60.
        const size_t stride = m_draw.m_inputs.size() * 4;
        // A point sets all three pointers to its vertex, and a line repeats its first vertex as
        // the third, so interpolation always reads three pointers.
        for (uint32_t i = 0; i < 3; ++i) m_vertex[i] = m_draw.m_attributes.data() + t.v[i < vertices ? i : 0] * stride;
    }
    uint64_t Written() const { return m_written; }

    // A single batch takes the same path as a batch in a run that RunBatches does not take.
    void Pixels(const RasterBatch& batch) override { Batch(batch); }
    void PixelsRun(const RasterBatch* batches, uint32_t count) override {
        if (m_runs) {
            // RunBatches interpolates, shades, merges and counts the whole run itself, finding
            // each input through m_inputOffset.
            m_written += m_machine->RunBatches(batches, count, &m_target, m_vertex, m_draw.m_inputOffset);
            return;
        }
        // A folded draw that reads neither position nor face needs only interpolation per batch.
        // Any other draw goes through Batch.
        if (m_folded && !m_draw.m_readsPosition && !m_draw.m_readsFace) {
            // The usual compiled draw: interpolate, then one call shades
            // and merges the batch.
            const size_t inputs = m_draw.m_inputs.size();
            for (uint32_t i = 0; i < count; ++i) {
                const RasterBatch& batch = batches[i];
                // Inputs are written into the machine's input registers from Input(0) on, indexed
                // by each input's pixel slot.
                if (inputs) PixelStageInterpolate(batch, m_draw.m_inputs.data(), inputs, m_vertex, &m_machine->Input(0));
                m_target.x = batch.x, m_target.y = batch.y;
                m_target.covered = batch.coverage;
                m_target.frontFace = batch.frontFace;
                m_target.depth = batch.depth;
                // Bit 0 of batch.quads enables lanes 0 to 3 (the first 2x2 quad) and bit 1 enables
                // lanes 4 to 7. For example, quads 2 gives 0xF0.
                const uint32_t quads = (batch.quads & 1 ? 0x0Fu : 0u) | (batch.quads & 2 ? 0xF0u : 0u);
                const uint32_t killed = m_machine->RunMerged(quads, &m_target);
                // Counts the covered lanes that RunMerged does not report as killed. For example,
                // coverage 0xFF with killed 0x0F counts 4.
                m_written += kPixelStageLaneCount[batch.coverage & ~killed & kAllLanes];
            }
            return;
        }
        for (uint32_t i = 0; i < count; ++i) Batch(batches[i]);
    }

private:
    void Batch(const RasterBatch& batch) {
        if (!m_draw.m_inputs.empty())
            PixelStageInterpolate(batch, m_draw.m_inputs.data(), m_draw.m_inputs.size(), m_vertex, &m_machine->Input(0));
        // Lane l sits at x + (l >> 2) * 2 + (l & 1) and y + ((l >> 1) & 1), so lanes 0 to 3 form
        // the quad at batch.x and lanes 4 to 7 the quad two pixels to its right. For example, lane
        // 6 is at (x + 2, y + 1).
        if (m_draw.m_readsPosition) {
            LaneVec& pos = m_machine->Input(kInputPosition);
            for (uint32_t l = 0; l < kLanes; ++l) {
                pos.c[0][l] = static_cast<float>(batch.x + static_cast<int32_t>((l >> 2) * 2 + (l & 1)));
                pos.c[1][l] = static_cast<float>(batch.y + static_cast<int32_t>(l >> 1 & 1));
                // Position carries only whole-pixel x and y here, with z and w set to 0.
                pos.c[2][l] = pos.c[3][l] = 0.0f;
            }
        }
        if (m_draw.m_readsFace) {
            LaneVec& face = m_machine->Input(kInputFace);
            // Every component of the face register holds +1 for a front face and -1 for a back
            // face.
            for (int k = 0; k < 4; ++k)
                for (uint32_t l = 0; l < kLanes; ++l) face.c[k][l] = batch.frontFace ? 1.0f : -1.0f;
        }
        const uint32_t quads = (batch.quads & 1 ? 0x0Fu : 0u) | (batch.quads & 2 ? 0xF0u : 0u);
        // Same per-batch folded call as in PixelsRun, reached when the draw reads position or
        // face, or when batches arrive one at a time.
        if (m_folded) {
            m_target.x = batch.x, m_target.y = batch.y;
            m_target.covered = batch.coverage;
            m_target.frontFace = batch.frontFace;
            m_target.depth = batch.depth;
            const uint32_t killed = m_machine->RunMerged(quads, &m_target);
            m_written += kPixelStageLaneCount[batch.coverage & ~killed & kAllLanes];
            return;
        }
        // The interpreter, or a compiled function without the merge, returns the killed lanes, and
        // each remaining covered lane is merged here.
        const uint32_t killed = m_machine->Run(quads);
        const uint32_t covered = batch.coverage & ~killed;
        for (uint32_t l = 0; l < kLanes; ++l) {
            if (!(covered >> l & 1)) continue;
            const int32_t x = batch.x + static_cast<int32_t>((l >> 2) * 2 + (l & 1));
            const int32_t y = batch.y + static_cast<int32_t>(l >> 1 & 1);
            // z stays 0 without a depth surface, and Merge reads it only when one exists.
            float z = 0.0f;
            if (m_draw.m_depth.bits) {
                // q is the first lane of this lane's quad. The slope is the larger of the depth
                // step to its horizontal neighbour (q + 1) and to its vertical one (q + 2). For
                // example, depths 0.5, 0.52 and 0.49 give 0.02.
                const uint32_t q = l & ~3u;
                const float slope = std::fmax(std::fabs(batch.depth[q + 1] - batch.depth[q]), std::fabs(batch.depth[q + 2] - batch.depth[q]));
                // A depth the shader writes replaces the interpolated one, but the slope still
                // comes from the rasterised depths.
                z = m_draw.m_writesDepth ? m_machine->Output(kOutDepth).c[0][l] : batch.depth[l];
                // The constant and slope-scaled biases are added before clamping, so a biased
                // depth also stays in [0, 1].
                z += m_draw.m_depthBias + m_draw.m_slopeBias * slope;
                z = z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z;
            }
            Merge(x, y, l, z, batch.frontFace);
        }
    }

    // The steps run in a fixed order: alpha test, then depth and stencil, then the pixel count,
    // then each colour target.
    void Merge(int32_t x, int32_t y, uint32_t lane, float z, bool front) {
        const MergeState& merge = m_draw.m_merge;
        // Only target 0's alpha is tested. A pixel that fails leaves depth, stencil and every
        // target untouched.
        if (merge.alphaTest && !PassesAlphaTest(merge, m_machine->Output(kOutTarget0).c[3][lane])) return;
        const TargetMemory& d = m_draw.m_depth;
        if (d.bits) {
            // A pixel outside the depth surface is dropped whole, with no colour written either.
            if (static_cast<uint32_t>(x) >= d.width || static_cast<uint32_t>(y) >= d.height) return;
            uint8_t* p = d.bits + static_cast<size_t>(y) * d.pitch + static_cast<size_t>(x) * d.bytes;
            if (m_draw.m_depth24) {
                // 24-bit depth over 8 bits of stencil (or none), read,
                // compared at 24 bits and written exactly as the pixel
                // conversions would.
                uint32_t word;
                std::memcpy(&word, p, 4);
                // Depth is the top 24 bits as a fraction of 16777215. For example, word 0x80000000
                // gives 8388608 / 16777215, just over 0.5.
                const float stored = static_cast<float>(word >> 8) / 16777215.0f;
                // The low byte of D24X8 is not stencil: it reads as 0 and is never rewritten.
                const uint32_t stencil = d.format != kFmtD24X8 ? word & 0xFFu : 0u;
                float depth = stored;
                uint32_t newStencil = stencil;
                const bool pass =
                    DepthStencilTest(merge, front, static_cast<float>(ToUnormMax(z, 16777215u)) / 16777215.0f, &depth, &newStencil);
                uint32_t next = word;
                // Only a changed field is repacked, so a depth update keeps the stencil byte and a
                // stencil update keeps the depth bits.
                if (depth != stored) next = (next & 0xFFu) | ToUnormMax(depth, 16777215u) << 8;
                if (newStencil != stencil && d.format != kFmtD24X8) next = (next & ~0xFFu) | (newStencil & 0xFFu);
                // The store is skipped when neither field changed.
                if (next != word) std::memcpy(p, &next, 4);
                // Stencil and depth changes from a failing test are already stored before the
                // pixel is dropped.
                if (!pass) return;
            } else {
                float stored;
                uint32_t stencil;
                DecodeDepthStencil(d.format, p, &stored, &stencil);
                // Compare at the surface's precision.
                uint8_t quantised[8] = {};
                float zq = z;
                uint32_t unused;
                // z is quantised by encoding it into scratch bytes and decoding them again. When
                // the format cannot encode it, z is compared unquantised.
                if (EncodeDepthStencil(d.format, true, z, false, 0, quantised)) DecodeDepthStencil(d.format, quantised, &zq, &unused);
                float depth = stored;
                uint32_t newStencil = stencil;
                const bool pass = DepthStencilTest(merge, front, zq, &depth, &newStencil);
                // Only the parts that changed are encoded, and stencil only for a format that has
                // it.
                EncodeDepthStencil(d.format, depth != stored, depth, newStencil != stencil && HasStencil(d.format), newStencil, p);
                if (!pass) return;
            }
        }
        // Counted once per pixel that passes its tests, however many targets it then reaches.
        ++m_written;
        for (uint32_t t = 0; t < kMaxSimultaneousTargets; ++t) {
            const TargetMemory& image = m_draw.m_targets[t];
            // Targets are bounds-checked one by one, so a pixel beyond one target's size can still
            // reach a larger one.
            if (!image.bits || static_cast<uint32_t>(x) >= image.width || static_cast<uint32_t>(y) >= image.height) continue;
            const uint32_t mask = merge.writeMask[t];
            if (!mask) continue;
            uint8_t* p = image.bits + static_cast<size_t>(y) * image.pitch + static_cast<size_t>(x) * image.bytes;
            const LaneVec& colour = m_machine->Output(kOutTarget0 + t);
            float src[4], original[4], out[4];
            for (int k = 0; k < 4; ++k) src[k] = colour.c[k][lane];
            // m_fastTarget is set only for 8-bit ARGB or XRGB targets without sRGB writes.
            if (m_draw.m_fastTarget[t]) {
                // 8-bit red, green, blue (and alpha) in a 32-bit word, read
                // and written exactly as the pixel conversions would.
                uint32_t packed;
                std::memcpy(&packed, p, 4);
                const bool alpha = image.format == kFmtA8R8G8B8;
                original[0] = g_unorm8.v[packed >> 16 & 0xFF];
                original[1] = g_unorm8.v[packed >> 8 & 0xFF];
                original[2] = g_unorm8.v[packed & 0xFF];
                // An X8R8G8B8 target has no stored alpha, so the destination alpha reads as 1.
                original[3] = alpha ? g_unorm8.v[packed >> 24] : 1.0f;
                if (merge.blend) {
                    // Blending uses the factors ResolveBlend worked out once in the constructor.
                    BlendResolved(m_draw.m_blend, merge.blendFactor, src, original, out);
                } else {
                    for (int k = 0; k < 4; ++k) out[k] = src[k];
                }
                for (int k = 0; k < 4; ++k) {
                    // Channels are clamped, then those off in the mask take back the stored value.
                    // For example, mask 0x7 keeps the original alpha.
                    out[k] = out[k] < 0.0f ? 0.0f : out[k] > 1.0f ? 1.0f : out[k];
                    if (!(mask >> k & 1)) out[k] = original[k];
                }
                const uint32_t result = PackUnorm8(out, alpha);
                std::memcpy(p, &result, 4);
                continue;
            }
            if (image.format == kFmtR5G6B5 && !merge.srgbWrite) {
                // 5, 6 and 5 bits of red, green and blue, read and written
                // exactly as the pixel conversions would.
                uint16_t packed;
                std::memcpy(&packed, p, 2);
                // Each field is scaled by its own maximum. For example, red 31 gives 1.0 and green
                // 32 gives 32 / 63.
                original[0] = static_cast<float>(packed >> 11) / 31.0f;
                original[1] = static_cast<float>(packed >> 5 & 0x3F) / 63.0f;
                original[2] = static_cast<float>(packed & 0x1F) / 31.0f;
                // The format stores no alpha, so the destination alpha reads as 1.
                original[3] = 1.0f;
                float dst[4];
                std::memcpy(dst, original, sizeof(dst));
                // Unlike the fast path, this path hands BlendColour the whole merge state rather
                // than m_blend.
                BlendColour(merge, src, dst, out);
                // Only red, green and blue are clamped and masked, since out[3] has nowhere to go.
                for (int k = 0; k < 3; ++k) {
                    out[k] = out[k] < 0.0f ? 0.0f : out[k] > 1.0f ? 1.0f : out[k];
                    if (!(mask >> k & 1)) out[k] = original[k];
                }
                packed = static_cast<uint16_t>(ToUnormMax(out[0], 31) << 11 | ToUnormMax(out[1], 63) << 5 | ToUnormMax(out[2], 31));
                std::memcpy(p, &packed, 2);
                continue;
            }
            // m_floatTarget is set for the float formats IsFloatTargetFormat takes, without sRGB
            // writes.
            if (m_draw.m_floatTarget[t]) {
                MergeFloatPixel(merge, m_draw.m_blend, mask, image.format, src, p);
                continue;
            }
            // Every other format goes through the general decode, blend and encode.
            MergePixelGeneric(merge, mask, image.format, src, p);
        }
    }

    const PixelDraw& m_draw;
    ShaderMachine* m_machine;
    bool m_folded;
    JitTarget m_target;  // target 0 for the folded merge; the batch's place set per batch
    const float* m_vertex[3] = {};  // the primitive's vertices' inputs in the draw's attributes
    bool m_runs = false;  // the compiled run of batches shades and merges
    // Pixels this stage counted; RunTile adds them to the draw's shared counters.
    uint64_t m_written = 0;
};

PixelDraw::PixelDraw(const StateSnapshot& st, const ShaderProgram& vs, const ShaderProgram& ps, const RasterState& raster,
                     uint32_t perPrimitive, DrawLists&& lists, DrawListPool* pool,
                     std::vector<std::unique_ptr<PixelWorker>>* workers, std::atomic<uint64_t>* written,
                     std::vector<std::atomic<uint64_t>*> sampleCounters, uint64_t serial)
    : m_ps(ps),
      m_constants(LoadConstants(st, kConstPixelF, kConstPixelI, kConstPixelB)),
      m_sampler(*st.samplers, 0, ps.samplerMask),
      m_merge(MergeStateFromRenderStates(st.renderStates->values)),
      m_blend(ResolveBlend(m_merge)),
      m_raster(raster),
      m_perPrimitive(perPrimitive),
      m_vertices(std::move(lists.vertices)),
      m_primitives(std::move(lists.primitives)),
      m_prepared(std::move(lists.prepared)),
      m_attributes(std::move(lists.attributes)),
      m_bins(std::move(lists.bins)),
      m_pool(pool),
      m_workers(workers),
      m_written(written),
      m_sampleCounters(std::move(sampleCounters)),
      m_serial(serial) {
    // Each entry pairs a pixel input slot with the vertex output register that feeds it.
    PixelShaderInputs(vs, ps, &m_inputs);
    uint32_t given = 0;
    for (size_t n = 0; n < m_inputs.size(); ++n) {
        // m_inputOffset gives the float offset of a slot's values within a vertex's attributes.
        // For example, the third input in the list starts at 8.
        m_inputOffset[m_inputs[n].psSlot] = static_cast<uint32_t>(n * 4);
        given |= 1u << m_inputs[n].psSlot;
    }
    // The inputs below kInputPosition, the only ones taken from vertex outputs.
    const uint32_t interpolated = ps.inputsRead & ((1u << kInputPosition) - 1);
    // Batch runs are allowed only when every interpolated input the shader reads has a source and
    // the shader reads no slot at or above kInputSlots.
    m_runsBatches = !(interpolated & ~given) && ps.inputsRead >> kInputSlots == 0;
    m_readsPosition = ps.inputsRead >> kInputPosition & 1;
    m_readsFace = ps.inputsRead >> kInputFace & 1;
    m_writesDepth = ps.outputsWritten >> kOutDepth & 1;
    // Target memory and pixel sizes are taken once per draw; a target whose
    // format takes no memory is left out.
    for (uint32_t i = 0; i < kMaxSimultaneousTargets; ++i) {
        auto* s = static_cast<RecordSurface*>(st.targets->colour[i]);
        if (!s || !s->GetImage().GetBits()) continue;
        const Image& image = s->GetImage();
        FormatLayout layout;
        // A format with no known layout has no pixel size, so that target is left out of the draw.
        if (!GetFormatLayout(image.GetFormat(), &layout)) continue;
        m_targets[i] = {image.GetBits(), image.GetWidth(), image.GetHeight(), image.GetPitch(), image.GetFormat(),
                        layout.bytesPerBlock};
        // The Merge fast path is for 8-bit ARGB or XRGB without sRGB writes, since sRGB writes
        // need the general conversion.
        m_fastTarget[i] = (image.GetFormat() == kFmtA8R8G8B8 || image.GetFormat() == kFmtX8R8G8B8) && !m_merge.srgbWrite;
        m_floatTarget[i] = IsFloatTargetFormat(image.GetFormat()) && !m_merge.srgbWrite;
        // m_writes lists the memory the draw writes: each target with a non-zero write mask, plus
        // the depth surface.
        if (m_merge.writeMask[i]) m_writes.push_back(image.GetBits());
    }
    auto* depth = static_cast<RecordSurface*>(st.targets->depth);
    if (depth && depth->GetImage().GetBits() && IsDepthFormatCode(depth->GetImage().GetFormat())) {
        const Image& image = depth->GetImage();
        FormatLayout layout;
        GetFormatLayout(image.GetFormat(), &layout);
        m_depth = {image.GetBits(), image.GetWidth(), image.GetHeight(), image.GetPitch(), image.GetFormat(), layout.bytesPerBlock};
        // The 24-bit depth formats go through Merge's packed-word path, and only they can take
        // part in the folded depth test.
        m_depth24 = image.GetFormat() == kFmtD24S8 || image.GetFormat() == kFmtD24X8 || image.GetFormat() == kFmtD24FS8;
        m_writes.push_back(image.GetBits());
    }
    // Without a depth surface the depth and stencil tests are switched off, so Merge and the
    // folding checks never need one.
    if (!m_depth.bits) m_merge.depthTest = m_merge.depthWrite = m_merge.stencil = false;
    // A depth surface without stencil bits reads stencil 0 and keeps no
    // stencil writes: a stencil test that passes against 0 on every face
    // the draw may show changes nothing, and the draw merges as one
    // without it (which the compiled merge can take).
    if (m_merge.stencil && !HasStencil(m_depth.format)) {
        // Such a surface reads stencil 0, so the test compares the masked reference against 0. For
        // example, an always test passes, and so does an equal test with reference 0.
        const auto passes = [&](const StencilFace& f) {
            return CompareValues(f.func, m_merge.stencilRef & m_merge.stencilMask, 0u);
        };
        // A one-sided stencil shows only its front settings, so only the front is checked.
        if (passes(m_merge.front) && (!m_merge.twoSided || passes(m_merge.back))) m_merge.stencil = false;
    }
    // The tile extent comes from the first target with memory, or from the depth surface when
    // there is none.
    for (const TargetMemory& t : m_targets)
        if (t.bits && !m_extent.width) m_extent = TileExtent(t.width, t.height);
    if (!m_extent.width && m_depth.bits) m_extent = TileExtent(m_depth.width, m_depth.height);
    // The workers share out the pixels the draw may write (a shadow map's
    // part of its atlas, say), not the whole surface.
    const TileGrid& reach = m_bins.GetGrid();
    // The extent is narrowed to the grid's reach, whose left and top become its offsets, when that
    // reach is non-empty.
    if (m_extent.width && reach.right > reach.left && reach.bottom > reach.top)
        m_extent = {static_cast<uint32_t>(reach.right - reach.left), static_cast<uint32_t>(reach.bottom - reach.top),
                    m_extent.tileSize, static_cast<uint32_t>(reach.left), static_cast<uint32_t>(reach.top)};
    // Both bias states hold a float's bits, so they are copied, not converted.
    std::memcpy(&m_depthBias, &st.renderStates->values[kRsDepthBias], 4);
    std::memcpy(&m_slopeBias, &st.renderStates->values[kRsSlopeScaleDepthBias], 4);
    m_sampler.AddImages(&m_reads);
    // The pixel shader is compiled (or found compiled) here, on the thread
    // that makes the draw, with its fetches specialised for the bound
    // textures and sampler settings.
    if (ShaderJitEnabled()) {
        JitTexture textures[kMaxSamplers];
        for (uint32_t i = 0; i < kMaxSamplers; ++i)
            if (ps.samplerMask >> i & 1) textures[i] = ChooseJitTexture(m_sampler.GetViews()[i], m_sampler.GetSettings(i));
        MarkSharedShapes(m_sampler.GetViews(), textures);
        // The merge goes into the same function for one 32-bit ARGB, R32F
        // or R5G6B5 target, with the alpha test and the depth test (and the
        // stencil test, when the surface keeps 8 bits of it) against a
        // 24-bit depth surface of the target's size.
        JitMerge merge;
        // Depth is idle with no surface, or with one whose tests and writes are all off and which
        // covers at least target 0.
        const bool depthIdle = !m_depth.bits || (!m_merge.depthTest && !m_merge.depthWrite && !m_merge.stencil &&
                                                 m_depth.width >= m_targets[0].width && m_depth.height >= m_targets[0].height);
        // Stencil folds only with a surface that actually holds stencil bits.
        const bool stencilFolds = m_merge.stencil && m_depth.bits && HasStencil(m_depth.format);
        // Depth folds for a 24-bit surface exactly target 0's size, with a depth test or folded
        // stencil, any stencil folded, and a shader that writes no depth.
        const bool depthFolds = m_depth.bits && m_depth24 && (m_merge.depthTest || stencilFolds) &&
                                (!m_merge.stencil || stencilFolds) && !m_writesDepth && m_depth.width == m_targets[0].width &&
                                m_depth.height == m_targets[0].height;
        // Functions and operations the merge does not know are kept in a
        // byte as the ones it takes them for: always and keep.
        auto func8 = [](uint32_t f) { return static_cast<uint8_t>(f >= kCmpNever && f <= kCmpAlways ? f : kCmpAlways); };
        auto op8 = [](uint32_t o) { return static_cast<uint8_t>(o >= kStencilOpKeep && o <= kStencilOpDecr ? o : kStencilOpKeep); };
        // single holds when target 0 has memory and no other target both has memory and a write
        // mask.
        bool single = m_targets[0].bits != nullptr;
        for (uint32_t i = 1; i < kMaxSimultaneousTargets; ++i) single &= !m_targets[i].bits || !m_merge.writeMask[i];
        const bool floatRed = m_targets[0].format == kFmtR32F && !m_merge.srgbWrite;
        const bool rgb565 = m_targets[0].format == kFmtR5G6B5 && !m_merge.srgbWrite;
        // The merge folds for one ARGB, R32F or R5G6B5 target with a write mask. Either there is
        // no test at all, or the compiled code can take the tests and depth is idle or folds.
        if (single && (m_fastTarget[0] || floatRed || rgb565) && m_merge.writeMask[0] &&
            ((depthIdle && !m_merge.alphaTest) || (ShaderJitFoldsTests() && (depthIdle || depthFolds)))) {
            merge.folded = 1;
            merge.wide = ShaderJitWide();
            merge.alphaTest = m_merge.alphaTest;
            merge.alphaFunc = func8(m_merge.alphaFunc);
            merge.depthTest = depthFolds;
            // Folded stencil without a depth test gets depth func always, so only stencil decides;
            // with no depth fold the func is 0.
            merge.depthFunc = depthFolds ? m_merge.depthTest ? func8(m_merge.depthFunc) : uint8_t{kCmpAlways} : uint8_t{0};
            merge.depthWrite = depthFolds && m_merge.depthWrite;
            if (depthFolds && m_merge.stencil) {
                merge.stencil = 1;
                merge.stencilTwoSided = m_merge.twoSided;
                merge.stencilRef = static_cast<uint8_t>(m_merge.stencilRef);
                merge.stencilMask = static_cast<uint8_t>(m_merge.stencilMask);
                merge.stencilWriteMask = static_cast<uint8_t>(m_merge.stencilWriteMask);
                const StencilFace* faces[2] = {&m_merge.front, &m_merge.back};
                uint8_t* out[2] = {merge.stencilFront, merge.stencilBack};
                // The back face's operations are filled in only for a two-sided stencil.
                for (int f = 0; f < (m_merge.twoSided ? 2 : 1); ++f) {
                    out[f][0] = op8(faces[f]->fail), out[f][1] = op8(faces[f]->depthFail), out[f][2] = op8(faces[f]->pass);
                    out[f][3] = func8(faces[f]->func);
                }
            }
            // Only A8R8G8B8 keeps alpha in the folded merge.
            merge.alpha = m_targets[0].format == kFmtA8R8G8B8;
            merge.floatRed = floatRed;
            merge.rgb565 = rgb565;
            merge.blend = m_merge.blend;
            merge.writeMask = static_cast<uint8_t>(m_merge.writeMask[0]);
            merge.src = static_cast<uint8_t>(m_blend.src), merge.dest = static_cast<uint8_t>(m_blend.dest);
            merge.srcAlpha = static_cast<uint8_t>(m_blend.srcAlpha), merge.destAlpha = static_cast<uint8_t>(m_blend.destAlpha);
            merge.op = static_cast<uint8_t>(m_blend.op), merge.opAlpha = static_cast<uint8_t>(m_blend.opAlpha);
            // When no function with the merge can be had, this is null and m_mergeFolded stays
            // false.
            m_compiled = GetCompiledShader(ps, textures, &merge);
            m_mergeFolded = m_compiled != nullptr;
        }
        // Fallback without the merge, which PixelStage then does per pixel.
        if (!m_compiled) m_compiled = GetCompiledShader(ps, textures);
    }
    std::vector<uint32_t> filled;
    // FilledTiles lists the grid cells that hold primitives, as row-major indices.
    if (!m_primitives.empty()) m_bins.FilledTiles(&filled);
    const TileGrid& grid = m_bins.GetGrid();
    for (uint32_t i : filled)
        m_tiles.push_back(TileQueue::TileKey(grid.tileX0 + static_cast<int32_t>(i) % grid.tilesX, grid.tileY0 + static_cast<int32_t>(i) / grid.tilesX));
}

PixelDraw::~PixelDraw() {
    // The lists go back to the pool for reuse. Give may still drop them, and then they are freed.
    if (m_pool)
        m_pool->Give({std::move(m_vertices), std::move(m_primitives), std::move(m_attributes), std::move(m_prepared),
                      std::move(m_bins)});
}

size_t DrawListPool::Bytes(const DrawLists& lists) {
    // Capacities, not sizes, are counted, since capacity is the memory a kept set holds.
    return lists.vertices.capacity() * sizeof(TransformedVertex) + lists.primitives.capacity() * sizeof(QueuedPrimitive) +
           lists.attributes.capacity() * sizeof(float) + lists.prepared.capacity() * sizeof(RasterVertex) +
           lists.bins.GetBytes();
}

// Returns empty lists when nothing is kept, and the caller then fills fresh ones.
DrawLists DrawListPool::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.empty()) return {};
    DrawLists lists = std::move(m_free.back());
    m_free.pop_back();
    m_freeBytes -= Bytes(lists);
    return lists;
}

void DrawListPool::Give(DrawLists&& lists) {
    // A frame's draws are queued together and run on the workers: the sets
    // of a frame's worth of them are kept, so that the next frame's draws
    // take them instead of asking the allocator for their lists again (and
    // the workers giving them back to it), within a bound on the memory
    // kept, a set of a very large draw not at all.
    constexpr size_t kKept = 512;
    constexpr size_t kKeptBytes = size_t{16} << 20;
    constexpr size_t kPoolBytes = size_t{48} << 20;
    const size_t bytes = Bytes(lists);
    // A set over 16 MiB is never kept; it is freed when lists goes out of scope.
    if (bytes > kKeptBytes) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Beyond 512 sets or 48 MiB in all, the set is freed instead of kept.
    if (m_free.size() < kKept && m_freeBytes + bytes <= kPoolBytes) {
        m_free.push_back(std::move(lists));
        m_freeBytes += bytes;
    }
}

void PixelShaderInputs(const ShaderProgram& vs, const ShaderProgram& ps, std::vector<PixelInput>* out) {
    // Input slots the shader reads but the vertex shader has no output for are left out of the
    // list.
    auto add = [&](uint32_t usage, uint32_t index, uint32_t psSlot) {
        // Inputs the shader never reads are not interpolated.
        if (!(ps.inputsRead >> psSlot & 1)) return;
        const int vsSlot = VertexOutputSlot(vs, usage, index);
        if (vsSlot >= 0) out->push_back({psSlot, static_cast<uint32_t>(vsSlot)});
    };
    if (ps.major >= 3) {
        for (const ShaderDeclaration& d : ps.inputs)
            if (d.slot < kInputPosition) add(d.usage, d.usageIndex, d.slot);
    } else {
        // ps_2_0 declares v# (colours) and t# (texture coordinates)
        // without semantics; ps_1_1 declares nothing and may read all.
        for (uint32_t n = 0; n < 8; ++n) add(shader::kUsageTexCoord, n, kInputTexture0 + n);
        for (uint32_t n = 0; n < 2; ++n) add(shader::kUsageColor, n, n);
    }
}

void PixelDraw::RunTile(uint32_t worker, uint32_t tile) {
    PixelWorker& w = *(*m_workers)[worker];
    // A compiled function with the merge folded in runs the batches as runs
    // (PixelStage), or one by one where they do not apply, its batch-by-
    // batch form then made on first use; should that not be made, the
    // interpreter runs the draw and the merge is done here.
    bool folded = m_mergeFolded;
    // A folded draw without batch runs needs the batch-by-batch function. Without it the stage
    // merges per pixel.
    if (folded && !m_runsBatches && !m_compiled->BatchFunction(m_ps)) folded = false;
    if (w.bound != m_serial) {
        // Binding happens once per draw per worker, through the serial. A nullptr function, for a
        // draw whose folded function cannot run, leaves the interpreter to shade.
        w.machine.BindCompiled(&m_ps, m_constants, &m_sampler, folded || !m_mergeFolded ? m_compiled : nullptr,
                               m_sampler.GetViews());
        w.bound = m_serial;
    }
    const int32_t tx = TileQueue::TileX(tile), ty = TileQueue::TileY(tile);
    const TileGrid& grid = m_bins.GetGrid();
    // The bin index is the tile's row-major position relative to the grid's first tile.
    const size_t bin = static_cast<size_t>(ty - grid.tileY0) * grid.tilesX + (tx - grid.tileX0);
    RasterState r = m_raster;
    // The scissor is the tile intersected with the grid's bounds. For example, tile 2 at a tile
    // size of 64 spans 128 to 192, cut at grid.right.
    r.scissor[0] = std::max(tx * kTileSize, grid.left);
    r.scissor[1] = std::max(ty * kTileSize, grid.top);
    r.scissor[2] = std::min(tx * kTileSize + kTileSize, grid.right);
    r.scissor[3] = std::min(ty * kTileSize + kTileSize, grid.bottom);
    r.wantsDepth = m_depth.bits != nullptr;  // only the depth test reads it
    r.wantsWeights = !m_inputs.empty();      // only the inputs' interpolation reads them
    PixelStage stage(*this, &w.machine, folded);
    // Prepared triangles go through the prepared rasteriser. Otherwise each primitive carries
    // m_perPrimitive clip positions and, for points, a size.
    if (!m_prepared.empty()) {
        m_bins.ForEachInTile(bin, [&](uint32_t i) {
            const QueuedPrimitive& t = m_primitives[i];
            // The rasteriser takes both the prepared vertices and the clip-space positions of the
            // same three vertices.
            const RasterVertex* const v[3] = {&m_prepared[t.v[0]], &m_prepared[t.v[1]], &m_prepared[t.v[2]]};
            const float* const clip[3] = {m_vertices[t.v[0]].position, m_vertices[t.v[1]].position,
                                          m_vertices[t.v[2]].position};
            stage.SetPrimitive(t, 3);
            RasterizePreparedTriangle(r, v, clip, &stage);
        });
    } else {
        m_bins.ForEachInTile(bin, [&](uint32_t i) {
            const QueuedPrimitive& t = m_primitives[i];
            float clip[3][4];
            // Only the primitive's own vertices are copied: one for a point, two for a line.
            for (uint32_t k = 0; k < m_perPrimitive; ++k)
                std::memcpy(clip[k], m_vertices[t.v[k]].position, sizeof(clip[k]));
            stage.SetPrimitive(t, m_perPrimitive);
            RasterizePrimitive(r, m_perPrimitive, clip, t.pointSize, &stage);
        });
    }
    // Relaxed adds are enough, since the counters are only totals read after the work.
    m_written->fetch_add(stage.Written(), std::memory_order_relaxed);
    for (std::atomic<uint64_t>* counter : m_sampleCounters) counter->fetch_add(stage.Written(), std::memory_order_relaxed);
}

}  // namespace platform::gpu::soft
