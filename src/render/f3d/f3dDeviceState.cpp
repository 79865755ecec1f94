// f3dDevice: the binding slots, the state-object caches with their recorded
// blocks, texture bindings, and the two flushes that send the difference
// between the slots and what was last sent.
#include <cstring>

#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"

namespace gpu = platform::gpu;

namespace {

// Description enumerations → device values (out-of-range fields read the first entry).
constexpr uint32_t kCompare[8] = {gpu::kCmpNever,   gpu::kCmpLess,     gpu::kCmpEqual,        gpu::kCmpLessEqual,
                                  gpu::kCmpGreater, gpu::kCmpNotEqual, gpu::kCmpGreaterEqual, gpu::kCmpAlways};
// Blend fields are 4 bits wide, so indices 12 to 15 fall outside this table and Lookup maps them
// to entry 0.
constexpr uint32_t kBlendFactors[12] = {
    gpu::kBlendZero,         gpu::kBlendOne,          gpu::kBlendSrcColor,  gpu::kBlendInvSrcColor,
    gpu::kBlendSrcAlpha,     gpu::kBlendInvSrcAlpha,  gpu::kBlendDestAlpha, gpu::kBlendInvDestAlpha,
    gpu::kBlendDestColor,    gpu::kBlendInvDestColor, gpu::kBlendBlendFactor, gpu::kBlendInvBlendFactor};
// The blend-op fields are 3 bits wide; values 5 to 7 read entry 0 through Lookup.
constexpr uint32_t kBlendOps[5] = {gpu::kBlendOpAdd, gpu::kBlendOpSubtract, gpu::kBlendOpRevSubtract, gpu::kBlendOpMin,
                                   gpu::kBlendOpMax};
// Stencil-op fields are 3 bits wide, so the direct indexing in RecordDepthStencilBlock always
// stays within these 8 entries.
constexpr uint32_t kStencilOps[8] = {gpu::kStencilOpKeep,    gpu::kStencilOpZero,    gpu::kStencilOpReplace,
                                     gpu::kStencilOpIncrSat, gpu::kStencilOpDecrSat, gpu::kStencilOpInvert,
                                     gpu::kStencilOpIncr,    gpu::kStencilOpDecr};
// The fill field is 2 bits wide; its value 3 reads entry 0 through Lookup.
constexpr uint32_t kFillModes[3] = {gpu::kFillPoint, gpu::kFillWireframe, gpu::kFillSolid};
// The cull field is 2 bits wide; its value 3 reads entry 0 through Lookup.
constexpr uint32_t kCullModes[3] = {gpu::kCullNone, gpu::kCullCw, gpu::kCullCcw};
// The address fields are 3 bits wide; values 5 to 7 read entry 0 through Lookup.
constexpr uint32_t kAddressModes[5] = {gpu::kAddressWrap, gpu::kAddressMirror, gpu::kAddressClamp, gpu::kAddressBorder,
                                       gpu::kAddressMirrorOnce};

// Lookup indexes the table when in range and returns the first entry otherwise, never reading past
// the end.
template <size_t N>
uint32_t Lookup(const uint32_t (&table)[N], uint32_t index) {
    return index < N ? table[index] : table[0];
}

// Used throughout as (word, first bit, width); for example, Bits(w, 8, 3) is the three-bit field
// that starts at bit 8.
uint32_t Bits(uint32_t word, uint32_t first, uint32_t count) { return f3dKeyBits(word, first, count); }

// Words per constant file: each float or int register takes 4 words and each bool register 1.
// CreateDefaultStateObjects lays the files out back to back in m_constantStore in this order.
constexpr uint32_t kConstantWords[kf3dConstantFileCount] = {
    kf3dVertexFloatRegisters * 4, kf3dIntRegisters * 4, kf3dBoolRegisters,
    kf3dPixelFloatRegisters * 4,  kf3dIntRegisters * 4, kf3dBoolRegisters};

}  // namespace

// Slots below kf3dPixelSamplerSlots keep their own number; later slots move to the native vertex
// samplers, so slot kf3dPixelSamplerSlots + 1 becomes kVertexSamplerBase + 1.
uint32_t f3dDevice::NativeSampler(uint32_t slot) {
    return slot < kf3dPixelSamplerSlots ? slot : gpu::kVertexSamplerBase + (slot - kf3dPixelSamplerSlots);
}

// ---------------------------------------------------------------------------
// Binding slots

void f3dDevice::SetTargetSize(f3dSurface* surface) {
    // A null surface gives a 1 by 1 size.
    const uint32_t w = surface ? surface->GetWidth() : 1;
    const uint32_t h = surface ? surface->GetHeight() : 1;
    // The viewport is reset to cover the whole target with depth range 0 to 1, which replaces any
    // viewport set before.
    m_viewport = f3dViewport{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h), 0.0f, 1.0f};
    m_targetWidth = w;
    m_targetHeight = h;
    m_targetDirty |= kf3dDirtyViewport;
}

void f3dDevice::SetRenderTarget(uint32_t slot, f3dSurface* surface) {
    // Slots outside the table are ignored.
    if (slot >= kf3dRenderTargetSlots) return;
    m_targets[slot] = surface;
    if (slot == 0) {
        // Target 0 decides the size; with no colour surface the depth surface's size is used.
        SetTargetSize(surface ? surface : m_depth);
        // A change of target 0 turns an enabled scissor off, so an old rectangle never clips the
        // new target.
        if (m_scissorEnable) {
            m_scissorEnable = false;
            m_targetDirty |= kf3dDirtyScissor;
        }
    }
    // Each colour slot has its own dirty bit: bit 0 for slot 0, bit 1 for slot 1, and so on.
    m_targetDirty |= 1u << slot;
}

void f3dDevice::SetDepthStencil(f3dSurface* surface) {
    m_depth = surface;
    // The depth surface sets the size only while no colour surface is in slot 0.
    if (!m_targets[0]) SetTargetSize(surface);
    m_targetDirty |= kf3dDirtyDepth;
}

void f3dDevice::SetSRGBWrite(bool on) {
    // Setting the same value again marks nothing dirty.
    if (m_srgbWrite == on) return;
    m_srgbWrite = on;
    m_targetDirty |= kf3dDirtyColourTargets;
}

