#include "platform/gpu/soft/SoftDevice.h"

#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/gpu/Format.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/soft/OutputMerger.h"
#include "platform/gpu/soft/Rasterizer.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/TextureSampler.h"
#include "platform/gpu/soft/VertexFetch.h"

namespace platform::gpu::soft {

namespace {

using namespace platform::gpu::record;
using shader::DeclUsage;

constexpr int32_t kTileSize = 64;  // even, so that 2 x 2 quads never straddle tiles
uint32_t g_workerCount = 0;

void Report(const char* what) { std::fprintf(stderr, "software device: %s\n", what); }

// The output slot of a vertex shader that carries a semantic; -1 when it
// writes none.
int VertexOutputSlot(const ShaderProgram& vs, uint32_t usage, uint32_t index) {
    if (vs.major >= 3) {
        for (const ShaderDeclaration& d : vs.outputs)
            if (d.usage == usage && d.usageIndex == index) return d.slot;
        return -1;
    }
    switch (usage) {
        case shader::kUsagePosition: return index == 0 ? static_cast<int>(kOutPosition) : -1;
        case shader::kUsageColor: return index < 2 ? static_cast<int>(kOutColor0 + index) : -1;
        case shader::kUsageTexCoord: return index < 8 ? static_cast<int>(kOutTexCoord0 + index) : -1;
        case shader::kUsageFog: return static_cast<int>(kOutFog);
        case shader::kUsagePSize: return static_cast<int>(kOutPointSize);
        default: return -1;
    }
}

struct TransformedVertex {
    float out[kOutputSlots][4];
};

// The textures and sampler states a draw's shaders read.
class DrawSampler : public ShaderSampler {
public:
    DrawSampler(const SamplerPart& part, uint32_t base) {
        for (uint32_t i = 0; i < kMaxSamplers && base + i < kSamplerSlots; ++i) {
            const uint32_t slot = base + i;
            const uint32_t* v = part.values[slot];
            SamplerSettings& s = m_settings[i];
            s.addressU = v[kSampAddressU];
            s.addressV = v[kSampAddressV];
            s.border = v[kSampBorderColor];
            s.magFilter = v[kSampMagFilter];
            s.minFilter = v[kSampMinFilter];
            s.mipFilter = v[kSampMipFilter];
            std::memcpy(&s.lodBias, &v[kSampMipMapLodBias], 4);
            s.maxMipLevel = v[kSampMaxMipLevel];
            s.srgb = v[kSampSrgbTexture] != 0;
            TextureView& t = m_views[i];
            if (auto* tex = dynamic_cast<RecordTexture*>(part.textures[slot])) {
                Fill(t, 0, tex->GetLevelCount(), [&](uint32_t, uint32_t l) { return tex->GetImage(l); });
            } else if (auto* cube = dynamic_cast<RecordCubeTexture*>(part.textures[slot])) {
                t.cube = true;
                Fill(t, 6, cube->GetLevelCount(), [&](uint32_t f, uint32_t l) { return cube->GetImage(f, l); });
            }
        }
    }
    void Sample(uint32_t sampler, const LaneVec& coord, SampleKind kind, uint32_t active, LaneVec* out) override {
        SampleTexture(m_views[sampler % kMaxSamplers], m_settings[sampler % kMaxSamplers], coord, kind, active, out);
    }

private:
    template <typename Get>
    static void Fill(TextureView& t, uint32_t faces, uint32_t levels, Get get) {
        levels = levels < kMaxTextureLevels ? levels : kMaxTextureLevels;
        for (uint32_t f = 0; f < (faces ? faces : 1); ++f)
            for (uint32_t l = 0; l < levels; ++l) {
                Image* image = get(f, l);
                if (!image || !image->GetBits()) return;
                t.format = image->GetFormat();
                t.levels[f][l] = {image->GetBits(), image->GetWidth(), image->GetHeight(), image->GetPitch()};
            }
        t.levelCount = IsSampledFormat(t.format) ? levels : 0;
    }
    TextureView m_views[kMaxSamplers];
    SamplerSettings m_settings[kMaxSamplers];
};

ShaderConstants LoadConstants(const StateSnapshot& st, uint32_t fileF, uint32_t fileI, uint32_t fileB) {
    ShaderConstants k;
    const std::vector<uint32_t>& f = st.constants[fileF]->words;
    std::memcpy(k.f, f.data(), std::min(sizeof(k.f), f.size() * 4));
    const std::vector<uint32_t>& i = st.constants[fileI]->words;
    std::memcpy(k.i, i.data(), std::min(sizeof(k.i), i.size() * 4));
    const std::vector<uint32_t>& b = st.constants[fileB]->words;
    for (uint32_t n = 0; n < kMaxBoolConstants && n < b.size(); ++n) k.b[n] = b[n] != 0;
    return k;
}

// Runs the pixel shader over rasterised batches and merges the results
// into the targets.
class PixelStage : public RasterSink {
public:
    PixelStage(const StateSnapshot& st, const ShaderProgram& vs, const ShaderProgram& ps, ShaderMachine* machine)
        : m_ps(ps), m_machine(machine), m_merge(MergeStateFromRenderStates(st.renderStates->values)) {
        if (ps.major >= 3) {
            for (const ShaderDeclaration& d : ps.inputs)
                if (d.slot < kInputPosition) AddInput(vs, d.usage, d.usageIndex, d.slot);
        } else {
            // ps_2_0 declares v# (colours) and t# (texture coordinates)
            // without semantics; ps_1_1 declares nothing and may read all.
            for (uint32_t n = 0; n < 8; ++n) AddInput(vs, shader::kUsageTexCoord, n, kInputTexture0 + n);
            for (uint32_t n = 0; n < 2; ++n) AddInput(vs, shader::kUsageColor, n, n);
        }
        // Pixel sizes are looked up once per draw; a target whose format
        // takes no memory is left out.
        for (uint32_t i = 0; i < kMaxSimultaneousTargets; ++i) {
            auto* s = static_cast<RecordSurface*>(st.targets->colour[i]);
            m_targets[i] = s && s->GetImage().GetBits() ? &s->GetImage() : nullptr;
            FormatLayout layout;
            if (m_targets[i] && !GetFormatLayout(m_targets[i]->GetFormat(), &layout)) m_targets[i] = nullptr;
            m_targetBytes[i] = layout.bytesPerBlock;
        }
        auto* depth = static_cast<RecordSurface*>(st.targets->depth);
        m_depth = depth && depth->GetImage().GetBits() && IsDepthFormatCode(depth->GetImage().GetFormat())
                      ? &depth->GetImage()
                      : nullptr;
        if (m_depth) {
            FormatLayout layout;
            GetFormatLayout(m_depth->GetFormat(), &layout);
            m_depthBytes = layout.bytesPerBlock;
        }
        if (!m_depth) m_merge.depthTest = m_merge.depthWrite = m_merge.stencil = false;
        std::memcpy(&m_depthBias, &st.renderStates->values[kRsDepthBias], 4);
        std::memcpy(&m_slopeBias, &st.renderStates->values[kRsSlopeScaleDepthBias], 4);
    }

