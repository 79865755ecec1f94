#include "platform/gpu/soft/SoftDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "platform/gpu/Format.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/soft/OutputMerger.h"
#include "platform/gpu/soft/PixelDraw.h"
#include "platform/gpu/soft/Rasterizer.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/SoftIsa.h"
#include "platform/gpu/soft/TextureSampler.h"
#include "platform/gpu/soft/VertexFetch.h"

namespace platform::gpu::soft {

namespace {

using namespace platform::gpu::record;
using shader::DeclUsage;

uint32_t g_workerCount = 0;
std::atomic<bool> g_drawRepeats{true};
constexpr size_t kMaxQueuedBytes = size_t{64} << 20;

// FE_SOFT_DRAW_REPEATS=1 turns the repeated-pass check on and =0 off,
// whatever SetDrawRepeats said (read once).
bool RepeatsWanted() {
    static const int environment = [] {
        const char* v = std::getenv("FE_SOFT_DRAW_REPEATS");
        return v && std::strcmp(v, "1") == 0 ? 1 : v && std::strcmp(v, "0") == 0 ? 0 : -1;
    }();
    return environment >= 0 ? environment == 1 : g_drawRepeats.load(std::memory_order_relaxed);
}
// Vertices (a whole number of batches) a worker shades at a time, and
// about the primitives it sets up and bins at a time (in at most
// kMaxBinRuns runs, each read once per tile).
constexpr size_t kVertexRun = 8 * kLanes;
constexpr size_t kPrimitiveRun = 512;
constexpr size_t kMaxBinRuns = 64;
constexpr size_t kResolveRun = 1024;  // vertex numbers looked up
// Fewer vertex runs than this are shaded on the submitting thread: waking
// the workers (busy with earlier draws' tiles) and waiting for the last
// helper costs more than a few runs (most of a frame's draws are small).
constexpr uint32_t kMinSpreadVertexRuns = 4;
// Draws with fewer vertex sequence entries than this (about a thousand
// triangles) run their whole vertex stage on the submitting thread: each
// spread step wakes the workers and waits for the last helper, which costs
// about as much as such a draw's look-ups, shading and binning, and far
// more when a helper is held up (a busy machine).
constexpr size_t kMinSpreadEntries = 3000;

// Each of these reports is written once a process: a damaged model would
// otherwise say the same at every draw. The text is kept, not its address:
// a refusal's text is made afresh each time.
void Report(const std::string& what) {
    static std::mutex lock;
    static std::unordered_set<std::string> said;
    std::lock_guard<std::mutex> guard(lock);
    if (said.insert(what).second)
        std::fprintf(stderr, "software device: %s (said once; later such draws are skipped without a word)\n",
                     what.c_str());
}

static_assert(kOutputSlots <= 32, "output slots fit a 32-bit mask");

// The machine's first n lanes of one output, lane l's four components to
// out + l * stride (floats): a 4 x 4 transpose per half batch where all
// eight lanes are kept.
void StoreVertexLanes(const LaneVec& o, uint32_t n, float* out, size_t stride) {
#if defined(__SSE2__)
    if (n == kLanes) {
        for (uint32_t h = 0; h < kLanes; h += 4) {
            __m128 r0 = _mm_loadu_ps(&o.c[0][h]), r1 = _mm_loadu_ps(&o.c[1][h]);
            __m128 r2 = _mm_loadu_ps(&o.c[2][h]), r3 = _mm_loadu_ps(&o.c[3][h]);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(out + h * stride, r0);
            _mm_storeu_ps(out + (h + 1) * stride, r1);
            _mm_storeu_ps(out + (h + 2) * stride, r2);
            _mm_storeu_ps(out + (h + 3) * stride, r3);
        }
        return;
    }
#endif
    for (uint32_t l = 0; l < n; ++l)
        for (int k = 0; k < 4; ++k) out[l * stride + k] = o.c[k][l];
}

}  // namespace

void SoftDevice::SetWorkerCount(uint32_t workers) { g_workerCount = workers; }

const ShaderProgram* SoftDevice::Program(const record::Bytecode& code) {
    if (!code) return nullptr;
    auto it = m_programs.find(code.get());
    if (it != m_programs.end()) return it->second.second.get();
    auto program = std::make_unique<ShaderProgram>();
    std::string error;
    if (!DecodeShader(code->data(), code->size() * 4, program.get(), &error)) {
        Report("shader refused: " + error);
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
    Report(std::string(kind) + " shader refused: " + error);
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

void SoftDevice::RecordDraw(DrawRecord&& draw) {
    ShowQueuedFrame(false);
    draw.state = GetSnapshot();
    Execute(draw);
    RecordDevice::RecordDraw(std::move(draw));
}

void SoftDevice::Execute(const DrawRecord& draw) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = m_drawTiming ? Clock::now() : Clock::time_point{};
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
    // Primitives are read as a list of vertex sequence numbers (see
    // AssemblePrimitives), each entry made where it is read.
    const uint32_t perPrimitive = VerticesPerPrimitive(draw.primitive);
    if (!perPrimitive) return;
    const size_t total = size_t{draw.primitiveCount} * perPrimitive;

    // Inputs of the vertex shader from the declaration's elements.
    std::vector<VertexFeed>& feeds = m_feeds;
    feeds.clear();
    for (const ShaderDeclaration& d : vs->inputs) {
        VertexFeed f{{}, d.slot, false};
        for (uint32_t e = 0; e < declaration->GetElementCount(); ++e) {
            const VertexElement& el = declaration->GetElements()[e];
            if (el.usage == d.usage && el.usageIndex == d.usageIndex) f.element = el, f.present = true;
        }
        feeds.push_back(f);
    }

    MakeQueue();
    // The vertex samplers' views (a large copy) are made only for a vertex
    // shader that declares samplers: no other reads them.
    std::optional<DrawSampler> vsSampler;
    if (vs->samplerMask) {
        vsSampler.emplace(*st.samplers, kPixelSamplers, vs->samplerMask);
        // Vertex textures are read now: a queued draw that writes one
        // finishes first.
        std::vector<const uint8_t*> images;
        vsSampler->AddImages(&images);
        for (const uint8_t* image : images)
            if (m_queuedWrites.count(image)) {
                FinishDraws();
                break;
            }
    }
    const ShaderConstants vsConstants = LoadConstants(st, kConstVertexF, kConstVertexI, kConstVertexB);
    // Each worker's vertex machine is bound when it first shades a batch of
    // this draw. Every batch starts from the same machine state, so a
    // vertex's outputs do not depend on which machine shaded it.
    // The compiled vertex function is looked up once, here.
    const std::shared_ptr<const CompiledShader> vsCompiled = GetCompiledShader(*vs, nullptr);
    std::vector<uint8_t>& vsBound = m_vsBound;
    vsBound.assign(m_vertexMachines.size(), 0);
    auto vertexMachine = [&](uint32_t worker) {
        ShaderMachine* machine = m_vertexMachines[worker].get();
        if (!vsBound[worker]) machine->BindCompiled(vs, vsConstants, vsSampler ? &*vsSampler : nullptr, vsCompiled, nullptr), vsBound[worker] = 1;
        return machine;
    };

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
    const int posSlot = VertexOutputSlot(*vs, shader::kUsagePosition, 0);
    if (posSlot < 0) return;
    // Of each vertex only what is read later is kept, each in the form its
    // reader takes: the clip position, the point size, the pixel shader's
    // inputs side by side (the draw's attributes) and, for filled
    // triangles, the window position set up once for every tile. All are
    // written by the worker that shades the vertex, in the same run.
    std::vector<PixelInput>& inputs = m_pixelInputs;
    inputs.clear();
    PixelShaderInputs(*vs, *ps, &inputs);
    const size_t attributeStride = inputs.size() * 4;
    const bool prepare = perPrimitive == 3 && raster.fill != kFillPoint && raster.fill != kFillWireframe;
    // Vertex stage: every instance's vertices shaded, primitives collected
    // in submission order. The lists the queued draw keeps reuse the
    // memory of a draw that has run.
    DrawLists lists = m_drawLists->Take();
    std::vector<TransformedVertex>& transformed = lists.vertices;  // clip positions
    std::vector<float>& attributes = lists.attributes;
    std::vector<RasterVertex>& prepared = lists.prepared;
    std::vector<QueuedPrimitive>& primitives = lists.primitives;
    std::vector<float>& sizes = m_pointSizes;  // sized below when read
    std::vector<PrimitiveBox>& boxes = m_boxes;
    // Post-transform cache: each vertex number is shaded once per instance.
    // Vertex numbers within a span not much larger than the draw (the usual
    // case) are looked up in a table from the least; others in a hash map.
    constexpr uint32_t kBadVertex = 0xFFFFFFFFu;
    std::vector<uint32_t>& resolved = m_resolved;
    resolved.resize(instances ? total : 0);
    // In runs over the workers, each with its least and greatest vertex.
    const uint32_t resolveRuns = static_cast<uint32_t>((resolved.size() + kResolveRun - 1) / kResolveRun);
    std::vector<uint32_t>& runLeast = m_runLeast;
    std::vector<uint32_t>& runMost = m_runMost;
    runLeast.assign(resolveRuns, kBadVertex), runMost.assign(resolveRuns, 0);
    std::atomic<bool> fetchReported{false};  // one report per draw
    // A draw's vertex numbers usually lie in the range it gives (indexed:
    // vertexCount of them from base + minVertex; otherwise those from the
    // start vertex up to its last primitive's greatest): the vertices used
    // are then marked in the same runs that look the numbers up. Should one
    // fall outside, they are marked again once the numbers' span is known.
    VertexMarks& used = m_vertexMarks;
    const uint32_t workers = m_queue->GetWorkerCount();
    const int64_t hintLeast = draw.indexed ? int64_t{draw.baseVertex} + draw.minVertex : int64_t{draw.startVertex};
    uint64_t hintSpan = draw.indexed ? draw.vertexCount : 0;
    for (uint32_t k = 1; !draw.indexed && k <= perPrimitive && k <= total; ++k)
        hintSpan = std::max<uint64_t>(hintSpan, uint64_t{SequenceVertex(draw.primitive, static_cast<uint32_t>(total - k))} + 1);
    const bool hinted = !resolved.empty() && hintLeast >= 0 && hintSpan > 0 && hintSpan < 4 * total + 64 &&
                        hintLeast + static_cast<int64_t>(hintSpan) <= int64_t{kBadVertex};
    std::atomic<bool> hintMissed{!hinted};
    if (hinted) used.Reset(workers, hintSpan + 1);  // the last for the bad vertex
    // A draw of few primitives runs its whole vertex stage (the look-ups,
    // the shading and the binning) on this thread; larger ones spread
    // each step over the workers.
    const bool inlineDraw = total * instances < kMinSpreadEntries;
    const auto forEach = [&](uint32_t count, const std::function<void(uint32_t, uint32_t)>& fn) {
        if (inlineDraw)
            for (uint32_t i = 0; i < count; ++i) fn(0, i);
        else
            m_queue->ForEach(count, fn);
    };
    forEach(resolveRuns, [&](uint32_t worker, uint32_t run) {
        uint32_t least = kBadVertex, most = 0;
        const size_t end = std::min(resolved.size(), (size_t{run} + 1) * kResolveRun);
        for (size_t i = size_t{run} * kResolveRun; i < end; ++i) {
            uint32_t vertex;
            if (!ResolveVertex(indices, indexBytes, indexSize, draw.startIndex, draw.baseVertex, draw.startVertex,
                               SequenceVertex(draw.primitive, static_cast<uint32_t>(i)), &vertex)) {
                if (!fetchReported.exchange(true, std::memory_order_relaxed))
                    Report("a draw reads indices outside its index buffer");
                vertex = kBadVertex;
            }
            resolved[i] = vertex;
            if (vertex != kBadVertex) least = std::min(least, vertex), most = std::max(most, vertex);
            if (hinted) {
                const int64_t k = vertex == kBadVertex ? static_cast<int64_t>(hintSpan) : int64_t{vertex} - hintLeast;
                if (vertex != kBadVertex && (k < 0 || k >= static_cast<int64_t>(hintSpan)))
                    hintMissed.store(true, std::memory_order_relaxed);
                else
                    used.Mark(worker, static_cast<size_t>(k));
            }
        }
        runLeast[run] = least, runMost[run] = most;
    });
    uint32_t least = kBadVertex, most = 0;
    for (uint32_t run = 0; run < resolveRuns; ++run) least = std::min(least, runLeast[run]), most = std::max(most, runMost[run]);
    // The vertices to shade (vertex numbers, kBadVertex for one that could
    // not be read) and where each sequence entry's vertex went among them:
    // the same for every instance.
    std::vector<uint32_t>& pending = m_pending;
    std::vector<uint32_t>& tableSlot = m_tableSlot;  // per vertex number from least; the last for the bad vertex
    std::vector<uint32_t>& slotOf = m_slotOf;        // per sequence entry, without a table
    pending.clear();
    bool dense = false;
    size_t shaded = 0;  // the vertices to shade
    size_t denseFirst = 0, denseCount = 0;  // dense: the table's entries shaded
    const bool hintHeld = !hintMissed.load(std::memory_order_relaxed);
    const bool table = hintHeld || least > most || most - least < 4 * total + 64;
    const uint32_t leastUsed = least, mostUsed = most;
    // The table runs from the least vertex number (or the range's first).
    if (hintHeld) least = static_cast<uint32_t>(hintLeast);
    const size_t span = hintHeld ? static_cast<size_t>(hintSpan) : least > most ? 0 : size_t{most} - least + 1;
    if (table) {
        // The vertices used are marked on the workers and shaded in the
        // order of their numbers.
        if (!hintHeld) {
            used.Reset(workers, resolved.empty() ? 0 : span + 1);
            forEach(resolveRuns, [&](uint32_t worker, uint32_t run) {
                const size_t end = std::min(resolved.size(), (size_t{run} + 1) * kResolveRun);
                for (size_t i = size_t{run} * kResolveRun; i < end; ++i) {
                    const uint32_t vertex = resolved[i];
                    used.Mark(worker, vertex == kBadVertex ? span : vertex - least);
                }
            });
        }
        // Usually the draw uses every vertex from its least to its
        // greatest: they are then shaded as they are numbered (and one that
        // could not be read after them), without lists. Otherwise only the
        // slots of the marked vertices are set, the only ones read.
        if (leastUsed <= mostUsed) denseFirst = leastUsed - least, denseCount = size_t{mostUsed} - leastUsed + 1;
        dense = used.AllMarked(denseFirst, denseFirst + denseCount);
        if (dense) {
            shaded = denseCount + (used.Count() > span && used.Marked(span) ? 1 : 0);
        } else {
            tableSlot.resize(used.Count());
            used.ForEachMarked([&](size_t k) {
                tableSlot[k] = static_cast<uint32_t>(pending.size());
                pending.push_back(k == span ? kBadVertex : least + static_cast<uint32_t>(k));
            });
        }
    } else {
        std::unordered_map<uint32_t, uint32_t>& cache = m_vertexCache;
        cache.clear();
        slotOf.resize(resolved.size());
        for (size_t i = 0; i < resolved.size(); ++i) {
            auto [it, fresh] = cache.emplace(resolved[i], static_cast<uint32_t>(pending.size()));
            if (fresh) pending.push_back(resolved[i]);
            slotOf[i] = it->second;
        }
    }
    if (!dense) shaded = pending.size();
    auto vertexOf = [&](size_t slot) {
        if (!dense) return pending[slot];
        return slot == denseCount ? kBadVertex : least + static_cast<uint32_t>(denseFirst + slot);
    };
    auto slotOfEntry = [&](size_t i) {
        if (!table) return slotOf[i];
        const uint32_t vertex = resolved[i];
        if (dense) return static_cast<uint32_t>(vertex == kBadVertex ? denseCount : vertex - least - denseFirst);
        return tableSlot[vertex == kBadVertex ? span : vertex - least];
    };
    const size_t count = resolved.size() / perPrimitive;
    primitives.resize(count * instances);
    boxes.resize(count * instances);
    transformed.resize(shaded * instances);
    attributes.resize(shaded * instances * attributeStride);
    if (vertexSizes) sizes.resize(shaded * instances);
    // Lists from the pool keep the last draw's length: sizing them anew
    // writes only where they grow (every entry is written below), which
    // spares rewriting memory that other workers' caches hold.
    if (prepare) prepared.resize(shaded * instances);
    else prepared.clear();  // the pixel stage sets triangles up itself
    for (uint32_t instance = 0; instance < instances; ++instance) {
        const size_t base = shaded * instance;
        // The vertices are shaded in runs of whole batches spread over the
        // workers; the batches are the same whatever the worker count.
        const uint32_t runs = static_cast<uint32_t>((shaded + kVertexRun - 1) / kVertexRun);
        const auto shadeRun = [&](uint32_t worker, uint32_t run) {
            ShaderMachine* vsMachine = vertexMachine(worker);
            const size_t end = std::min<size_t>(shaded, (size_t{run} + 1) * kVertexRun);
            for (size_t first = size_t{run} * kVertexRun; first < end; first += kLanes) {
                const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kLanes, end - first));
                for (const VertexFeed& f : feeds) {
                    LaneVec& in = vsMachine->Input(f.slot);
                    for (uint32_t l = 0; l < kLanes; ++l) {
                        float v[4] = {0, 0, 0, 1};
                        const uint32_t vertex = l < n ? vertexOf(first + l) : kBadVertex;
                        if (f.present && vertex != kBadVertex && !FetchElement(f.element, streams, vertex, instance, v) &&
                            !fetchReported.exchange(true, std::memory_order_relaxed))
                            Report("a draw reads vertices outside its vertex buffer");
                        for (int k = 0; k < 4; ++k) in.c[k][l] = v[k];
                    }
                }
                vsMachine->Run((1u << n) - 1);
                const size_t v = base + first;
                StoreVertexLanes(vsMachine->Output(posSlot), n, transformed[v].position, 4);
                if (vertexSizes)
                    for (uint32_t l = 0; l < n; ++l) sizes[v + l] = vsMachine->Output(sizeSlot).c[0][l];
                for (size_t k = 0; k < inputs.size(); ++k)
                    StoreVertexLanes(vsMachine->Output(inputs[k].vsSlot), n, &attributes[v * attributeStride + k * 4],
                                     attributeStride);
            }
            const size_t first = base + size_t{run} * kVertexRun;
            if (prepare) PrepareRasterVertices(raster, transformed[first].position, 4, base + end - first, &prepared[first]);
        };
        if (runs < kMinSpreadVertexRuns || inlineDraw)
            for (uint32_t run = 0; run < runs; ++run) shadeRun(0, run);
        else
            m_queue->ForEach(runs, shadeRun);
    }
    // Then the primitives, their bounds and the tiles these reach, in runs
    // of consecutive primitives (a whole number of rounds over the
    // workers where there are more runs than workers): each run bins its
    // own primitives while their bounds are at hand.
    const size_t primitiveCount = count * instances;
    const TileGrid grid(raster);
    uint32_t binRuns = 0;
    if (grid.Size()) binRuns = static_cast<uint32_t>(std::min<size_t>(kMaxBinRuns, (primitiveCount + kPrimitiveRun - 1) / kPrimitiveRun));
    if (binRuns > workers) binRuns -= binRuns % workers;
    const size_t perRun = binRuns ? (primitiveCount + binRuns - 1) / binRuns : 0;
    lists.bins.Begin(grid, binRuns);
    forEach(binRuns, [&](uint32_t, uint32_t run) {
        const size_t first = std::min(primitiveCount, size_t{run} * perRun), end = std::min(primitiveCount, first + perRun);
        size_t instance = count ? first / count : 0, q = first - instance * count;
        for (size_t g = first; g < end; ++g, ++q) {
            if (q == count) q = 0, ++instance;
            const size_t base = shaded * instance;
            const size_t p = q * perPrimitive;
            // Written in place: a copy from the stack would read back
            // whole what was just stored a field at a time.
            QueuedPrimitive& t = primitives[g];
            for (int k = 0; k < 3; ++k) t.v[k] = 0, t.pointSize[k] = 0.0f;
            PrimitiveBox& b = boxes[g];
            b.box[0] = b.box[1] = INT32_MIN, b.box[2] = b.box[3] = INT32_MAX;
            float maxSize = 0.0f;
            for (uint32_t i = 0; i < perPrimitive; ++i) {
                t.v[i] = static_cast<uint32_t>(base) + slotOfEntry(p + i);
                t.pointSize[i] = vertexSizes ? sizes[t.v[i]] : raster.pointSize;
                // The larger, a NaN size left out (as fmax, without its call).
                maxSize = t.pointSize[i] > maxSize ? t.pointSize[i] : maxSize;
            }
            // A filled triangle inside the clip planes is bounded from its
            // prepared window positions, without dividing again.
            bool bounded = false;
            if (prepare) {
                const RasterVertex* const v[3] = {&prepared[t.v[0]], &prepared[t.v[1]], &prepared[t.v[2]]};
                bounded = PreparedTriangleBounds(v, b.box);
            }
            if (!bounded) {
                float clip[3][4];
                for (uint32_t i = 0; i < perPrimitive; ++i) std::memcpy(clip[i], transformed[t.v[i]].position, sizeof(clip[i]));
                PrimitiveBounds(raster, perPrimitive, clip, maxSize, b.box);
            }
        }
        lists.bins.BinRun(run, first, end, boxes.data());
    });