void f3dDevice::SetViewport(const f3dViewport& viewport) {
    m_viewport = viewport;
    m_targetDirty |= kf3dDirtyViewport;
}

void f3dDevice::SetScissorRect(const f3dRect& rect) {
    m_scissor = rect;
    m_targetDirty |= kf3dDirtyScissor;
}

void f3dDevice::SetScissorEnable(bool on) {
    m_scissorEnable = on;
    m_targetDirty |= kf3dDirtyScissor;
}

void f3dDevice::SetClipPlanes(uint32_t count, const float (*planes)[4]) {
    // Counts above kf3dMaxClipPlanes are cut to that limit, and null planes mean no planes. The
    // planes are only stored here; FlushState sends them.
    if (count > kf3dMaxClipPlanes) count = kf3dMaxClipPlanes;
    if (!planes) count = 0;
    m_clipPlaneCount = count;
    for (uint32_t i = 0; i < count; ++i) std::memcpy(m_clipPlanes[i], planes[i], sizeof(m_clipPlanes[i]));
    m_stateDirty |= kf3dDirtyClipPlanes;
}

namespace {
// Rebind leaves the counts alone when the pointers are equal; otherwise the new object gains its
// reference before the old one loses its own.
template <class T>
void Rebind(T*& slot, T* object) {
    if (slot == object) return;
    if (object) object->AddRef();
    if (slot) slot->Release();
    slot = object;
}
}  // namespace

void f3dDevice::SetVertexShader(f3dVertexShader* shader) {
    Rebind(m_vertexShader, shader);
    // A new vertex shader also marks the clip planes dirty, so they are sent again with it.
    m_stateDirty |= kf3dDirtyVertex | kf3dDirtyClipPlanes;
}

void f3dDevice::SetPixelShader(f3dPixelShader* shader) {
    Rebind(m_pixelShader, shader);
    m_stateDirty |= kf3dDirtyPixel;
}

void f3dDevice::SetBlendState(f3dBlendState* state) {
    // A null state falls back to the default object, so while defaults exist this slot is never
    // empty.
    Rebind(m_blend, state ? state : m_defaultBlend);
    m_stateDirty |= kf3dDirtyBlend;
}

void f3dDevice::SetDepthStencilState(f3dDepthStencilState* state) {
    Rebind(m_depthStencil, state ? state : m_defaultDepthStencil);
    m_stateDirty |= kf3dDirtyDepthStencil;
}

void f3dDevice::SetRasterState(f3dRasterState* state) {
    Rebind(m_raster, state ? state : m_defaultRaster);
    m_stateDirty |= kf3dDirtyRaster;
}

void f3dDevice::SetTextureBinding(uint32_t slot, f3dTextureBinding* binding) {
    // The slot keeps a plain pointer without a reference; ReleaseTextureBinding clears every slot
    // that still names a binding when it goes.
    if (slot >= kf3dSamplerSlots) return;
    m_samplers[slot] = binding;
    // The dirty bit equals the slot bit, matching the kf3dDirtySamplers bits that FlushState
    // walks.
    m_stateDirty |= 1u << slot;
}

void f3dDevice::UploadConstants(uint32_t file, uint32_t first, uint32_t count) {
    // A bad file or a first register past the end does nothing. A count reaching past the end is
    // cut down, and m_uploadFirst is recorded even when the count then becomes 0.
    if (file >= kf3dConstantFileCount || first >= f3dConstantRegisterCount(file)) return;
    if (count > f3dConstantRegisterCount(file) - first) count = f3dConstantRegisterCount(file) - first;
    m_uploadFirst[file] = first;
    if (count == 0) return;
    // Data is read from the shadow copy: for the vertex float file (4 words per register), first =
    // 2 starts 8 words in.
    const uint32_t* data = m_constants[file] + first * f3dConstantRegisterWords(file);
    const auto* f = reinterpret_cast<const float*>(data);
    const auto* i = reinterpret_cast<const int32_t*>(data);
    switch (file) {
        case kf3dVertexConstantsF: m_native->SetVertexShaderConstantF(first, f, count); break;
        case kf3dVertexConstantsI: m_native->SetVertexShaderConstantI(first, i, count); break;
        case kf3dVertexConstantsB: m_native->SetVertexShaderConstantB(first, i, count); break;
        case kf3dPixelConstantsF: m_native->SetPixelShaderConstantF(first, f, count); break;
        case kf3dPixelConstantsI: m_native->SetPixelShaderConstantI(first, i, count); break;
        // The default branch is only reached for the remaining file, the pixel bool constants.
        default: m_native->SetPixelShaderConstantB(first, i, count); break;
    }
}

void f3dDevice::SetConstants(uint32_t file, uint32_t first, const void* data, uint32_t count) {
    // The same range checks as UploadConstants apply, plus a null data pointer does nothing.
    if (file >= kf3dConstantFileCount || !data || first >= f3dConstantRegisterCount(file)) return;
    if (count > f3dConstantRegisterCount(file) - first) count = f3dConstantRegisterCount(file) - first;
    const uint32_t words = f3dConstantRegisterWords(file);
    // Words are 4 bytes, so 3 float registers copy 3 * 4 * 4 = 48 bytes. The shadow copy is
    // written before the upload reads from it.
    std::memcpy(m_constants[file] + first * words, data, size_t(count) * words * 4);
    UploadConstants(file, first, count);
}

// ---------------------------------------------------------------------------
// Directly cached states

void f3dDevice::SetBlendFactor(f3dColour colour) {
    // Each of these three states is sent only when the value changes, and the cached value is what
    // SendCachedStates sends again.
    if (colour.value == m_blendFactor) return;
    m_blendFactor = colour.value;
    m_native->SetRenderState(gpu::kRsBlendFactor, colour.value);
}

void f3dDevice::SetAlphaRef(uint8_t value) {
    if (value == m_alphaRef) return;
    m_alphaRef = value;
    m_native->SetRenderState(gpu::kRsAlphaRef, value);
}

void f3dDevice::SetStencilRef(uint8_t value) {
    if (value == m_stencilRef) return;
    m_stencilRef = value;
    m_native->SetRenderState(gpu::kRsStencilRef, value);
}

