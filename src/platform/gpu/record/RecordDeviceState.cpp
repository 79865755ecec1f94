// The recording device's pipeline state, state blocks, draws, clears and
// copies. State lives in shared parts (RecordState.h); a setter copies a
// part only while a draw record still holds it.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/record/RecordDevice.h"

namespace platform::gpu::record {

namespace {

// The part, copied first when a record shares it.
template <class T>
T& Mutable(std::shared_ptr<T>& part) {
    // Copy-on-write: a use count above one means a snapshot taken for a draw record still holds
    // this part, so the setter gets a fresh copy and the record keeps the state it saw. Callers
    // that read through a reference taken before this call keep reading the old part, which the
    // sharing record keeps alive.
    if (part.use_count() > 1) part = std::make_shared<T>(*part);
    return *part;
}

// Size in 32-bit words of each constant file: float and integer registers take four words each,
// boolean registers one. SetConstants checks ranges against these totals, and ResetState
// zero-fills vectors of exactly this length.
constexpr uint32_t kConstantWords[kConstFileCount] = {kVertexFloatConstants * 4, kIntConstants * 4, kBoolConstants,
                                                      kPixelFloatConstants * 4,  kIntConstants * 4, kBoolConstants};
// Words written per register in each file, in the same order as kConstantWords; SetConstants
// multiplies register indices and counts by this.
constexpr uint32_t kWordsPerRegister[kConstFileCount] = {4, 4, 1, 4, 4, 1};

// Sampler index → slot 0-19, or -1.
int32_t SamplerSlot(uint32_t sampler) {
    // Pixel samplers map to slots as they are; vertex samplers are numbered from
    // kVertexSamplerBase and packed after them, so kVertexSamplerBase + 1 becomes slot
    // kPixelSamplers + 1. Any other index gives -1, which the setters reject.
    if (sampler < kPixelSamplers) return static_cast<int32_t>(sampler);
    if (sampler >= kVertexSamplerBase && sampler < kVertexSamplerBase + kVertexSamplers)
        return static_cast<int32_t>(kPixelSamplers + sampler - kVertexSamplerBase);
    return -1;
}

uint32_t FloatBits(float f) {
    uint32_t u;
    // Copies the float's bit pattern into the integer, so a float-valued state such as point size
    // can sit in the uint32_t render-state array.
    std::memcpy(&u, &f, 4);
    return u;
}

// The cast expects a shader made by this device; a null shader yields null code, so binding null
// clears both the pointer and its code.
Bytecode CodeOf(VertexShader* shader) { return shader ? static_cast<RecordVertexShader*>(shader)->GetCode() : nullptr; }
Bytecode CodeOf(PixelShader* shader) { return shader ? static_cast<RecordPixelShader*>(shader)->GetCode() : nullptr; }

// Intersection of a with b; false when empty.
bool Intersect(Rect* a, const Rect& b) {
    // Each edge of a moves inward to b's edge when b is tighter. a is changed even when the result
    // comes out empty, so callers that loop work on a copy.
    if (b.left > a->left) a->left = b.left;
    if (b.top > a->top) a->top = b.top;
    if (b.right < a->right) a->right = b.right;
    if (b.bottom < a->bottom) a->bottom = b.bottom;
    // Zero-width or zero-height results count as empty: a {0,0,5,5} intersected with {5,0,9,5}
    // gives left 5 and right 5, so false.
    return a->left < a->right && a->top < a->bottom;
}


}  // namespace

// ---------------------------------------------------------------------------
// State blocks

class RecordStateBlock : public StateBlock, public RecordResource {
public:
    // Entries were checked by the setters when recorded, so Apply replays them through ApplyEntry
    // without checking or logging each one; only the Apply call itself is logged.
    explicit RecordStateBlock(RecordDevice* device) : RecordResource(device, kPoolManaged) {}
    Result Apply() override {
        for (const RecordDevice::BlockEntry& e : m_entries) GetDevice()->ApplyEntry(e);
        return LogCall("StateBlock::Apply", kOk);
    }
    std::vector<RecordDevice::BlockEntry> m_entries;
};

void RecordDevice::ResetState() {
    // Fresh parts are made rather than changed through Mutable, so draw records holding the old
    // parts keep their state. Colour target 0 is the back buffer, and the viewport and scissor
    // cover it whole.
    m_targetPart = std::make_shared<TargetPart>();
    m_targetPart->colour[0] = m_backBuffer;
    m_targetPart->viewport = Viewport{0, 0, m_parameters.backBufferWidth, m_parameters.backBufferHeight, 0.0f, 1.0f};
    m_targetPart->scissor = Rect{0, 0, static_cast<int32_t>(m_parameters.backBufferWidth),
                                 static_cast<int32_t>(m_parameters.backBufferHeight)};
    m_renderStates = std::make_shared<RenderStatePart>();
    uint32_t* rs = m_renderStates->values;
    // Only states whose default is not zero are set; the rest of the freshly made part is left at
    // zero.
    rs[kRsFillMode] = kFillSolid;
    rs[kRsZWriteEnable] = 1;
    rs[kRsSrcBlend] = kBlendOne;
    rs[kRsDestBlend] = kBlendZero;
    rs[kRsCullMode] = kCullCcw;
    rs[kRsZFunc] = kCmpLessEqual;
    rs[kRsAlphaFunc] = kCmpAlways;
    rs[kRsStencilFail] = rs[kRsStencilZFail] = rs[kRsStencilPass] = kStencilOpKeep;
    rs[kRsStencilFunc] = kCmpAlways;
    rs[kRsStencilMask] = rs[kRsStencilWriteMask] = 0xFFFFFFFFu;
    // Point size is a float state, kept as its bit pattern.
    rs[kRsPointSize] = FloatBits(1.0f);
    rs[kRsColorWriteEnable] = rs[kRsColorWriteEnable1] = rs[kRsColorWriteEnable2] = rs[kRsColorWriteEnable3] = 0xF;
    rs[kRsBlendOp] = rs[kRsBlendOpAlpha] = kBlendOpAdd;
    rs[kRsCcwStencilFail] = rs[kRsCcwStencilZFail] = rs[kRsCcwStencilPass] = kStencilOpKeep;
    rs[kRsCcwStencilFunc] = kCmpAlways;
    rs[kRsBlendFactor] = 0xFFFFFFFFu;
    rs[kRsSrcBlendAlpha] = kBlendOne;
    rs[kRsDestBlendAlpha] = kBlendZero;
    m_samplers = std::make_shared<SamplerPart>();
    // Every sampler slot, pixel and vertex, gets the same wrap addressing and point filtering.
    for (auto& s : m_samplers->values) {
        s[kSampAddressU] = s[kSampAddressV] = s[kSampAddressW] = kAddressWrap;
        s[kSampMagFilter] = s[kSampMinFilter] = kFilterPoint;
        s[kSampMaxAnisotropy] = 1;
    }
    m_streams = std::make_shared<StreamPart>();
    m_shaders = std::make_shared<ShaderPart>();
    for (uint32_t f = 0; f < kConstFileCount; ++f) {
        m_constants[f] = std::make_shared<ConstantPart>();
        // Each constant file starts zeroed at its full word length, so SetConstants can copy into
        // any in-range register without growing the vector.
        m_constants[f]->words.assign(kConstantWords[f], 0);
    }
}

StateSnapshot RecordDevice::GetSnapshot() const {
    StateSnapshot s;
    // Only the shared pointers are copied, not the parts; this raises their use counts, so the
    // next setter to touch a part copies it through Mutable instead of changing what the snapshot
    // holds.
    s.targets = m_targetPart;
    s.renderStates = m_renderStates;
    s.samplers = m_samplers;
    s.streams = m_streams;
    s.shaders = m_shaders;
    for (uint32_t f = 0; f < kConstFileCount; ++f) s.constants[f] = m_constants[f];
    return s;
}

bool RecordDevice::Record(const BlockEntry& entry) {
    // With no block open this returns false and the setter applies the entry at once; with a block
    // open, the entry is only stored and the live state is unchanged.
    if (!m_block) return false;
    m_block->push_back(entry);
    return true;
}

Result RecordDevice::BeginStateBlock() {
    // Nesting is refused: a second Begin while a block is open fails, as does the test switch that
    // forces the failure.
    if (m_block || GetTestSwitches().failBeginStateBlock) return LogCall("BeginStateBlock", kErrInvalidCall);
    // Allocation failure leaves m_block null, so recording does not start and the call reports out
    // of memory.
    m_block = new (std::nothrow) std::vector<BlockEntry>;
    return LogCall("BeginStateBlock", m_block ? kOk : kErrOutOfMemory);
}

Result RecordDevice::EndStateBlock(StateBlock** out) {
    if (!m_block || !out) return LogCall("EndStateBlock", kErrInvalidCall);
    auto* block = new (std::nothrow) RecordStateBlock(this);
    // The entries move into the new block by swap; the recording vector is freed on both paths, so
    // a failed End still closes the recording.
    if (block) block->m_entries.swap(*m_block);
    delete m_block;
    m_block = nullptr;
    if (!block) return LogCall("EndStateBlock", kErrOutOfMemory);
    *out = block;
    return LogCall("EndStateBlock", kOk);
}

void RecordDevice::ApplyRenderState(uint32_t state, uint32_t value) {
    // An unchanged value is skipped so that a shared part is not copied for a no-op. state is not
    // range-checked here; SetRenderState checks it first.
    if (m_renderStates->values[state] != value) Mutable(m_renderStates).values[state] = value;
}

void RecordDevice::ApplySamplerState(uint32_t slot, uint32_t type, uint32_t value) {
    if (m_samplers->values[slot][type] != value) Mutable(m_samplers).values[slot][type] = value;
}

// Each op overwrites one field of one part through Mutable. Indices in e.a are not checked here;
// the setters check them before recording or applying.
void RecordDevice::ApplyEntry(const BlockEntry& e) {
    switch (e.op) {
        case kOpRenderState: ApplyRenderState(e.a, e.b); break;
        case kOpSamplerState: ApplySamplerState(e.a, e.b, e.c); break;
        // Only the pointer is stored; a texture that goes away is cleared from the slots through
        // Unbind.
        case kOpTexture: Mutable(m_samplers).textures[e.a] = static_cast<BaseTexture*>(e.object); break;
        case kOpVertexShader: {
            ShaderPart& s = Mutable(m_shaders);
            s.vertexShader = static_cast<VertexShader*>(e.object);
            // The shader's code is cached next to its pointer, so the snapshot carries both.
            s.vertexCode = CodeOf(s.vertexShader);
            break;
        }
        case kOpPixelShader: {
            ShaderPart& s = Mutable(m_shaders);
            s.pixelShader = static_cast<PixelShader*>(e.object);
            s.pixelCode = CodeOf(s.pixelShader);
            break;
        }
        case kOpDeclaration: Mutable(m_streams).declaration = static_cast<VertexDeclaration*>(e.object); break;
        case kOpStream: {
            StreamBinding& b = Mutable(m_streams).streams[e.a];
            b.buffer = static_cast<VertexBuffer*>(e.object);
            b.offset = e.b;
            b.stride = e.c;
            break;
        }
        case kOpFrequency: Mutable(m_streams).streams[e.a].frequency = e.b; break;
        case kOpIndices: Mutable(m_streams).indices = static_cast<IndexBuffer*>(e.object); break;
        case kOpViewport:
            // The viewport's x, y, width and height travel in a to d, and its z range in values[0]
            // and values[1].
            Mutable(m_targetPart).viewport = Viewport{e.a, e.b, e.c, e.d, e.values[0], e.values[1]};
            break;
        case kOpScissor:
            Mutable(m_targetPart).scissor = Rect{static_cast<int32_t>(e.a), static_cast<int32_t>(e.b),
                                                 static_cast<int32_t>(e.c), static_cast<int32_t>(e.d)};
            break;
        // All four floats of values are copied into the plane at e.a.
        case kOpClipPlane: std::memcpy(Mutable(m_targetPart).clipPlanes[e.a], e.values, sizeof(e.values)); break;
        case kOpDepthSurface: Mutable(m_targetPart).depth = static_cast<Surface*>(e.object); break;
    }
}

// ---------------------------------------------------------------------------
// State setters: checked, then recorded into an open block or applied.

Result RecordDevice::SetRenderState(uint32_t state, uint32_t value) {
    if (state >= kRenderStateCount) return LogCall("SetRenderState", kErrInvalidCall);
    // Brace initialisation fills op, a and b in order; the other fields keep their defaults.
    BlockEntry e{kOpRenderState, state, value};
    // Applied directly rather than through ApplyEntry; it has the same effect as the
    // kOpRenderState case.
    if (!Record(e)) ApplyRenderState(state, value);
    return LogCall("SetRenderState", kOk);
}

Result RecordDevice::SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) {
    const int32_t slot = SamplerSlot(sampler);
    // Type 0 is rejected as well as types past the table, so column 0 of each slot is never
    // written.
    if (slot < 0 || type == 0 || type >= kSamplerStateCount) return LogCall("SetSamplerState", kErrInvalidCall);
    BlockEntry e{kOpSamplerState, static_cast<uint32_t>(slot), type, value};
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetSamplerState", kOk);
}