    ++m_drawStats.draws;
    m_drawStats.primitives += primitiveCount;
    m_drawStats.vertices += shaded * instances;
    if (m_drawTiming)
        m_drawStats.vertexNanoseconds +=
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());

    // The working lists of a very large draw are not kept for the next.
    constexpr size_t kKeptEntries = size_t{1} << 22;
    if (m_resolved.capacity() > kKeptEntries || m_pending.capacity() > kKeptEntries) {
        std::vector<uint32_t>().swap(m_resolved), std::vector<uint32_t>().swap(m_slotOf);
        std::vector<uint32_t>().swap(m_pending), std::vector<uint32_t>().swap(m_tableSlot);
        m_vertexMarks = VertexMarks(), std::vector<float>().swap(m_pointSizes);
        std::unordered_map<uint32_t, uint32_t>().swap(m_vertexCache);
    }

    if (instances == 1 && m_counting.empty() && FillsAsClear(draw, *ps, raster, transformed)) {
        ++m_drawStats.filled;
        m_drawLists->Give(std::move(lists));
        return;
    }

    // Pixel stage: the draw is binned into screen tiles and queued; each
    // tile runs its draws in submission order on one worker at a time, so
    // each pixel sees the same operations in the same order whatever the
    // worker count.
    // A full-target pass whose inputs and starting target are those of its
    // last run gets that run's pixels back instead of being drawn again.
    RepeatKey& repeat = m_repeatKey;
    bool remember = false;
    uint64_t pixelsBefore = 0;
    if (m_repeatsOn && m_counting.empty() && MakeRepeatKey(st, *vs, *ps, perPrimitive, lists, &repeat) &&
        m_repeats.Wanted(repeat)) {
        FinishDraws();
        uint64_t pixels = 0;
        if (m_repeats.Replay(repeat, &pixels)) {
            m_pixelsWritten.fetch_add(pixels, std::memory_order_relaxed);
            ++m_drawsRepeated;
            m_drawLists->Give(std::move(lists));
            return;
        }
        m_repeats.Begin(repeat);
        remember = true;
        pixelsBefore = m_pixelsWritten.load(std::memory_order_relaxed);
    }
    auto job = std::allocate_shared<PixelDraw>(DrawBlockAllocator<PixelDraw>(), st, *vs, *ps, raster, perPrimitive,
                                               std::move(lists), m_drawLists.get(), &m_pixelWorkers, &m_pixelsWritten,
                                               CountingQueries(), ++m_drawSerial);
    if (m_boxes.capacity() > kKeptEntries) std::vector<PrimitiveBox>().swap(m_boxes);
    if (remember) {
        // Drawn now, so that what it leaves is kept before anything else
        // writes the target.
        if (!job->GetTiles().empty()) {
            m_queue->Submit(job, job->GetTiles(), job->GetExtent());
            job.reset();
            FinishDraws();
        }
        m_repeats.End(repeat.target, m_pixelsWritten.load(std::memory_order_relaxed) - pixelsBefore);
        return;
    }
    if (job->GetTiles().empty()) return;
    const uint64_t submission =
        SubmitOrdered(job, job->GetTiles(), job->GetExtent(), job->GetReads(), job->GetWrites());
    // Large draws are not left to pile up: past a bound on the memory the
    // draws still queued hold, the queue is finished.
    const uint64_t firstQueued = m_queue->FirstUnfinished();
    while (!m_heldBytes.empty() && m_heldBytes.front().first < firstQueued) {
        m_queuedBytes -= m_heldBytes.front().second;
        m_heldBytes.pop_front();
    }
    if (submission >= firstQueued) {
        m_heldBytes.emplace_back(submission, job->GetBytes());
        m_queuedBytes += job->GetBytes();
    }
    if (m_queuedBytes > kMaxQueuedBytes) FinishDraws();
}