// Sends every cached value unconditionally. Clip enable and scissor enable use the last values
// sent, not the values currently requested.
void f3dDevice::SendCachedStates() {
    m_native->SetRenderState(gpu::kRsBlendFactor, m_blendFactor);
    m_native->SetRenderState(gpu::kRsAlphaRef, m_alphaRef);
    m_native->SetRenderState(gpu::kRsStencilRef, m_stencilRef);
    m_native->SetRenderState(gpu::kRsClipPlaneEnable, m_sentClipMask);
    m_native->SetRenderState(gpu::kRsScissorTestEnable, m_sentScissorEnable);
}

// ---------------------------------------------------------------------------
// State objects

namespace {

template <class State, class Key>
State* FindState(fTreeMap<Key, State*>& map, const Key& key) {
    // A hit gains a reference for the caller.
    auto it = map.Find(key);
    if (it == map.End()) return nullptr;
    it->value->AddRef();
    return it->value;
}

template <class State, class Key>
State* InsertState(f3dDevice* device, fTreeMap<Key, State*>& map, const Key& key) {
    State* state = f3dObjectPool<State>::New(device, key);
    if (!state) return nullptr;
    // If the key cannot be inserted, the object goes straight back to the pool and null is
    // returned.
    if (!map.Insert(key, state).second) {
        f3dObjectPool<State>::Delete(state);  // not in the cache
        return nullptr;
    }
    return state;
}

}  // namespace

// Recording succeeds only when the native device answers kOk.
bool f3dDevice::BeginBlock() { return m_native->BeginStateBlock() == gpu::kOk; }

gpu::StateBlock* f3dDevice::EndBlock() {
    gpu::StateBlock* block = nullptr;
    // A failed end of recording gives a null block, which ApplyBlock later skips.
    return m_native->EndStateBlock(&block) == gpu::kOk ? block : nullptr;
}

f3dBlendState* f3dDevice::CreateBlendState(const f3dBlendDesc& desc) {
    // The description is packed into a key, so equal descriptions share one object; a block is
    // recorded only for a newly made object.
    const f3dBlendKey key = f3dPackBlendKey(desc);
    if (f3dBlendState* found = FindState(m_blendStates, key)) return found;
    f3dBlendState* state = InsertState(this, m_blendStates, key);
    if (state) RecordBlendBlock(state);
    return state;
}

f3dDepthStencilState* f3dDevice::CreateDepthStencilState(const f3dDepthStencilDesc& desc) {
    const f3dDepthStencilKey key = f3dPackDepthStencilKey(desc);
    if (f3dDepthStencilState* found = FindState(m_depthStencilStates, key)) return found;
    f3dDepthStencilState* state = InsertState(this, m_depthStencilStates, key);
    if (state) RecordDepthStencilBlock(state);
    return state;
}

f3dRasterState* f3dDevice::CreateRasterState(const f3dRasterDesc& desc) {
    const f3dRasterKey key = f3dPackRasterKey(desc);
    if (f3dRasterState* found = FindState(m_rasterStates, key)) return found;
    f3dRasterState* state = InsertState(this, m_rasterStates, key);
    if (state) RecordRasterBlock(state);
    return state;
}

f3dSamplerState* f3dDevice::CreateSamplerState(const f3dSamplerDesc& desc) {
    // The key also includes the device's maximum anisotropy and m_mipBias, so one description can
    // map to different objects when those values differ.
    const f3dSamplerKey key = f3dPackSamplerKey(desc, m_caps.maxAnisotropy, m_mipBias);
    if (f3dSamplerState* found = FindState(m_samplerStates, key)) return found;
    return InsertState(this, m_samplerStates, key);  // blocks are recorded per slot on first use
}

void f3dDevice::RecordBlendBlock(f3dBlendState* state) {
    // Any earlier block is released before recording again, which lets RecordStateObjects rebuild
    // blocks in place.
    if (state->m_block) state->m_block->Release();
    const f3dBlendKey key = state->m_key;
    state->m_block = RecordBlock([&] {
        const uint32_t w = key.word;
        // Bits 1 to 3 hold the alpha test function; Always turns alpha testing off instead of
        // sending a test that always passes.
        const uint32_t func = Bits(w, 1, 3);
        if (func == kf3dCompareAlways) {
            m_native->SetRenderState(gpu::kRsAlphaTestEnable, 0);
        } else {
            m_native->SetRenderState(gpu::kRsAlphaTestEnable, 1);
            m_native->SetRenderState(gpu::kRsAlphaFunc, kCompare[func]);
        }
        // A zero in bits 4 to 7 turns blending off. The colour fields are op at bits 8 to 10,
        // source at 11 to 14 and dest at 15 to 18.
        if (Bits(w, 4, 4) == 0) {
            m_native->SetRenderState(gpu::kRsAlphaBlendEnable, 0);
        } else {
            m_native->SetRenderState(gpu::kRsAlphaBlendEnable, 1);
            m_native->SetRenderState(gpu::kRsSrcBlend, Lookup(kBlendFactors, Bits(w, 11, 4)));
            m_native->SetRenderState(gpu::kRsDestBlend, Lookup(kBlendFactors, Bits(w, 15, 4)));
            m_native->SetRenderState(gpu::kRsBlendOp, Lookup(kBlendOps, Bits(w, 8, 3)));
            // The alpha fields lie as the colour fields do, 11 bits higher.
            if (Bits(w, 19, 11) != Bits(w, 8, 11)) {
                // Separate alpha blending is enabled only when the 11 alpha bits differ from the
                // 11 colour bits; its op is at bits 19 to 21, source at 22 to 25 and dest at 26 to
                // 29.
                m_native->SetRenderState(gpu::kRsSeparateAlphaBlendEnable, 1);
                m_native->SetRenderState(gpu::kRsSrcBlendAlpha, Lookup(kBlendFactors, Bits(w, 22, 4)));
                m_native->SetRenderState(gpu::kRsDestBlendAlpha, Lookup(kBlendFactors, Bits(w, 26, 4)));
                m_native->SetRenderState(gpu::kRsBlendOpAlpha, Lookup(kBlendOps, Bits(w, 19, 3)));
            } else {
                m_native->SetRenderState(gpu::kRsSeparateAlphaBlendEnable, 0);
            }
        }
        const uint32_t writeStates[4] = {gpu::kRsColorWriteEnable, gpu::kRsColorWriteEnable1,
                                         gpu::kRsColorWriteEnable2, gpu::kRsColorWriteEnable3};
        // Each of the four targets gets the low 4 bits of its own write mask.
        for (uint32_t i = 0; i < 4; ++i) m_native->SetRenderState(writeStates[i], key.writeMask[i] & 0xFu);
    });
}