Result RecordDevice::SetTexture(uint32_t sampler, BaseTexture* texture) {
    const int32_t slot = SamplerSlot(sampler);
    if (slot < 0) return LogCall("SetTexture", kErrInvalidCall);
    // The slot, not the raw sampler index, is stored, so ApplyEntry can index the textures array
    // directly.
    BlockEntry e{kOpTexture, static_cast<uint32_t>(slot)};
    e.object = texture;
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetTexture", kOk);
}

Result RecordDevice::SetDepthStencilSurface(Surface* surface) {
    // Null is accepted and unbinds the depth surface; a non-null surface must have been created
    // with depth-stencil usage.
    if (surface && !(surface->GetDesc().usage & kUsageDepthStencil)) return LogCall("SetDepthStencilSurface", kErrInvalidCall);
    BlockEntry e{kOpDepthSurface};
    e.object = surface;
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetDepthStencilSurface", kOk);
}

Result RecordDevice::SetViewport(const Viewport& v) {
    // The viewport is stored as given, without a check against the render target's size.
    BlockEntry e{kOpViewport, v.x, v.y, v.width, v.height};
    e.values[0] = v.minZ;
    e.values[1] = v.maxZ;
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetViewport", kOk);
}

Result RecordDevice::SetScissorRect(const Rect& r) {
    // Signed edges are carried in the unsigned fields and cast back in ApplyEntry, so negative
    // coordinates come back as they were.
    BlockEntry e{kOpScissor, static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top),
                 static_cast<uint32_t>(r.right), static_cast<uint32_t>(r.bottom)};
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetScissorRect", kOk);
}