    void SetTriangle(const TransformedVertex* a, const TransformedVertex* b, const TransformedVertex* c) {
        m_vertex[0] = a, m_vertex[1] = b, m_vertex[2] = c;
    }
    uint64_t Written() const { return m_written; }

    void Pixels(const RasterBatch& batch) override {
        for (const Input& in : m_inputs) {
            LaneVec& v = m_machine->Input(in.psSlot);
            for (int k = 0; k < 4; ++k)
                for (uint32_t l = 0; l < kLanes; ++l)
                    v.c[k][l] = batch.weight[0][l] * m_vertex[0]->out[in.vsSlot][k] +
                                batch.weight[1][l] * m_vertex[1]->out[in.vsSlot][k] +
                                batch.weight[2][l] * m_vertex[2]->out[in.vsSlot][k];
        }
        LaneVec& pos = m_machine->Input(kInputPosition);
        LaneVec& face = m_machine->Input(kInputFace);
        for (uint32_t l = 0; l < kLanes; ++l) {
            pos.c[0][l] = static_cast<float>(batch.x + static_cast<int32_t>((l >> 2) * 2 + (l & 1)));
            pos.c[1][l] = static_cast<float>(batch.y + static_cast<int32_t>(l >> 1 & 1));
            pos.c[2][l] = pos.c[3][l] = 0.0f;
            for (int k = 0; k < 4; ++k) face.c[k][l] = batch.frontFace ? 1.0f : -1.0f;
        }
        const uint32_t quads = (batch.quads & 1 ? 0x0Fu : 0u) | (batch.quads & 2 ? 0xF0u : 0u);
        const uint32_t killed = m_machine->Run(quads);
        const uint32_t covered = batch.coverage & ~killed;
        const bool writesDepth = m_ps.outputsWritten >> kOutDepth & 1;
        for (uint32_t l = 0; l < kLanes; ++l) {
            if (!(covered >> l & 1)) continue;
            const uint32_t q = l & ~3u;
            float slope = std::fmax(std::fabs(batch.depth[q + 1] - batch.depth[q]), std::fabs(batch.depth[q + 2] - batch.depth[q]));
            float z = writesDepth ? m_machine->Output(kOutDepth).c[0][l] : batch.depth[l];
            z += m_depthBias + m_slopeBias * slope;
            z = z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z;
            Merge(batch.x + static_cast<int32_t>((l >> 2) * 2 + (l & 1)), batch.y + static_cast<int32_t>(l >> 1 & 1), l, z,
                  batch.frontFace);
        }
    }

private:
    struct Input {
        uint32_t psSlot, vsSlot;
    };
    void AddInput(const ShaderProgram& vs, uint32_t usage, uint32_t index, uint32_t psSlot) {
        const int vsSlot = VertexOutputSlot(vs, usage, index);
        if (vsSlot >= 0) m_inputs.push_back({psSlot, static_cast<uint32_t>(vsSlot)});
    }