void f3dDevice::RecordDepthStencilBlock(f3dDepthStencilState* state) {
    if (state->m_block) state->m_block->Release();
    const f3dDepthStencilKey key = state->m_key;
    state->m_block = RecordBlock([&] {
        const uint32_t w = key.word;
        // Bit 0 is depth write and bits 1 to 3 are the depth function.
        const uint32_t write = w & 1u, func = Bits(w, 1, 3);
        // A test that always passes with no writing turns depth testing off entirely.
        if (func == kf3dCompareAlways && write == 0) {
            m_native->SetRenderState(gpu::kRsZEnable, 0);
        } else {
            m_native->SetRenderState(gpu::kRsZEnable, 1);
            m_native->SetRenderState(gpu::kRsZWriteEnable, write);
            m_native->SetRenderState(gpu::kRsZFunc, kCompare[func]);
        }
        // The front face uses bits 4 to 15 and the back face bits 16 to 27. Each face holds fail
        // at bits 0 to 2, depth-fail at 3 to 5, pass at 6 to 8 and function at 9 to 11.
        const uint32_t front = Bits(w, 4, 12), back = Bits(w, 16, 12);
        const uint32_t off = uint32_t(kf3dCompareAlways) << 9;  // Keep x 3, Always
        // Stencil is turned off only when both faces are Keep, Keep, Keep with function Always;
        // the early return then also skips the masks.
        if (front == off && back == off) {
            m_native->SetRenderState(gpu::kRsStencilEnable, 0);
            return;
        }
        m_native->SetRenderState(gpu::kRsStencilEnable, 1);
        m_native->SetRenderState(gpu::kRsStencilFail, kStencilOps[Bits(front, 0, 3)]);
        m_native->SetRenderState(gpu::kRsStencilZFail, kStencilOps[Bits(front, 3, 3)]);
        m_native->SetRenderState(gpu::kRsStencilPass, kStencilOps[Bits(front, 6, 3)]);
        m_native->SetRenderState(gpu::kRsStencilFunc, kCompare[Bits(front, 9, 3)]);
        // Two-sided stencil is enabled only when the back face differs from the front.
        if (back != front) {
            m_native->SetRenderState(gpu::kRsTwoSidedStencilMode, 1);
            m_native->SetRenderState(gpu::kRsCcwStencilFail, kStencilOps[Bits(back, 0, 3)]);
            m_native->SetRenderState(gpu::kRsCcwStencilZFail, kStencilOps[Bits(back, 3, 3)]);
            m_native->SetRenderState(gpu::kRsCcwStencilPass, kStencilOps[Bits(back, 6, 3)]);
            m_native->SetRenderState(gpu::kRsCcwStencilFunc, kCompare[Bits(back, 9, 3)]);
        } else {
            m_native->SetRenderState(gpu::kRsTwoSidedStencilMode, 0);
        }
        m_native->SetRenderState(gpu::kRsStencilMask, key.readMask);
        m_native->SetRenderState(gpu::kRsStencilWriteMask, key.writeMask);
    });
}

void f3dDevice::RecordRasterBlock(f3dRasterState* state) {
    if (state->m_block) state->m_block->Release();
    const f3dRasterKey key = state->m_key;
    state->m_block = RecordBlock([&] {
        // Both bias values are passed to the render states as stored in the key.
        m_native->SetRenderState(gpu::kRsDepthBias, key.depthBias);
        m_native->SetRenderState(gpu::kRsSlopeScaleDepthBias, key.slopeScaledDepthBias);
        // The cull field is bits 2 to 3 and the fill field bits 0 to 1.
        m_native->SetRenderState(gpu::kRsCullMode, Lookup(kCullModes, Bits(key.mode, 2, 2)));
        m_native->SetRenderState(gpu::kRsFillMode, Lookup(kFillModes, Bits(key.mode, 0, 2)));
    });
}

gpu::StateBlock* f3dDevice::RecordSamplerBlock(f3dSamplerState* state, uint32_t slot) {
    // Sampler blocks are recorded per slot when first needed and kept on the state object; a slot
    // outside the table gives null.
    if (slot >= kf3dSamplerSlots) return nullptr;
    if (state->m_blocks[slot]) return state->m_blocks[slot];
    const f3dSamplerKey key = state->m_key;
    const uint32_t sampler = NativeSampler(slot);
    state->m_blocks[slot] = RecordBlock([&] {
        const uint32_t w = key.word;
        // Filter bits 0 to 3: the anisotropic value selects anisotropic minification with linear
        // magnification and mip filtering; any other value reads each flag bit separately.
        const uint32_t filter = Bits(w, 0, 4);
        // The max mip field is bits 18 to 21 and the min mip field bits 22 to 25.
        const uint32_t maxMip = Bits(w, 18, 4), minMip = Bits(w, 22, 4);
        uint32_t minFilter, magFilter, mipFilter;
        if (filter == kf3dFilterAnisotropic) {
            minFilter = gpu::kFilterAnisotropic;
            magFilter = mipFilter = gpu::kFilterLinear;
        } else {
            minFilter = (filter & kf3dFilterMinLinear) ? gpu::kFilterLinear : gpu::kFilterPoint;
            magFilter = (filter & kf3dFilterMagLinear) ? gpu::kFilterLinear : gpu::kFilterPoint;
            mipFilter = (filter & kf3dFilterMipLinear) ? gpu::kFilterLinear : gpu::kFilterPoint;
        }
        // A max mip of 0 turns mip filtering off whatever the filter bits say.
        if (maxMip == 0) mipFilter = gpu::kFilterNone;
        m_native->SetSamplerState(sampler, gpu::kSampMinFilter, minFilter);
        m_native->SetSamplerState(sampler, gpu::kSampMagFilter, magFilter);
        // Bits 13 to 17 give the anisotropy, which is sent only for the anisotropic filter.
        if (filter == kf3dFilterAnisotropic) m_native->SetSamplerState(sampler, gpu::kSampMaxAnisotropy, Bits(w, 13, 5));
        m_native->SetSamplerState(sampler, gpu::kSampMipFilter, mipFilter);
        // The native maximum mip level receives the min mip field.
        m_native->SetSamplerState(sampler, gpu::kSampMaxMipLevel, minMip);
        // The bias is sent only when the two mip fields differ.
        if (maxMip != minMip) m_native->SetSamplerState(sampler, gpu::kSampMipMapLodBias, key.mipBias);
        // Address U is bits 4 to 6, V is bits 7 to 9 and W is bits 10 to 12.
        const uint32_t u = Bits(w, 4, 3), v = Bits(w, 7, 3), ww = Bits(w, 10, 3);
        m_native->SetSamplerState(sampler, gpu::kSampAddressU, Lookup(kAddressModes, u));
        m_native->SetSamplerState(sampler, gpu::kSampAddressV, Lookup(kAddressModes, v));
        m_native->SetSamplerState(sampler, gpu::kSampAddressW, Lookup(kAddressModes, ww));
        // The border colour is sent only when some axis uses the border mode.
        if (u == kf3dAddressBorder || v == kf3dAddressBorder || ww == kf3dAddressBorder)
            m_native->SetSamplerState(sampler, gpu::kSampBorderColor, key.borderColour);
    });
    return state->m_blocks[slot];
}