Result RecordDevice::SetClipPlane(uint32_t index, const float* plane) {
    if (index >= kMaxClipPlanes || !plane) return LogCall("SetClipPlane", kErrInvalidCall);
    BlockEntry e{kOpClipPlane, index};
    // Four floats are always read from plane.
    std::memcpy(e.values, plane, sizeof(e.values));
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetClipPlane", kOk);
}

Result RecordDevice::SetVertexDeclaration(VertexDeclaration* declaration) {
    BlockEntry e{kOpDeclaration};
    e.object = declaration;
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetVertexDeclaration", kOk);
}

Result RecordDevice::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) {
    if (stream >= kMaxStreams) return LogCall("SetStreamSource", kErrInvalidCall);
    BlockEntry e{kOpStream, stream, offset, stride};
    e.object = buffer;
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetStreamSource", kOk);
}

Result RecordDevice::SetStreamSourceFreq(uint32_t stream, uint32_t setting) {
    // Instance data and indexed data exclude each other; stream 0 cannot hold instance data.
    if (stream >= kMaxStreams || ((setting & kStreamInstanceData) && (setting & kStreamIndexedData)) ||
        (stream == 0 && (setting & kStreamInstanceData)) || (setting & ~(kStreamInstanceData | kStreamIndexedData)) == 0)
        return LogCall("SetStreamSourceFreq", kErrInvalidCall);
    BlockEntry e{kOpFrequency, stream, setting};
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetStreamSourceFreq", kOk);
}