    void Merge(int32_t x, int32_t y, uint32_t lane, float z, bool front) {
        float colour[4];
        for (int k = 0; k < 4; ++k) colour[k] = m_machine->Output(kOutTarget0).c[k][lane];
        if (!PassesAlphaTest(m_merge, colour[3])) return;
        if (m_depth) {
            if (static_cast<uint32_t>(x) >= m_depth->GetWidth() || static_cast<uint32_t>(y) >= m_depth->GetHeight()) return;
            uint8_t* p = m_depth->GetBits() + static_cast<size_t>(y) * m_depth->GetPitch() + static_cast<size_t>(x) * m_depthBytes;
            float stored;
            uint32_t stencil;
            DecodeDepthStencil(m_depth->GetFormat(), p, &stored, &stencil);
            // Compare at the surface's precision.
            uint8_t quantised[8] = {};
            float zq = z;
            uint32_t unused;
            if (EncodeDepthStencil(m_depth->GetFormat(), true, z, false, 0, quantised))
                DecodeDepthStencil(m_depth->GetFormat(), quantised, &zq, &unused);
            float depth = stored;
            uint32_t newStencil = stencil;
            const bool pass = DepthStencilTest(m_merge, front, zq, &depth, &newStencil);
            EncodeDepthStencil(m_depth->GetFormat(), depth != stored, depth, newStencil != stencil && HasStencil(m_depth->GetFormat()),
                               newStencil, p);
            if (!pass) return;
        }
        ++m_written;
        for (uint32_t t = 0; t < kMaxSimultaneousTargets; ++t) {
            Image* image = m_targets[t];
            if (!image || static_cast<uint32_t>(x) >= image->GetWidth() || static_cast<uint32_t>(y) >= image->GetHeight())
                continue;
            const uint32_t mask = m_merge.writeMask[t];
            if (!mask) continue;
            uint8_t* p = image->GetBits() + static_cast<size_t>(y) * image->GetPitch() + static_cast<size_t>(x) * m_targetBytes[t];
            float src[4], dst[4], original[4], out[4];
            for (int k = 0; k < 4; ++k) src[k] = m_machine->Output(kOutTarget0 + t).c[k][lane];
            if (!DecodePixel(image->GetFormat(), p, original)) continue;
            std::memcpy(dst, original, sizeof(dst));
            if (m_merge.srgbWrite)
                for (int k = 0; k < 3; ++k) dst[k] = SrgbToLinear(dst[k]);
            BlendColour(m_merge, src, dst, out);
            for (int k = 0; k < 4; ++k) {
                out[k] = out[k] < 0.0f ? 0.0f : out[k] > 1.0f ? 1.0f : out[k];
                if (m_merge.srgbWrite && k < 3) out[k] = LinearToSrgb(out[k]);
                if (!(mask >> k & 1)) out[k] = original[k];
            }
            EncodePixel(image->GetFormat(), out, p);
        }
    }