void f3dDevice::OnStateObjectDestroyed(f3dStateObject* object) {
    // The object leaves the object table first, then the cache of its own type, found by
    // dynamic_cast.
    m_objectTable.Forget(object);
    if (auto* blend = dynamic_cast<f3dBlendState*>(object)) {
        m_blendStates.EraseKey(blend->m_key);
    } else if (auto* depth = dynamic_cast<f3dDepthStencilState*>(object)) {
        m_depthStencilStates.EraseKey(depth->m_key);
    } else if (auto* raster = dynamic_cast<f3dRasterState*>(object)) {
        m_rasterStates.EraseKey(raster->m_key);
    } else if (auto* sampler = dynamic_cast<f3dSamplerState*>(object)) {
        m_samplerStates.EraseKey(sampler->m_key);
        // Its blocks go with it: no applied-block record may name them.
        for (gpu::StateBlock*& block : m_sentSamplerBlocks) block = nullptr;
    }
}

void f3dDevice::CreateDefaultStateObjects() {
    // Each file starts where the one before it ends: file 0 at offset 0, file 1 at
    // kf3dVertexFloatRegisters * 4, and so on.
    for (uint32_t f = 0, at = 0; f < kf3dConstantFileCount; at += kConstantWords[f], ++f) m_constants[f] = m_constantStore + at;
    // The defaults are made from default descriptions; each create call gives the device one
    // reference, and the Rebind calls below add one more for each slot.
    m_defaultBlend = CreateBlendState(f3dBlendDesc{});
    m_defaultDepthStencil = CreateDepthStencilState(f3dDepthStencilDesc{});
    m_defaultRaster = CreateRasterState(f3dRasterDesc{});
    Rebind(m_blend, m_defaultBlend);
    Rebind(m_depthStencil, m_defaultDepthStencil);
    Rebind(m_raster, m_defaultRaster);
    // All sampler slots are marked dirty so the first flush sends every slot.
    m_stateDirty |= kf3dDirtySamplers;
}

void f3dDevice::CreateDepthOnlyBlendState() {
    f3dBlendDesc desc;
    // With every write mask at 0, FlushState uses this state while target 0 is empty.
    for (uint8_t& mask : desc.writeMask) mask = 0;
    m_depthOnlyBlend = CreateBlendState(desc);
}

void f3dDevice::RecordStateObjects() {
    // Only blend, depth-stencil and raster blocks are recorded here; sampler blocks are recorded
    // per slot on first use.
    for (auto it = m_blendStates.Begin(); it != m_blendStates.End(); ++it) RecordBlendBlock(it->value);
    for (auto it = m_depthStencilStates.Begin(); it != m_depthStencilStates.End(); ++it)
        RecordDepthStencilBlock(it->value);
    for (auto it = m_rasterStates.Begin(); it != m_rasterStates.End(); ++it) RecordRasterBlock(it->value);
}

void f3dDevice::ReleaseStateBlocks() {
    // Blocks of all four kinds go, including sampler blocks.
    for (auto it = m_blendStates.Begin(); it != m_blendStates.End(); ++it) it->value->ReleaseBlocks();
    for (auto it = m_depthStencilStates.Begin(); it != m_depthStencilStates.End(); ++it) it->value->ReleaseBlocks();
    for (auto it = m_rasterStates.Begin(); it != m_rasterStates.End(); ++it) it->value->ReleaseBlocks();
    for (auto it = m_samplerStates.Begin(); it != m_samplerStates.End(); ++it) it->value->ReleaseBlocks();
    // The records of applied sampler blocks are cleared so none names a released block.
    for (gpu::StateBlock*& block : m_sentSamplerBlocks) block = nullptr;
    ReleaseClearStateBlock();
}

void f3dDevice::ReleaseStateObjectCaches() {
    // Objects still referenced by callers outlive the device without blocks.
    auto detach = [](auto& map) {
        // Each object loses its blocks and its device pointer; the map is then emptied without
        // releasing the objects.
        for (auto it = map.Begin(); it != map.End(); ++it) {
            it->value->ReleaseBlocks();
            it->value->m_device = nullptr;
        }
        map.Clear();
    };
    detach(m_blendStates);
    detach(m_depthStencilStates);
    detach(m_rasterStates);
    detach(m_samplerStates);
}

// ---------------------------------------------------------------------------
// Texture bindings

f3dTextureBinding* f3dDevice::CreateTextureBinding(f3dTexture* texture, f3dSamplerState* sampler) {
    // A null texture or sampler gives no binding.
    if (!texture || !sampler) return nullptr;
    // An existing binding of this texture with the same sampler is shared and gains a reference.
    for (f3dTextureBinding* b = texture->m_bindings; b; b = b->m_next) {
        if (b->m_sampler != sampler) continue;
        b->AddRef();
        return b;
    }
    // A new binding holds one reference to its texture and one to its sampler, and it goes at the
    // head of the texture's binding list.
    f3dTextureBinding* binding = f3dObjectPool<f3dTextureBinding>::New(texture, sampler);
    if (!binding) return nullptr;
    texture->AddRef();
    sampler->AddRef();
    binding->m_next = texture->m_bindings;
    if (binding->m_next) binding->m_next->m_prev = binding;
    texture->m_bindings = binding;
    return binding;
}