bool SoftDevice::FillsAsClear(const DrawRecord& draw, const ShaderProgram& ps, const RasterState& raster,
                              const std::vector<TransformedVertex>& vertices) {
    if (draw.primitive != kPrimTriangleStrip || draw.primitiveCount != 2 || draw.indexed || vertices.size() != 4)
        return false;
    // The pixel shader gives a constant's value as it stands.
    if (ps.major < 2 || ps.code.size() != 1) return false;
    const ShaderInstruction& in = ps.code[0];
    const SourceOperand& c = in.src[0];
    if (in.opcode != shader::kOpMov || in.dst.file != kFileOutput || in.dst.index != kOutTarget0 || in.dst.mask != 0xF ||
        in.dst.saturate || c.file != kFileConst || c.relative || c.modifier != kModNone || c.index >= kMaxFloatConstants ||
        c.swizzle[0] != 0 || c.swizzle[1] != 1 || c.swizzle[2] != 2 || c.swizzle[3] != 3)
        return false;
    // Nothing between it and one target but the conversion: no test, blend
    // or mask, and every triangle drawn whole.
    const StateSnapshot& st = draw.state;
    const MergeState merge = MergeStateFromRenderStates(st.renderStates->values);
    if (raster.fill != kFillSolid || raster.cull != kCullNone || raster.clipPlaneMask != 0 || merge.alphaTest ||
        merge.blend || merge.srgbWrite || merge.writeMask[0] != 0xF ||
        (st.targets->depth && (merge.depthTest || merge.depthWrite || merge.stencil)))
        return false;
    auto* target = static_cast<RecordSurface*>(st.targets->colour[0]);
    if (!target) return false;
    for (uint32_t i = 1; i < kMaxSimultaneousTargets; ++i)
        if (st.targets->colour[i] && merge.writeMask[i]) return false;
    // The four corners of clip space at w = 1, in strip order: the first
    // and last opposite, and so the second and third, which both triangles
    // share, so that between them they cover each pixel centre of the
    // viewport once.
    for (const TransformedVertex& v : vertices) {
        const float* p = v.position;
        if (p[3] != 1.0f || !(p[2] >= 0.0f && p[2] <= 1.0f) || std::fabs(p[0]) != 1.0f || std::fabs(p[1]) != 1.0f)
            return false;
    }
    const float *a = vertices[0].position, *b = vertices[1].position, *e = vertices[2].position, *d = vertices[3].position;
    if (a[0] != -d[0] || a[1] != -d[1] || b[0] != -e[0] || b[1] != -e[1] || (a[0] == b[0] && a[1] == b[1]) ||
        (b[0] == d[0] && b[1] == d[1]))
        return false;
    // The colour: the draw's constant, or the program's own definition.
    float colour[4];
    const ShaderConstants constants = LoadConstants(st, kConstPixelF, kConstPixelI, kConstPixelB);
    std::memcpy(colour, constants.f[c.index], sizeof(colour));
    for (const auto& def : ps.floatDefs)
        if (def.first == c.index) std::memcpy(colour, def.second.data(), sizeof(colour));
    Image& image = target->GetImage();
    uint32_t pixel = 0;
    if (!image.HasMemory() || !SolidColourPixel(image.GetFormat(), colour, &pixel)) return false;
    const RasterViewport& vp = raster.viewport;
    Rect r{std::max({vp.x, raster.scissor[0], 0}), std::max({vp.y, raster.scissor[1], 0}),
           std::min({vp.x + vp.width, raster.scissor[2], static_cast<int32_t>(image.GetWidth())}),
           std::min({vp.y + vp.height, raster.scissor[3], static_cast<int32_t>(image.GetHeight())})};
    if (r.left < r.right && r.top < r.bottom) {
        FillClearRect(image, r, reinterpret_cast<const uint8_t*>(&pixel), sizeof(pixel));
        m_pixelsWritten.fetch_add(static_cast<uint64_t>(r.right - r.left) * static_cast<uint64_t>(r.bottom - r.top),
                                  std::memory_order_relaxed);
    }
    return true;
}