    const ShaderProgram& m_ps;
    ShaderMachine* m_machine;
    MergeState m_merge;
    std::vector<Input> m_inputs;
    Image* m_targets[kMaxSimultaneousTargets] = {};
    uint32_t m_targetBytes[kMaxSimultaneousTargets] = {};
    Image* m_depth = nullptr;
    uint32_t m_depthBytes = 0;
    float m_depthBias = 0.0f, m_slopeBias = 0.0f;
    const TransformedVertex* m_vertex[3] = {};
    uint64_t m_written = 0;
};

}  // namespace

void SoftDevice::SetWorkerCount(uint32_t workers) { g_workerCount = workers; }

const ShaderProgram* SoftDevice::Program(const record::Bytecode& code) {
    if (!code) return nullptr;
    auto it = m_programs.find(code.get());
    if (it != m_programs.end()) return it->second.second.get();
    auto program = std::make_unique<ShaderProgram>();
    std::string error;
    if (!DecodeShader(code->data(), code->size() * 4, program.get(), &error)) {
        Report(("shader refused: " + error).c_str());
        program.reset();
    }
    const ShaderProgram* result = program.get();
    m_programs[code.get()] = {code, std::move(program)};
    return result;
}

namespace {

// A shader this device cannot run is refused when it is made, with its
// reason; null code is left to the recording device to answer.
bool Refuses(const void* code, size_t bytes, const char* kind) {
    ShaderProgram program;
    std::string error;
    if (!code || DecodeShader(code, bytes, &program, &error)) return false;
    Report((std::string(kind) + " shader refused: " + error).c_str());
    return true;
}

}  // namespace

Result SoftDevice::CreateVertexShader(const void* code, size_t bytes, VertexShader** out) {
    if (Refuses(code, bytes, "vertex")) return LogCall("CreateVertexShader", kErrInvalidCall);
    return RecordDevice::CreateVertexShader(code, bytes, out);
}

Result SoftDevice::CreatePixelShader(const void* code, size_t bytes, PixelShader** out) {
    if (Refuses(code, bytes, "pixel")) return LogCall("CreatePixelShader", kErrInvalidCall);
    return RecordDevice::CreatePixelShader(code, bytes, out);
}

Result SoftDevice::DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount) {
    const Result r = RecordDevice::DrawPrimitive(type, startVertex, primitiveCount);
    if (r != kOk) return r;
    DrawRecord draw;
    draw.primitive = type;
    draw.primitiveCount = primitiveCount;
    draw.startVertex = startVertex;
    draw.state = GetSnapshot();
    Execute(draw);
    return r;
}