void f3dDevice::ReleaseTextureBinding(f3dTextureBinding* binding) {
    if (!binding) return;
    // A binding still held elsewhere only loses one reference.
    if (binding->m_refs > 1) {
        --binding->m_refs;
        return;
    }
    // On the last release every slot naming the binding is emptied and marked dirty, so the next
    // flush clears that texture.
    for (uint32_t slot = 0; slot < kf3dSamplerSlots; ++slot) {
        if (m_samplers[slot] != binding) continue;
        m_samplers[slot] = nullptr;
        m_stateDirty |= 1u << slot;
    }
    f3dTexture* texture = binding->m_texture;
    // The binding is unlinked from its texture's list, with the texture's head updated when it was
    // first.
    if (binding->m_prev) binding->m_prev->m_next = binding->m_next;
    else texture->m_bindings = binding->m_next;
    if (binding->m_next) binding->m_next->m_prev = binding->m_prev;
    // The sampler pointer is read before the binding returns to the pool, and the texture and
    // sampler are released only after the binding is gone.
    f3dSamplerState* sampler = binding->m_sampler;
    m_objectTable.Forget(binding);
    f3dObjectPool<f3dTextureBinding>::Delete(binding);
    sampler->Release();
    texture->Release();
}

// ---------------------------------------------------------------------------
// Change notifications

void f3dDevice::OnSurfaceChanged(f3dSurface* surface) {
    // A surface in any colour slot marks all colour targets, the viewport and the scissor dirty.
    if (!surface) return;
    for (f3dSurface* target : m_targets)
        if (target == surface) m_targetDirty |= kf3dDirtyColourTargets | kf3dDirtyViewport | kf3dDirtyScissor;
    // The depth surface marks depth, viewport and scissor dirty.
    if (m_depth == surface) m_targetDirty |= kf3dDirtyDepth | kf3dDirtyViewport | kf3dDirtyScissor;
}

void f3dDevice::OnTextureChanged(f3dTexture* texture) {
    // Every slot whose binding names this texture is marked dirty; empty slots are skipped.
    for (uint32_t slot = 0; slot < kf3dSamplerSlots; ++slot)
        if (m_samplers[slot] && m_samplers[slot]->m_texture == texture) m_stateDirty |= 1u << slot;
}

// ---------------------------------------------------------------------------
// Flushes

void f3dDevice::SetNativeTarget(uint32_t slot, gpu::Surface* surface) {
    // The native call is skipped when the same surface was last sent.
    if (m_sentTargets[slot] == surface) return;
    // A null for target 0 is never sent, so the last surface sent to slot 0 stays bound.
    if (slot == 0 && !surface) return;  // target 0 cannot be empty
    m_native->SetRenderTarget(slot, surface);
    m_sentTargets[slot] = surface;
}

void f3dDevice::SetNativeDepth(gpu::Surface* surface) {
    if (m_sentDepth == surface) return;
    m_native->SetDepthStencilSurface(surface);
    // The depth surface is sent only when it changes.
    m_sentDepth = surface;
}

void f3dDevice::FlushTargets() {
    // Nothing is sent when no target bit is set.
    if (m_targetDirty == 0) return;
    if (m_targetDirty & kf3dDirtyDepth) SetNativeDepth(m_depth ? m_depth->GetNative() : nullptr);
    if (m_targetDirty & kf3dDirtyColourTargets) {
        uint32_t srgb = m_srgbWrite ? 1u : 0u;
        // Only the lower of the device limit and the slot count is cleared below.
        const uint32_t n = m_caps.maxRenderTargets < kf3dRenderTargetSlots ? m_caps.maxRenderTargets
                                                                             : kf3dRenderTargetSlots;
        // Slots 1 and up are emptied first, so the pass below always starts from empty slots above
        // 0.
        for (uint32_t i = 1; i < n; ++i) SetNativeTarget(i, nullptr);
        for (uint32_t i = 0; i < kf3dRenderTargetSlots; ++i) {
            f3dSurface* surface = m_targets[i];
            if (surface) {
                SetNativeTarget(i, surface->GetNative());
                // Any sRGB target turns sRGB writing on, even when m_srgbWrite is off.
                if (f3dFormatIsSRGB(surface->GetFormat())) srgb = 1;
                // Leaving depth-only mode marks blend dirty so FlushState goes back to the bound
                // blend state.
                if (m_depthOnly) {
                    m_depthOnly = false;
                    m_stateDirty |= kf3dDirtyBlend;
                }
            } else if (i == 0) {
                // With slot 0 empty, the target from GetDepthOnlyTarget(m_depth) fills it; if none
                // can be made, the last surface sent to slot 0 stays.
                f3dSurface* target = GetDepthOnlyTarget(m_depth);
                if (target && target->EnsureCreated()) SetNativeTarget(0, target->GetNative());
                // Entering depth-only mode marks blend dirty so FlushState uses the depth-only
                // blend state.
                if (!m_depthOnly) {
                    m_depthOnly = true;
                    m_stateDirty |= kf3dDirtyBlend;
                }
            } else {
                // The first empty slot above 0 ends the list: it and every higher slot are
                // cleared.
                for (uint32_t j = i; j < kf3dRenderTargetSlots; ++j) SetNativeTarget(j, nullptr);
                break;
            }
        }
        // The sRGB write state is sent only when it differs from the last value sent.
        if (srgb != m_sentSRGBWrite) {
            m_native->SetRenderState(gpu::kRsSrgbWriteEnable, srgb);
            m_sentSRGBWrite = srgb;
        }
    }
    if (m_targetDirty & kf3dDirtyViewport) {
        const f3dViewport& v = m_viewport;
        // The signed viewport fields are cast to unsigned for the native call.
        m_native->SetViewport(gpu::Viewport{static_cast<uint32_t>(v.x), static_cast<uint32_t>(v.y),
                                            static_cast<uint32_t>(v.width), static_cast<uint32_t>(v.height), v.minZ,
                                            v.maxZ});
    }
    if (m_targetDirty & kf3dDirtyScissor) {
        // The rectangle is sent only while the scissor is enabled; the enable state is sent only
        // when it changes.
        if (m_scissorEnable)
            m_native->SetScissorRect(gpu::Rect{m_scissor.left, m_scissor.top, m_scissor.right, m_scissor.bottom});
        const uint32_t enable = m_scissorEnable ? 1u : 0u;
        if (enable != m_sentScissorEnable) {
            m_native->SetRenderState(gpu::kRsScissorTestEnable, enable);
            m_sentScissorEnable = enable;
        }
    }
    // Every target bit is cleared, including bits that no branch above reads.
    m_targetDirty = 0;
}