SoftDevice::SoftDevice(const PresentParameters& parameters, void* focusWindow)
    : RecordDevice(parameters), m_drawLists(std::make_unique<DrawListPool>()), m_focusWindow(focusWindow) {
    m_repeatsOn = RepeatsWanted();
#ifdef FE_SHADER_JIT_MODULE
    // The shader compiler's module is loaded (mapped and relocated, a large
    // library) on a thread of its own while the program's start goes on,
    // so that the first draw finds it loaded; once per process. The thread
    // belongs to the process, not to this device: a device may outlive
    // main, and the loading must end before the exit handlers registered
    // ahead of it (the memory system's among them) run, so it is joined by
    // a static made after them.
    struct Preload {
        std::thread thread;
        ~Preload() {
            if (thread.joinable()) thread.join();
        }
    };
    static Preload preload;
    static std::atomic<bool> preloaded{false};
    if (ShaderJitEnabled() && !preloaded.exchange(true))
        preload.thread = std::thread([] { (void)OpenShaderJitModule(); });
#endif
}

void SoftDevice::SetDrawRepeats(bool on) { g_drawRepeats.store(on, std::memory_order_relaxed); }

SoftDevice::~SoftDevice() {
    FinishDraws();
    m_queue.reset();
}

void SoftDevice::FinishDraws() {
    if (m_queue) m_queue->Finish();
    m_queuedWrites.clear();
    m_readers.clear();
    m_writers.clear();
    // Memory is written outside the queue only once it is finished (locks,
    // copies, clears written at once, freed and new images).
    m_clearTiles.clear();
    m_queuedBytes = 0;
    m_heldBytes.clear();
}