Result RecordDevice::SetIndices(IndexBuffer* buffer) {
    BlockEntry e{kOpIndices};
    e.object = buffer;
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetIndices", kOk);
}

Result RecordDevice::SetVertexShader(VertexShader* shader) {
    BlockEntry e{kOpVertexShader};
    e.object = shader;
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetVertexShader", kOk);
}

Result RecordDevice::SetPixelShader(PixelShader* shader) {
    BlockEntry e{kOpPixelShader};
    e.object = shader;
    if (!Record(e)) ApplyEntry(e);
    return LogCall("SetPixelShader", kOk);
}

Result RecordDevice::SetConstants(uint32_t file, const char* call, uint32_t first, const void* data, uint32_t count) {
    const uint32_t words = kWordsPerRegister[file];
    // The end register is computed in 64 bits, so a huge first plus count cannot wrap past the
    // check. For a four-word file, first 2 and count 3 need words up to 20, which must not exceed
    // the file's total.
    if (!data || uint64_t(first + uint64_t(count)) * words > kConstantWords[file]) return LogCall(call, kErrInvalidCall);
    // A zero count writes nothing but still needs non-null data and passes the range check. The
    // byte count is registers times words times four bytes.
    if (count) std::memcpy(Mutable(m_constants[file]).words.data() + first * words, data, count * words * 4);
    return LogCall(call, kOk);
}