void f3dDevice::ApplyBlock(gpu::StateBlock* block) {
    if (block) block->Apply();
}

void f3dDevice::SetFrequency(uint32_t stream, uint32_t value) {
    // Each stream's frequency is cached, so repeated values are not sent again.
    if (m_sentFrequency[stream] == value) return;
    m_native->SetStreamSourceFreq(stream, value);
    m_sentFrequency[stream] = value;
}

void f3dDevice::ReplaceUsedSamplers(uint32_t mask, uint32_t part) {
    // The part selects the pixel bits (0xFFFF) or the vertex bits (0xF0000). Newly used slots are
    // marked dirty and slots no longer used get a null texture. For example, with part 0xFFFF, old
    // 0b0110 and mask 0b0011, slot 0 becomes dirty, slot 2 is cleared and the low bits become
    // 0b0011.
    const uint32_t old = m_usedSamplers & part;
    m_stateDirty |= mask & ~old;
    for (uint32_t removed = old & ~mask; removed; removed &= removed - 1) {
        const uint32_t slot = static_cast<uint32_t>(__builtin_ctz(removed));
        m_native->SetTexture(NativeSampler(slot), nullptr);
    }
    m_usedSamplers = (m_usedSamplers & ~part) | mask;
}

bool f3dDevice::FlushVertex() {
    // The instance index and count are reset at the start of every vertex flush.
    m_instanceIndex = 0;
    m_instanceCount = 0;  // the per-vertex frequencies go back to 1 below
    // The declaration lives in the cache of the shader it was made for and
    // goes with that shader: when no new one is found none is kept, here or
    // in the native device, so no draw reads a released one.
    const bool hadDeclaration = m_declaration != nullptr;
    m_declaration = nullptr;
    f3dVertexDeclaration* declaration = nullptr;
    if (m_vertexShader) {
        f3dVertexStreamFormat* formats[kf3dVertexStreamSlots + 1] = {};
        // Formats are gathered up to the first stream without one; the extra entry keeps the array
        // null-ended.
        for (uint32_t s = 0; s < kf3dVertexStreamSlots && m_streams[s].format; ++s) formats[s] = m_streams[s].format;
        // The declaration comes from the vertex shader's cache, keyed by the bound formats.
        declaration = m_vertexShader->GetDeclaration(formats);
    }
    if (!declaration) {
        // Without a declaration the old one is removed from the native device and the flush fails.
        if (hadDeclaration) m_native->SetVertexDeclaration(nullptr);
        return false;
    }
    m_declaration = declaration;
    const bool instancing = m_caps.hardwareInstancing != 0;
    const uint32_t count = declaration->GetStreamCount();
    const uint32_t perVertex = declaration->GetPerVertexStreamCount();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = declaration->GetStreamSlot(i);
        if (s < kf3dVertexStreamSlots) {
            StreamHolder(s);
            const StreamSlot& slot = m_streams[s];
            uint32_t stride = slot.format ? slot.format->GetStride() : 0;
            // Streams from perVertex onward carry instance data. With hardware instancing they
            // step once per instance; without it their stride is 0, so every vertex reads the same
            // element.
            if (i >= perVertex) {
                if (instancing) SetFrequency(i, gpu::kStreamInstanceData | 1u);
                else stride = 0;
            } else {
                SetFrequency(i, 1);
            }
            m_native->SetStreamSource(i, slot.holder ? static_cast<gpu::VertexBuffer*>(slot.holder->native) : nullptr,
                                      slot.offset, stride);
        } else {
            SetFrequency(i, 1);
            f3dBufferHolder* holder = m_defaultStream ? m_defaultStream->GetHolder() : nullptr;
            m_native->SetStreamSource(i, holder ? static_cast<gpu::VertexBuffer*>(holder->native) : nullptr, 0, 0);
        }
    }
    m_native->SetVertexDeclaration(declaration->GetNative());
    // The shader is sent only once it exists natively and when it differs from the last one sent.
    // Its 4 sampler bits are then moved into the vertex part 0xF0000.
    if (m_vertexShader->EnsureCreated() && m_vertexShader->GetNative() != m_sentVertexShader) {
        m_sentVertexShader = m_vertexShader->GetNative();
        m_native->SetVertexShader(m_sentVertexShader);
        ReplaceUsedSamplers((m_vertexShader->GetSamplerMask() & 0xFu) << kf3dPixelSamplerSlots, 0xF0000u);
    }
    // Streams left over from a longer earlier declaration are unbound: if 4 were sent and the
    // count is now 2, streams 3 and 2 are cleared.
    for (uint32_t s = m_sentStreamCount; s > count; --s) m_native->SetStreamSource(s - 1, nullptr, 0, 0);
    m_sentStreamCount = count;
    return true;
}

void f3dDevice::FlushPixel() {
    f3dPixelShader* shader = m_pixelShader;
    uint32_t mask = 0;
    // With no pixel shader, the vertex shader's white pixel shader is used with a sampler mask of
    // 0, so no pixel sampler stays in use.
    if (shader) mask = shader->GetSamplerMask() & 0xFFFFu;
    else if (m_vertexShader) shader = m_vertexShader->GetWhitePixelShader();
    // Nothing is sent when there is no shader, it cannot be created, or it is the shader already
    // sent.
    if (!shader || !shader->EnsureCreated() || shader->GetNative() == m_sentPixelShader) return;
    m_sentPixelShader = shader->GetNative();
    m_native->SetPixelShader(m_sentPixelShader);
    ReplaceUsedSamplers(mask, 0xFFFFu);
}