uint64_t SoftDevice::SubmitOrdered(const std::shared_ptr<TileQueue::Job>& job, const std::vector<uint32_t>& tiles,
                               TileQueue::Extent extent, const std::vector<const uint8_t*>& reads,
                               const std::vector<const uint8_t*>& writes) {
    // The queued submissions this one must follow: those that write what
    // it samples and those that sample what it writes. Draws on the same
    // pixels run in order on their tiles (the queue keeps that order for
    // each memory written), so only memory sampled anywhere orders whole
    // submissions; every writer counts, since each may have tiles of its
    // own left.
    const uint64_t ran = m_queue->FirstUnfinished();
    m_follows.clear();
    auto follow = [&](std::unordered_map<const uint8_t*, std::vector<uint64_t>>& of, const uint8_t* image) {
        const auto it = of.find(image);
        if (it == of.end()) return;
        std::erase_if(it->second, [ran](uint64_t s) { return s < ran; });
        m_follows.insert(m_follows.end(), it->second.begin(), it->second.end());
    };
    for (const uint8_t* image : reads) follow(m_writers, image);
    for (const uint8_t* image : writes) follow(m_readers, image);
    std::sort(m_follows.begin(), m_follows.end());
    m_follows.erase(std::unique(m_follows.begin(), m_follows.end()), m_follows.end());
    m_writeKeys.assign(writes.begin(), writes.end());
    const uint64_t submission = m_queue->Submit(job, tiles, extent, 0, &m_writeKeys, &m_follows);
    if (!submission) return 0;
    m_queuedWrites.insert(writes.begin(), writes.end());
    for (const uint8_t* image : writes) {
        const auto clear = m_clearTiles.find(image);
        if (clear == m_clearTiles.end()) continue;
        for (uint32_t tile : tiles) clear->second.tiles.erase(tile);
    }
    // Lists of submissions kept: those run are dropped once a list grows
    // (an image sampled by every frame's draws and never written).
    auto add = [ran, submission](std::vector<uint64_t>& list) {
        if (list.size() >= kKeptFollows) std::erase_if(list, [ran](uint64_t s) { return s < ran; });
        list.push_back(submission);
    };
    for (const uint8_t* image : reads) add(m_readers[image]);
    for (const uint8_t* image : writes) add(m_writers[image]);
    return submission;
}