Result RecordDevice::SetVertexShaderConstantF(uint32_t first, const float* data, uint32_t count) {
    return SetConstants(kConstVertexF, "SetVertexShaderConstantF", first, data, count);
}
Result RecordDevice::SetVertexShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) {
    return SetConstants(kConstVertexI, "SetVertexShaderConstantI", first, data, count);
}
Result RecordDevice::SetVertexShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) {
    return SetConstants(kConstVertexB, "SetVertexShaderConstantB", first, data, count);
}
Result RecordDevice::SetPixelShaderConstantF(uint32_t first, const float* data, uint32_t count) {
    return SetConstants(kConstPixelF, "SetPixelShaderConstantF", first, data, count);
}
Result RecordDevice::SetPixelShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) {
    return SetConstants(kConstPixelI, "SetPixelShaderConstantI", first, data, count);
}
Result RecordDevice::SetPixelShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) {
    return SetConstants(kConstPixelB, "SetPixelShaderConstantB", first, data, count);
}

void RecordDevice::Unbind(const Object* object) {
    // No target part exists before the state is first reset, so there is nothing to clear then.
    if (!object || !m_targetPart) return;
    // After Mutable copies the part, t still refers to the old one, which the sharing record keeps
    // alive; its other fields match the copy, so the later comparisons stay correct.
    const TargetPart& t = *m_targetPart;
    for (uint32_t i = 0; i < kMaxSimultaneousTargets; ++i)
        if (t.colour[i] == object) Mutable(m_targetPart).colour[i] = nullptr;
    if (t.depth == object) Mutable(m_targetPart).depth = nullptr;
    for (uint32_t i = 0; i < kSamplerSlots; ++i)
        if (m_samplers->textures[i] == object) Mutable(m_samplers).textures[i] = nullptr;
    const StreamPart& s = *m_streams;
    if (s.declaration == object) Mutable(m_streams).declaration = nullptr;
    if (s.indices == object) Mutable(m_streams).indices = nullptr;
    for (uint32_t i = 0; i < kMaxStreams; ++i)
        if (m_streams->streams[i].buffer == object) Mutable(m_streams).streams[i].buffer = nullptr;
    if (m_shaders->vertexShader == object) {
        Mutable(m_shaders).vertexShader = nullptr;
        // Mutable returned the copy already installed in m_shaders, so this clears the code in the
        // copy, not in the shared original.
        m_shaders->vertexCode = nullptr;
    }
    if (m_shaders->pixelShader == object) {
        Mutable(m_shaders).pixelShader = nullptr;
        m_shaders->pixelCode = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Draws

bool RecordDevice::CheckDrawState(const char* call) const {
    (void)call;
    // A draw needs an open scene, a device that is not lost and a vertex declaration, and is
    // refused while a state block is being recorded.
    return m_inScene && !m_needsReset && m_streams->declaration != nullptr && !m_block;
}

void RecordDevice::RecordDraw(DrawRecord&& record) {
    // When no recording runs, the draw is dropped here after validation, and the caller still
    // returns success.
    if (!IsRecording()) return;
    record.state = GetSnapshot();
    AddDrawRecord(std::move(record));
}

Result RecordDevice::DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount) {
    // Only primitive types from point list to triangle fan are accepted, and a draw of zero
    // primitives is refused.
    if (type < kPrimPointList || type > kPrimTriangleFan || primitiveCount == 0 || !CheckDrawState("DrawPrimitive"))
        return LogCall("DrawPrimitive", kErrInvalidCall);
    DrawRecord r;
    r.primitive = type;
    r.primitiveCount = primitiveCount;
    r.startVertex = startVertex;
    RecordDraw(std::move(r));
    return LogCall("DrawPrimitive", kOk);
}

Result RecordDevice::DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minVertex, uint32_t vertexCount,
                                          uint32_t startIndex, uint32_t primitiveCount) {
    // Indexed draws also need a bound index buffer.
    if (type < kPrimPointList || type > kPrimTriangleFan || primitiveCount == 0 || !m_streams->indices ||
        !CheckDrawState("DrawIndexedPrimitive"))
        return LogCall("DrawIndexedPrimitive", kErrInvalidCall);
    DrawRecord r;
    r.indexed = true;
    r.primitive = type;
    r.primitiveCount = primitiveCount;
    r.baseVertex = baseVertex;
    r.minVertex = minVertex;
    r.vertexCount = vertexCount;
    r.startIndex = startIndex;
    RecordDraw(std::move(r));
    return LogCall("DrawIndexedPrimitive", kOk);
}