Result SoftDevice::DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minVertex, uint32_t vertexCount,
                                        uint32_t startIndex, uint32_t primitiveCount) {
    const Result r = RecordDevice::DrawIndexedPrimitive(type, baseVertex, minVertex, vertexCount, startIndex, primitiveCount);
    if (r != kOk) return r;
    DrawRecord draw;
    draw.indexed = true;
    draw.primitive = type;
    draw.primitiveCount = primitiveCount;
    draw.baseVertex = baseVertex;
    draw.minVertex = minVertex;
    draw.vertexCount = vertexCount;
    draw.startIndex = startIndex;
    draw.state = GetSnapshot();
    Execute(draw);
    return r;
}

void SoftDevice::Execute(const DrawRecord& draw) {
    const StateSnapshot& st = draw.state;
    const ShaderProgram* vs = Program(st.shaders->vertexCode);
    const ShaderProgram* ps = Program(st.shaders->pixelCode);
    if (!vs || !ps) {
        Report("a draw without a vertex and a pixel shader the device runs is skipped");
        return;
    }
    const auto* declaration = static_cast<const RecordVertexDeclaration*>(st.streams->declaration);
    if (!declaration) return;

    FetchStream streams[kMaxStreams];
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        const StreamBinding& b = st.streams->streams[i];
        const auto* buffer = static_cast<const RecordVertexBuffer*>(b.buffer);
        if (buffer) streams[i] = {buffer->GetBits(), buffer->GetDesc().size, b.offset, b.stride, b.frequency};
        else streams[i].frequency = b.frequency;
    }
    const uint8_t* indices = nullptr;
    size_t indexBytes = 0;
    uint32_t indexSize = 0;
    if (draw.indexed) {
        const auto* ib = static_cast<const RecordIndexBuffer*>(st.streams->indices);
        indices = ib->GetBits();
        indexBytes = ib->GetDesc().size;
        indexSize = ib->GetDesc().format == kFmtIndex32 ? 4 : 2;
    }
    std::vector<uint32_t> sequence;
    uint32_t perPrimitive = 0;
    if (!AssemblePrimitives(draw.primitive, draw.primitiveCount, &sequence, &perPrimitive)) return;

    // Inputs of the vertex shader from the declaration's elements.
    struct Feed {
        VertexElement element;
        uint32_t slot;
        bool present;
    };
    std::vector<Feed> feeds;
    for (const ShaderDeclaration& d : vs->inputs) {
        Feed f{{}, d.slot, false};
        for (uint32_t e = 0; e < declaration->GetElementCount(); ++e) {
            const VertexElement& el = declaration->GetElements()[e];
            if (el.usage == d.usage && el.usageIndex == d.usageIndex) f.element = el, f.present = true;
        }
        feeds.push_back(f);
    }

    if (!m_vertexMachine) m_vertexMachine = std::make_unique<ShaderMachine>();
    ShaderMachine* vsMachine = m_vertexMachine.get();
    DrawSampler vsSampler(*st.samplers, kPixelSamplers);
    DrawSampler psSampler(*st.samplers, 0);
    vsMachine->Bind(vs, LoadConstants(st, kConstVertexF, kConstVertexI, kConstVertexB), &vsSampler);

    RasterState raster;
    const Viewport& vp = st.targets->viewport;
    raster.viewport = {static_cast<int32_t>(vp.x), static_cast<int32_t>(vp.y), static_cast<int32_t>(vp.width),
                       static_cast<int32_t>(vp.height), vp.minZ, vp.maxZ};
    const uint32_t* rs = st.renderStates->values;
    if (rs[kRsScissorTestEnable]) {
        const Rect& r = st.targets->scissor;
        raster.scissor[0] = r.left, raster.scissor[1] = r.top, raster.scissor[2] = r.right, raster.scissor[3] = r.bottom;
    }
    raster.cull = static_cast<CullMode>(rs[kRsCullMode] >= 1 && rs[kRsCullMode] <= 3 ? rs[kRsCullMode] : 1);
    raster.clipPlaneMask = rs[kRsClipPlaneEnable] & 0x3F;
    std::memcpy(raster.clipPlanes, st.targets->clipPlanes, sizeof(raster.clipPlanes));
    raster.fill = rs[kRsFillMode];
    std::memcpy(&raster.pointSize, &rs[kRsPointSize], 4);
    // A vertex shader that writes the point size gives each vertex its own.
    const int sizeSlot = VertexOutputSlot(*vs, shader::kUsagePSize, 0);
    const bool vertexSizes = sizeSlot >= 0 && (vs->outputsWritten >> sizeSlot & 1);
    const uint32_t instances = draw.indexed ? InstanceCount(streams) : 1;
    bool reported = false;
    const int posSlot = VertexOutputSlot(*vs, shader::kUsagePosition, 0);
    if (posSlot < 0) return;
    // Vertex stage: every instance's vertices shaded, primitives collected
    // in submission order.
    std::vector<std::vector<TransformedVertex>> shaded(instances);
    struct Primitive {
        const TransformedVertex* v[3];  // perPrimitive of them
        float pointSize[3];
        int32_t box[4];  // window bounds when every w > 0; otherwise the whole plane
    };
    std::vector<Primitive> primitives;
    // Post-transform cache: each vertex number is shaded once per instance.
    std::unordered_map<uint32_t, uint32_t> cache;
    std::vector<uint32_t> pending;
    std::vector<uint32_t> slotOf(sequence.size());
    for (uint32_t instance = 0; instance < instances; ++instance) {
        cache.clear();
        pending.clear();
        for (size_t i = 0; i < sequence.size(); ++i) {
            uint32_t vertex;
            if (!ResolveVertex(indices, indexBytes, indexSize, draw.startIndex, draw.baseVertex, draw.startVertex,
                               sequence[i], &vertex)) {
                if (!reported) Report("a draw reads indices outside its index buffer");
                reported = true;
                vertex = 0xFFFFFFFFu;
            }
            auto [it, fresh] = cache.emplace(vertex, static_cast<uint32_t>(pending.size()));
            if (fresh) pending.push_back(vertex);
            slotOf[i] = it->second;
        }
        std::vector<TransformedVertex>& transformed = shaded[instance];
        transformed.resize(pending.size());
        for (size_t first = 0; first < pending.size(); first += kLanes) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kLanes, pending.size() - first));
            for (const Feed& f : feeds) {
                LaneVec& in = vsMachine->Input(f.slot);
                for (uint32_t l = 0; l < kLanes; ++l) {
                    float v[4] = {0, 0, 0, 1};
                    if (l < n && f.present && pending[first + l] != 0xFFFFFFFFu &&
                        !FetchElement(f.element, streams, pending[first + l], instance, v) && !reported) {
                        Report("a draw reads vertices outside its vertex buffer");
                        reported = true;
                    }
                    for (int k = 0; k < 4; ++k) in.c[k][l] = v[k];
                }
            }
            vsMachine->Run((1u << n) - 1);
            for (uint32_t l = 0; l < n; ++l)
                for (uint32_t slot = 0; slot < kOutputSlots; ++slot)
                    for (int k = 0; k < 4; ++k) transformed[first + l].out[slot][k] = vsMachine->Output(slot).c[k][l];
        }
        for (size_t p = 0; p + perPrimitive <= sequence.size(); p += perPrimitive) {
            Primitive t{{}, {}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
            float clip[3][4], maxSize = 0.0f;
            for (uint32_t i = 0; i < perPrimitive; ++i) {
                t.v[i] = &transformed[slotOf[p + i]];
                std::memcpy(clip[i], t.v[i]->out[posSlot], sizeof(clip[i]));
                t.pointSize[i] = vertexSizes ? t.v[i]->out[sizeSlot][0] : raster.pointSize;
                maxSize = std::fmax(maxSize, t.pointSize[i]);
            }
            PrimitiveBounds(raster, perPrimitive, clip, maxSize, t.box);
            primitives.push_back(t);
        }
    }

    // Pixel stage: the target is cut into tiles, each drawn by one worker
    // through every triangle in submission order, so each pixel sees the
    // same operations in the same order whatever the worker count.
    if (!m_pool) m_pool = std::make_unique<WorkerPool>(g_workerCount ? g_workerCount : WorkerPool::HardwareWorkers());
    const uint32_t workers = m_pool->GetWorkerCount();
    while (m_pixelMachines.size() < workers) m_pixelMachines.push_back(std::make_unique<ShaderMachine>());
    const ShaderConstants psConstants = LoadConstants(st, kConstPixelF, kConstPixelI, kConstPixelB);
    std::vector<std::unique_ptr<PixelStage>> stages(workers);
    for (uint32_t w = 0; w < workers; ++w) {
        m_pixelMachines[w]->Bind(ps, psConstants, &psSampler);
        stages[w] = std::make_unique<PixelStage>(st, *vs, *ps, m_pixelMachines[w].get());
    }
    const int32_t left = std::max(raster.viewport.x, raster.scissor[0]);
    const int32_t top = std::max(raster.viewport.y, raster.scissor[1]);
    const int32_t right = std::min(raster.viewport.x + raster.viewport.width, raster.scissor[2]);
    const int32_t bottom = std::min(raster.viewport.y + raster.viewport.height, raster.scissor[3]);
    if (left >= right || top >= bottom) return;
    const int32_t tilesX = (right - left + kTileSize - 1) / kTileSize, tilesY = (bottom - top + kTileSize - 1) / kTileSize;
    m_pool->Run(static_cast<uint32_t>(tilesX * tilesY), [&](uint32_t worker, uint32_t item) {
        PixelStage& stage = *stages[worker];
        RasterState r = raster;
        r.scissor[0] = left + static_cast<int32_t>(item % tilesX) * kTileSize;
        r.scissor[1] = top + static_cast<int32_t>(item / tilesX) * kTileSize;
        r.scissor[2] = std::min(r.scissor[0] + kTileSize, right);
        r.scissor[3] = std::min(r.scissor[1] + kTileSize, bottom);
        for (const Primitive& t : primitives) {
            if (t.box[2] < r.scissor[0] || t.box[0] >= r.scissor[2] || t.box[3] < r.scissor[1] || t.box[1] >= r.scissor[3])
                continue;
            float clip[3][4];
            for (uint32_t i = 0; i < perPrimitive; ++i) std::memcpy(clip[i], t.v[i]->out[posSlot], sizeof(clip[i]));
            // Points and lines weigh only their own vertices; the rest repeat the first.
            stage.SetTriangle(t.v[0], t.v[perPrimitive > 1 ? 1 : 0], t.v[perPrimitive > 2 ? 2 : 0]);
            RasterizePrimitive(r, perPrimitive, clip, t.pointSize, &stage);
        }
    });
    uint64_t passed = 0;
    for (const auto& stage : stages) passed += stage->Written();
    m_pixelsWritten += passed;
    CountSamples(passed);
}

namespace {

class SoftDriver : public RecordDriver {
protected:
    RecordDevice* NewDevice(const PresentParameters& parameters, void* focusWindow) override {
        return new (std::nothrow) SoftDevice(parameters, focusWindow);
    }
};

}  // namespace

Driver* CreateSoftDriver() {
    if (GetTestSwitches().failDriverCreation) return CreateRecordDriver();
    return new (std::nothrow) SoftDriver;
}

}  // namespace platform::gpu::soft