Result SoftDevice::Reset(PresentParameters* parameters) {
    FinishDraws();
    DropQueuedFrame();
    return RecordDevice::Reset(parameters);
}

namespace {

// A colour clear of one rectangle of a surface, queued on the screen tiles
// it covers like a draw: each tile's part is filled by a worker, which
// keeps the pixels in its cache for the tile's next draws.
class SoftClearJob : public TileQueue::Job {
public:
    SoftClearJob(uint8_t* bits, uint32_t pitch, const Rect& r, const uint8_t* pixel, uint32_t bytes)
        : m_bits(bits), m_pitch(pitch), m_rect(r), m_bytes(bytes) {
        // One tile row of the pixel, copied from for every row.
        m_row.resize(size_t{kTileSize} * bytes);
        for (size_t at = 0; at < m_row.size(); at += bytes) std::memcpy(&m_row[at], pixel, bytes);
        for (int32_t ty = r.top / kTileSize; ty <= (r.bottom - 1) / kTileSize; ++ty)
            for (int32_t tx = r.left / kTileSize; tx <= (r.right - 1) / kTileSize; ++tx) m_tiles.push_back(TileQueue::TileKey(tx, ty));
    }
    const std::vector<uint32_t>& GetTiles() const { return m_tiles; }
    // Leaves out the tiles for which skip(tile) holds.
    template <typename Skip>
    void LeaveOut(Skip skip) {
        std::erase_if(m_tiles, skip);
    }