bool f3dDevice::FlushState() {
    // Work happens in a fixed order: clip planes, raster, blend, depth-stencil, vertex, pixel,
    // then samplers.
    if (m_stateDirty == 0) return true;
    const uint32_t dirty = m_stateDirty;
    if (dirty & kf3dDirtyClipPlanes) {
        for (uint32_t i = 0; i < m_clipPlaneCount; ++i) m_native->SetClipPlane(i, m_clipPlanes[i]);
        // The enable mask has one bit per plane, so 3 planes give 0b111 and 0 planes give 0.
        const uint32_t mask = (1u << m_clipPlaneCount) - 1u;
        if (mask != m_sentClipMask) {
            m_native->SetRenderState(gpu::kRsClipPlaneEnable, mask);
            m_sentClipMask = mask;
        }
    }
    if ((dirty & kf3dDirtyRaster) && m_raster) ApplyBlock(m_raster->m_block);
    if (dirty & kf3dDirtyBlend) {
        // While target 0 is empty, the depth-only blend block replaces the bound blend state.
        if (m_depthOnly) {
            if (m_depthOnlyBlend) ApplyBlock(m_depthOnlyBlend->m_block);
        } else if (m_blend) {
            ApplyBlock(m_blend->m_block);
            const uint32_t coverage = m_blend->GetAlphaToCoverage() ? 1u : 0u;
            if (coverage != m_sentAlphaToCoverage) {
                m_sentAlphaToCoverage = coverage;
                // Without a vendor switch the flag changes and nothing is sent.
                if (m_atocState) m_native->SetRenderState(m_atocState, coverage ? m_atocOn : m_atocOff);
            }
        }
    }
    if ((dirty & kf3dDirtyDepthStencil) && m_depthStencil) ApplyBlock(m_depthStencil->m_block);
    // A failed vertex flush returns before m_stateDirty is cleared, so the next call sends every
    // dirty state again.
    if ((dirty & kf3dDirtyVertex) && !FlushVertex()) return false;
    if (dirty & kf3dDirtyPixel) FlushPixel();

    // Only dirty slots that the current shaders use are sent; other dirty sampler bits are cleared
    // at the end without being sent.
    for (uint32_t bits = m_stateDirty & m_usedSamplers & kf3dDirtySamplers; bits; bits &= bits - 1) {
        const uint32_t slot = static_cast<uint32_t>(__builtin_ctz(bits));
        const uint32_t sampler = NativeSampler(slot);
        f3dTextureBinding* binding = m_samplers[slot];
        f3dTexture* texture = binding ? binding->m_texture : nullptr;
        if (!texture) {
            // An empty slot leaves no stale texture behind.
            m_native->SetTexture(sampler, nullptr);
            continue;
        }
        // The slot's block is recorded on first use; if recording fails, the slot is sent with no
        // texture.
        gpu::StateBlock* block = RecordSamplerBlock(binding->m_sampler, slot);
        if (!block) {
            m_native->SetTexture(sampler, nullptr);
            continue;
        }
        // A block is applied only when it is not the block last applied to this slot.
        if (block != m_sentSamplerBlocks[slot]) {
            block->Apply();
            m_sentSamplerBlocks[slot] = block;
        }
        const uint8_t srgb = f3dFormatIsSRGB(texture->GetFormat()) ? 1 : 0;
        // The per-slot sRGB read state follows the texture's format and is sent only on change.
        if (srgb != m_sentSRGBTexture[slot]) {
            m_native->SetSamplerState(sampler, gpu::kSampSrgbTexture, srgb);
            m_sentSRGBTexture[slot] = srgb;
        }
        m_native->SetTexture(sampler, static_cast<gpu::BaseTexture*>(texture->GetNative()));
    }
    // All state bits are cleared only after a complete flush.
    m_stateDirty = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Restore

void f3dDevice::ForgetBoundState() {
    // Forgetting what was sent makes the next flushes send everything again.
    for (gpu::Surface*& target : m_sentTargets) target = nullptr;
    // The platform device binds its back buffer to target 0 after a reset.
    m_sentTargets[0] = m_backBuffer ? m_backBuffer->GetNative() : nullptr;
    m_sentDepth = nullptr;
    m_sentVertexShader = nullptr;
    m_sentPixelShader = nullptr;
    m_sentIndices = nullptr;
    for (gpu::StateBlock*& block : m_sentSamplerBlocks) block = nullptr;
    std::memset(m_sentSRGBTexture, 0, sizeof(m_sentSRGBTexture));
    m_sentAlphaToCoverage = 0;
    m_sentStreamCount = 0;
    // Frequencies go back to 1, matching the value FlushVertex sends for per-vertex streams.
    for (uint32_t& frequency : m_sentFrequency) frequency = 1;
    m_usedSamplers = 0;
    m_instanceIndex = 0;
    m_instanceCount = 0;
}

void f3dDevice::MarkAllStatesDirty() {
    // Setting every bit makes the next FlushTargets and FlushState send all state.
    m_targetDirty = 0xFFFFFFFFu;
    m_stateDirty = 0xFFFFFFFFu;
}

void f3dDevice::UnbindAll() {
    // Targets, depth and sampler slots hold no references, so they are simply cleared.
    for (f3dSurface*& target : m_targets) target = nullptr;
    m_depth = nullptr;
    for (f3dTextureBinding*& binding : m_samplers) binding = nullptr;
    // Rebind with null skips the default fallback of the setters, so these slots really become
    // empty.
    Rebind(m_vertexShader, static_cast<f3dVertexShader*>(nullptr));
    Rebind(m_pixelShader, static_cast<f3dPixelShader*>(nullptr));
    Rebind(m_blend, static_cast<f3dBlendState*>(nullptr));
    Rebind(m_depthStencil, static_cast<f3dDepthStencilState*>(nullptr));
    Rebind(m_raster, static_cast<f3dRasterState*>(nullptr));
    for (uint32_t s = 0; s < kf3dVertexStreamSlots; ++s) SetStreamSource(s, nullptr, 0);
    SetIndices(nullptr);
    auto drop = [](auto*& object) {
        if (object) object->Release();
        object = nullptr;
    };
    // The device's own references to the default and depth-only states go last, after the slots
    // are released.
    drop(m_defaultBlend);
    drop(m_defaultDepthStencil);
    drop(m_defaultRaster);
    drop(m_depthOnlyBlend);
}