// ---------------------------------------------------------------------------
// Clears and copies

void RecordDevice::FillClearRect(Image& image, const Rect& r, const uint8_t* pixel, uint32_t bytes) {
    // Deferred clears are kept in the image and written when its memory is next asked for;
    // otherwise the rectangle is written at once.
    if (m_deferredClears) image.DeferFill(r, pixel, bytes);
    else image.Fill(r, pixel, bytes);
}

Result RecordDevice::Clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t colour, float z,
                           uint32_t stencil) {
    const TargetPart& t = *m_targetPart;
    auto* depth = static_cast<RecordSurface*>(t.depth);
    // Rectangles given with a null array, unknown flag bits, or a lost device fail the whole call
    // before anything is written.
    if ((rectCount && !rects) || (flags & ~(kClearTarget | kClearZBuffer | kClearStencil)) || m_needsReset)
        return LogCall("Clear", kErrInvalidCall);
    if ((flags & (kClearZBuffer | kClearStencil)) && !depth) return LogCall("Clear", kErrInvalidCall);
    // Reached only with the stencil flag set, which the line above has already paired with a
    // non-null depth surface.
    if ((flags & kClearStencil) && !HasStencil(depth->GetDesc().format)) return LogCall("Clear", kErrInvalidCall);

    // The cleared area starts as the viewport, converted to edges: a viewport at (10,20) sized 100
    // by 50 gives {10,20,110,70}.
    Rect area{static_cast<int32_t>(t.viewport.x), static_cast<int32_t>(t.viewport.y),
              static_cast<int32_t>(t.viewport.x + t.viewport.width), static_cast<int32_t>(t.viewport.y + t.viewport.height)};
    // With scissoring on, the area shrinks to the scissor; when nothing is left the clear succeeds
    // having written nothing.
    if (m_renderStates->values[kRsScissorTestEnable] && !Intersect(&area, t.scissor)) return LogCall("Clear", kOk);

    auto fill = [&](Image& image, const uint8_t* pixel, uint32_t bytes) {
        // Each image clips the area to its own size, so targets of different sizes are each filled
        // only within themselves.
        Rect bounds{0, 0, static_cast<int32_t>(image.GetWidth()), static_cast<int32_t>(image.GetHeight())};
        Rect base = area;
        // An image with no memory is skipped.
        if (!image.HasMemory() || !Intersect(&base, bounds)) return;
        // With no rectangles the whole clipped area is filled; otherwise each rectangle is
        // intersected with it, and empty pieces are skipped.
        if (rectCount == 0) {
            FillClearRect(image, base, pixel, bytes);
            return;
        }
        for (uint32_t i = 0; i < rectCount; ++i) {
            Rect r = base;
            if (Intersect(&r, rects[i])) FillClearRect(image, r, pixel, bytes);
        }
    };
    if (flags & kClearTarget) {
        for (uint32_t i = 0; i < kMaxSimultaneousTargets; ++i) {
            auto* target = static_cast<RecordSurface*>(t.colour[i]);
            if (!target) continue;
            uint8_t pixel[16];
            FormatLayout layout;
            const uint32_t format = target->GetDesc().format;
            // A target whose format has no layout or cannot encode the colour is skipped without
            // failing the clear.
            if (!GetFormatLayout(format, &layout) || !EncodePackedColour(format, colour, pixel)) continue;
            fill(target->GetImage(), pixel, layout.bytesPerBlock);
        }
    }
    if (flags & (kClearZBuffer | kClearStencil)) {
        Image& image = depth->GetImage();
        const uint32_t format = depth->GetDesc().format;
        FormatLayout layout;
        if (GetFormatLayout(format, &layout) && image.HasMemory()) {
            // Depth and stencil share each pixel: write per pixel to keep the other part.
            Rect bounds{0, 0, static_cast<int32_t>(image.GetWidth()), static_cast<int32_t>(image.GetHeight())};
            Rect base = area;
            // With no rectangles the loop below runs once on the clipped area itself.
            const uint32_t count = rectCount ? rectCount : 1;
            // When the clear sets every bit of a pixel (what it writes does
            // not depend on what was there), it is one pixel filled like a
            // colour clear.
            uint8_t cleared[2][16];
            // The fast path needs a pixel that fits the buffer and formats of one pixel per block.
            bool whole = layout.bytesPerBlock <= sizeof(cleared[0]) && layout.blockWidth == 1;
            for (int k = 0; whole && k < 2; ++k) {
                // The same clear is encoded over all-zero and all-one bytes. If both results
                // match, every bit was written: a depth-only clear on a depth-stencil format keeps
                // the prefilled stencil bits, so the two differ and the per-pixel path is taken.
                std::memset(cleared[k], k ? 0xFF : 0x00, sizeof(cleared[k]));
                EncodeDepthStencil(format, (flags & kClearZBuffer) != 0, z, (flags & kClearStencil) != 0, stencil, cleared[k]);
            }
            whole = whole && std::memcmp(cleared[0], cleared[1], layout.bytesPerBlock) == 0;
            // Pixels written one by one here: a backend's queued draws finish first.
            if (!whole) FinishDraws();
            // base is clipped to the image each time round; once that leaves it empty the loop
            // stops.
            for (uint32_t i = 0; Intersect(&base, bounds) && i < count; ++i) {
                Rect r = base;
                if (rectCount && !Intersect(&r, rects[i])) continue;
                if (whole) {
                    if (r.left < r.right && r.top < r.bottom) FillClearRect(image, r, cleared[0], layout.bytesPerBlock);
                    continue;
                }
                // Each pixel is encoded in place, so the bits this clear does not set keep their
                // old values.
                for (int32_t y = r.top; y < r.bottom; ++y)
                    for (int32_t x = r.left; x < r.right; ++x)
                        EncodeDepthStencil(format, (flags & kClearZBuffer) != 0, z, (flags & kClearStencil) != 0,
                                           stencil, image.GetBits() + uint64_t(y) * image.GetPitch() +
                                                        uint64_t(x) * layout.bytesPerBlock);
            }
        }
    }
    return LogCall("Clear", kOk);
}