    void RunTile(uint32_t, uint32_t tile) override {
        const int32_t tx = TileQueue::TileX(tile), ty = TileQueue::TileY(tile);
        const int32_t left = std::max(m_rect.left, tx * kTileSize), right = std::min(m_rect.right, tx * kTileSize + kTileSize);
        const int32_t top = std::max(m_rect.top, ty * kTileSize), bottom = std::min(m_rect.bottom, ty * kTileSize + kTileSize);
        const size_t rowBytes = static_cast<size_t>(right - left) * m_bytes;
        for (int32_t y = top; y < bottom; ++y)
            std::memcpy(m_bits + static_cast<uint64_t>(y) * m_pitch + uint64_t(left) * m_bytes, m_row.data(), rowBytes);
    }

private:
    uint8_t* m_bits;
    uint32_t m_pitch;
    Rect m_rect;
    uint32_t m_bytes;
    std::vector<uint8_t> m_row;
    std::vector<uint32_t> m_tiles;
};

}  // namespace

void SoftDevice::MakeQueue() {
    if (m_queue) return;
    m_queue = std::make_unique<TileQueue>(g_workerCount ? g_workerCount : TileQueue::HardwareWorkers());
    while (m_pixelWorkers.size() < m_queue->GetWorkerCount()) m_pixelWorkers.push_back(std::make_unique<PixelWorker>());
    while (m_vertexMachines.size() < m_queue->GetWorkerCount()) m_vertexMachines.push_back(std::make_unique<ShaderMachine>());
    m_repeats.SetQueue(m_queue.get());
    // The level and the workers the first device draws with, once a process.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr, "software device: %s, %u workers\n", SoftIsaName(SoftIsaActive()), m_queue->GetWorkerCount());
}

void SoftDevice::FillClearRect(Image& image, const Rect& r, const uint8_t* pixel, uint32_t bytes) {
    ShowQueuedFrame(false);
    // The first clears of a start come before any draw: the workers are
    // made for them, since writing a new target's memory the first time
    // is what costs.
    MakeQueue();
    // With workers, a clear is queued per tile like a draw: each tile runs
    // its entries in order, so the clear follows the earlier draws on its
    // pixels, and like a draw's target its surface is written by queued
    // work until the queue is next finished. Queued draws that sample the
    // image (anywhere) finish first, and so does everything when the clear
    // is written here and now.
    if (!m_queue || m_queue->GetWorkerCount() < 2 || r.left >= r.right || r.top >= r.bottom || r.right > (1 << 16) ||
        r.bottom > (1 << 16)) {
        FinishDraws();
        RecordDevice::FillClearRect(image, r, pixel, bytes);
        return;
    }
    uint8_t* bits = image.GetBits();
    auto job = std::make_shared<SoftClearJob>(bits, image.GetPitch(), r, pixel, bytes);
    // Tiles known to hold the pixel already are left as they are: targets
    // cleared every frame where little is drawn (a shadow map's far parts)
    // are mostly clear already.
    FormatLayout layout;
    const bool tracked = GetFormatLayout(image.GetFormat(), &layout) && layout.blockWidth == 1 &&
                         layout.blockHeight == 1 && layout.bytesPerBlock == bytes && bytes <= sizeof(ClearTiles::pixel);
    ClearTiles* clear = nullptr;
    if (tracked) {
        clear = &m_clearTiles[bits];
        if (clear->bytes != bytes || std::memcmp(clear->pixel, pixel, bytes) != 0) {
            clear->tiles.clear();
            clear->bytes = bytes;
            std::memcpy(clear->pixel, pixel, bytes);
        }
        job->LeaveOut([&](uint32_t tile) { return clear->tiles.count(tile) != 0; });
    }
    if (job->GetTiles().empty()) return;
    // Its tiles are shared out over the workers as a draw's over the same
    // rectangle are (the viewport a clear and its node's draws share).
    TileQueue::Extent extent = PixelDraw::TileExtent(static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top));
    extent.left = static_cast<uint32_t>(r.left), extent.top = static_cast<uint32_t>(r.top);
    SubmitOrdered(job, job->GetTiles(), extent, {}, {bits});
    if (!clear) return;
    // The tiles the clear covers wholly (within the image) hold the pixel now.
    const int32_t width = static_cast<int32_t>(image.GetWidth()), height = static_cast<int32_t>(image.GetHeight());
    for (uint32_t tile : job->GetTiles()) {
        const int32_t left = TileQueue::TileX(tile) * kTileSize, top = TileQueue::TileY(tile) * kTileSize;
        if (r.left <= left && r.top <= top && r.right >= std::min(left + kTileSize, width) &&
            r.bottom >= std::min(top + kTileSize, height))
            clear->tiles.insert(tile);
    }
}

Result SoftDevice::StretchRect(Surface* source, const Rect* sourceRect, Surface* destination, const Rect* destinationRect,
                               uint32_t filter) {
    FinishDraws();
    return RecordDevice::StretchRect(source, sourceRect, destination, destinationRect, filter);
}

Result SoftDevice::UpdateSurface(Surface* source, const Rect* sourceRect, Surface* destination, const Point* point) {
    FinishDraws();
    return RecordDevice::UpdateSurface(source, sourceRect, destination, point);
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