namespace {

// Same-format copy of a rectangle, point-sampled when the sizes differ.
Result CopyImage(Image& source, const Rect& sr, Image& destination, const Rect& dr) {
    FormatLayout layout;
    // Block-compressed formats cannot be copied pixel by pixel and fail.
    if (!GetFormatLayout(source.GetFormat(), &layout) || layout.blockWidth != 1) return kErrInvalidCall;
    if (!source.GetBits() || !destination.GetBits()) return kOk;  // "NULL" targets hold nothing
    const uint32_t bpp = layout.bytesPerBlock;
    const uint32_t dw = static_cast<uint32_t>(dr.right - dr.left), dh = static_cast<uint32_t>(dr.bottom - dr.top);
    const uint32_t sw = static_cast<uint32_t>(sr.right - sr.left), sh = static_cast<uint32_t>(sr.bottom - sr.top);
    for (uint32_t y = 0; y < dh; ++y) {
        // Rows are point-sampled: with 4 source rows and 8 destination rows, destination rows 0 to
        // 7 read source offsets 0,0,1,1,2,2,3,3.
        const uint32_t sy = static_cast<uint32_t>(sr.top) + static_cast<uint32_t>(uint64_t(y) * sh / dh);
        const uint8_t* srow = source.GetBits() + uint64_t(sy) * source.GetPitch() + uint64_t(sr.left) * bpp;
        uint8_t* drow = destination.GetBits() + uint64_t(uint32_t(dr.top) + y) * destination.GetPitch() +
                        uint64_t(dr.left) * bpp;
        if (sw == dw) {
            // Equal widths copy the whole row at once; memmove also copes with overlapping ranges.
            std::memmove(drow, srow, uint64_t(dw) * bpp);
            continue;
        }
        for (uint32_t x = 0; x < dw; ++x)
            std::memcpy(drow + uint64_t(x) * bpp, srow + uint64_t(uint64_t(x) * sw / dw) * bpp, bpp);
    }
    return kOk;
}

bool RectIn(const Rect* rect, const SurfaceDesc& desc, Rect* out) {
    const Rect whole{0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
    // A null rectangle means the whole surface and is always valid.
    if (!rect) {
        *out = whole;
        return true;
    }
    *out = *rect;
    // out is filled even when the check fails. A rectangle must be non-empty, start at or after
    // the origin, and end within the surface.
    return rect->left >= 0 && rect->top >= 0 && rect->right > rect->left && rect->bottom > rect->top &&
           rect->right <= whole.right && rect->bottom <= whole.bottom;
}

}  // namespace

Result RecordDevice::StretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                                 const Rect* destinationRect, uint32_t filter) {
    const char* call = "StretchRect";
    // A surface cannot be copied onto itself, and only filters up to linear are accepted.
    if (!source || !destination || source == destination || filter > kFilterLinear) return LogCall(call, kErrInvalidCall);
    auto* s = static_cast<RecordSurface*>(source);
    auto* d = static_cast<RecordSurface*>(destination);
    const SurfaceDesc sd = s->GetDesc(), dd = d->GetDesc();
    Rect sr, dr;
    if (!RectIn(sourceRect, sd, &sr) || !RectIn(destinationRect, dd, &dr)) return LogCall(call, kErrInvalidCall);
    // Only render-target or depth-stencil surfaces may receive the copy.
    if (!(dd.usage & (kUsageRenderTarget | kUsageDepthStencil))) return LogCall(call, kErrInvalidCall);
    // Same-format copies go through CopyImage, which scales by point sampling whatever filter was
    // asked for.
    if (sd.format == dd.format) return LogCall(call, CopyImage(s->GetImage(), sr, d->GetImage(), dr));
    // With either image lacking memory, a conversion has nothing to read or write and the call
    // succeeds.
    if (!s->GetImage().GetBits() || !d->GetImage().GetBits()) return LogCall(call, kOk);
    // Colour conversion between formats, as the hardware's copy does.
    return LogCall(call, LoadSurfaceFromSurface(destination, &dr, source, &sr, kFilterDefault, 0));
}

Result RecordDevice::UpdateSurface(Surface* source, const Rect* sourceRect, Surface* destination, const Point* point) {
    const char* call = "UpdateSurface";
    if (!source || !destination || source == destination) return LogCall(call, kErrInvalidCall);
    auto* s = static_cast<RecordSurface*>(source);
    auto* d = static_cast<RecordSurface*>(destination);
    const SurfaceDesc sd = s->GetDesc(), dd = d->GetDesc();
    Rect sr;
    if (sd.format != dd.format || !RectIn(sourceRect, sd, &sr)) return LogCall(call, kErrInvalidCall);
    // A null point places the copy at the destination's origin.
    const Point at = point ? *point : Point{};
    // The destination rectangle has the source's size, so CopyImage copies it row for row without
    // scaling.
    const Rect dr{at.x, at.y, at.x + (sr.right - sr.left), at.y + (sr.bottom - sr.top)};
    Rect check;
    // The copy must fit inside the destination; only the check matters, and check itself is not
    // used.
    if (!RectIn(&dr, dd, &check)) return LogCall(call, kErrInvalidCall);
    return LogCall(call, CopyImage(s->GetImage(), sr, d->GetImage(), dr));
}

}  // namespace platform::gpu::record
