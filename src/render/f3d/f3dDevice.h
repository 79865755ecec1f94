// f3dDevice: the one render device. It owns the platform device, the
// capability record, the back-buffer surface and the device's fixed
// objects, makes the device objects (buffers, textures, surfaces, shaders,
// queries) from fixed-size pools, and runs the frame: begin (recovering a
// lost device), end, present.
#pragma once
#include <cstdint>
#include <vector>

#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDeviceObject.h"
#include "render/f3d/f3dDirect3D.h"
#include "core/cont/fTreeMap.h"
#include "render/f3d/f3dColour.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dQuery.h"
#include "render/f3d/f3dShader.h"
#include "render/f3d/f3dStateDesc.h"
#include "render/f3d/f3dStateObject.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexStreamFormat.h"

namespace platform::gpu {
class Device;
class Surface;
class Query;
class StateBlock;
class VertexShader;
class PixelShader;
class VertexDeclaration;
class IndexBuffer;
}  // namespace platform::gpu

constexpr uint32_t kf3dRenderTargetSlots = 4;
constexpr uint32_t kf3dDefaultStreamBytes = 36;

// Supported query kinds.
constexpr uint32_t kf3dQueryKindEvent = 0x1;
constexpr uint32_t kf3dQueryKindOcclusion = 0x2;

// The target dirty word.
constexpr uint32_t kf3dDirtyColourTargets = 0xF;  // bit n: colour target slot n
constexpr uint32_t kf3dDirtyDepth = 1u << 4;
constexpr uint32_t kf3dDirtyViewport = 1u << 5;
constexpr uint32_t kf3dDirtyScissor = 1u << 6;
// The state word: bits 0-15 pixel sampler slots, 16-19 vertex sampler slots.
constexpr uint32_t kf3dDirtySamplers = 0xFFFFF;
constexpr uint32_t kf3dDirtyClipPlanes = 1u << 22;
constexpr uint32_t kf3dDirtyRaster = 1u << 23;
constexpr uint32_t kf3dDirtyBlend = 1u << 24;
constexpr uint32_t kf3dDirtyDepthStencil = 1u << 25;
constexpr uint32_t kf3dDirtyVertex = 1u << 26;  // vertex shader, declaration and streams
constexpr uint32_t kf3dDirtyPixel = 1u << 27;
constexpr uint32_t kf3dDirtyIndices = 1u << 28;  // informational
constexpr uint32_t kf3dDirtyPipeline = 0x1F << 22;  // bits 22-28

constexpr uint32_t kf3dMaxClipPlanes = 6;

// Primitive types of the draw calls.
enum f3dPrimitive : uint32_t {
    kf3dPrimitiveNone = 0,
    kf3dPrimitivePointList = 1,
    kf3dPrimitiveLineList = 2,
    kf3dPrimitiveLineStrip = 3,
    kf3dPrimitiveTriangleList = 4,
    kf3dPrimitiveTriangleStrip = 5,
    kf3dPrimitiveQuadList = 6,  // drawn over the device's quad index buffer
    kf3dPrimitiveLineStrip2 = 7,
};

// Clear flags.
constexpr uint32_t kf3dClearColourTargets = 0xF;  // bit n: colour target slot n
constexpr uint32_t kf3dClearDepth = 0x10;
constexpr uint32_t kf3dClearStencil = 0x20;

// The most quads one draw over the 16-bit quad index buffer takes.
constexpr uint32_t kf3dQuadsPerDraw = 10922;

struct f3dViewport {
    int32_t x = 0, y = 0, width = 0, height = 0;
    float   minZ = 0.0f, maxZ = 1.0f;
};

struct f3dRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct f3dPoint {
    int32_t x = 0, y = 0;
};

// The six shader constant register files and their sizes in registers.
enum f3dConstantFile : uint32_t {
    kf3dVertexConstantsF = 0,
    kf3dVertexConstantsI = 1,
    kf3dVertexConstantsB = 2,
    kf3dPixelConstantsF = 3,
    kf3dPixelConstantsI = 4,
    kf3dPixelConstantsB = 5,
    kf3dConstantFileCount = 6,
};
constexpr uint32_t kf3dVertexFloatRegisters = 256;
constexpr uint32_t kf3dPixelFloatRegisters = 224;
constexpr uint32_t kf3dIntRegisters = 16;
constexpr uint32_t kf3dBoolRegisters = 16;
// Registers of a file, and 32-bit words per register (4, or 1 for bools).
// Inline: the effect program check, linked without the device, reads them.
inline uint32_t f3dConstantRegisterCount(uint32_t file) {
    switch (file) {
        case kf3dVertexConstantsF: return kf3dVertexFloatRegisters;
        case kf3dPixelConstantsF: return kf3dPixelFloatRegisters;
        case kf3dVertexConstantsI: case kf3dPixelConstantsI: return kf3dIntRegisters;
        case kf3dVertexConstantsB: case kf3dPixelConstantsB: return kf3dBoolRegisters;
        default: return 0;
    }
}
inline uint32_t f3dConstantRegisterWords(uint32_t file) {
    return file == kf3dVertexConstantsB || file == kf3dPixelConstantsB ? 1 : 4;
}

// The device's memory statistics.
class f3dMemoryStatistics {
public:
    virtual ~f3dMemoryStatistics() = default;
    virtual uint32_t GetAllocatedBytes() const = 0;
    virtual uint32_t GetPeakAllocatedBytes() const = 0;
    virtual void ResetPeak() = 0;
    // A counting window: begin sets the flag and zeroes the counter, end
    // clears the flag and returns the counter.
    virtual void BeginCounting() = 0;
    virtual uint32_t EndCounting() = 0;
};

class f3dDevice : public f3dMemoryStatistics, private f3dDeviceStateHooks {
public:
    // The first device created; later devices do not replace it.
    static f3dDevice* GetCurrent();

    void AddRef() { ++m_refs; }
    // Drops one reference; the last destroys the device.
    void Release();
    uint16_t GetRefCount() const { return m_refs; }

    // Recovers a lost device when needed and opens the scene; false when
    // nothing is to be rendered this frame.
    bool BeginFrame();
    // Ends the scene; the result of the platform call.
    int32_t EndFrame();
    // Presents the back buffer, then waits until the GPU has finished the
    // previous frame.
    int32_t Present();

    // Factories: null when the object's pool cannot grow or the arguments
    // are out of range.
    f3dVertexBuffer* CreateVertexBuffer(f3dVertexStreamFormat* format, uint32_t count, uint16_t usage);
    f3dIndexBuffer* CreateIndexBuffer(uint32_t format, uint32_t count, uint16_t usage);
    f3dTexture* CreateTexture(uint32_t format, uint32_t width, uint32_t height, uint32_t levels, uint16_t flags);
    f3dTexture* CreateCubeTexture(uint32_t format, uint32_t size, uint32_t levels, uint16_t flags);
    f3dSurface* CreateSurface(uint32_t format, uint32_t multisample, uint32_t width, uint32_t height, uint16_t kind);
    f3dQuery* CreateQuery(uint32_t kind);
    f3dVertexShader* CreateVertexShader(const void* chunk);
    f3dPixelShader* CreatePixelShader(const void* chunk);
    // One shader per consecutive chunk of the bytes (kind 2 vertex, any
    // other pixel) after an empty entry 0; null when a chunk is damaged.
    f3dShaderList* CreateShaderList(const void* chunks, uint32_t bytes);
    // The colour target slot 0 needs while a depth surface is bound alone.
    f3dSurface* GetDepthOnlyTarget(f3dSurface* depth);

    // ----- Binding slots. Writers store the value and mark its dirty bits;
    // nothing reaches the platform device before the next flush. Target and
    // texture-binding slots hold no reference; shader, state-object, stream
    // and index slots hold one.
    // Slot 0 also sets the viewport and the target size (from the target,
    // else the depth surface, else 1 x 1) and switches scissoring off.
    void SetRenderTarget(uint32_t slot, f3dSurface* surface);
    f3dSurface* GetRenderTarget(uint32_t slot) const {
        return slot < kf3dRenderTargetSlots ? m_targets[slot] : nullptr;
    }
    f3dSurface* GetBackBufferSurface() const { return m_backBuffer; }
    void SetDepthStencil(f3dSurface* surface);
    f3dSurface* GetDepthStencil() const { return m_depth; }
    void SetSRGBWrite(bool on);
    bool GetSRGBWrite() const { return m_srgbWrite; }
    void SetViewport(const f3dViewport& viewport);
    const f3dViewport& GetViewport() const { return m_viewport; }
    uint32_t GetTargetWidth() const { return m_targetWidth; }
    uint32_t GetTargetHeight() const { return m_targetHeight; }
    void SetScissorRect(const f3dRect& rect);
    void SetScissorEnable(bool on);
    const f3dRect& GetScissorRect() const { return m_scissor; }
    bool GetScissorEnable() const { return m_scissorEnable; }
    // Up to six planes of four floats (a, b, c, d).
    void SetClipPlanes(uint32_t count, const float (*planes)[4]);
    uint32_t GetClipPlaneCount() const { return m_clipPlaneCount; }
    void SetVertexShader(f3dVertexShader* shader);  // marks the vertex and clip-plane bits
    void SetPixelShader(f3dPixelShader* shader);
    f3dVertexShader* GetVertexShader() const { return m_vertexShader; }
    f3dPixelShader* GetPixelShader() const { return m_pixelShader; }
    // Null binds the device's default object of the kind.
    void SetBlendState(f3dBlendState* state);
    void SetDepthStencilState(f3dDepthStencilState* state);
    void SetRasterState(f3dRasterState* state);
    f3dBlendState* GetBlendState() const { return m_blend; }
    f3dDepthStencilState* GetDepthStencilState() const { return m_depthStencil; }
    f3dRasterState* GetRasterState() const { return m_raster; }
    f3dBlendState* GetDefaultBlendState() const { return m_defaultBlend; }
    f3dDepthStencilState* GetDefaultDepthStencilState() const { return m_defaultDepthStencil; }
    f3dRasterState* GetDefaultRasterState() const { return m_defaultRaster; }
    f3dBlendState* GetDepthOnlyBlendState() const { return m_depthOnlyBlend; }
    // Sampler slots 0-15 pixel, 16-19 vertex.
    void SetTextureBinding(uint32_t slot, f3dTextureBinding* binding);
    f3dTextureBinding* GetTextureBinding(uint32_t slot) const {
        return slot < kf3dSamplerSlots ? m_samplers[slot] : nullptr;
    }
    // Added to every sampler's mip bias of the sampler states made afterwards.
    void SetMipBias(float bias) { m_mipBias = bias; }
    float GetMipBias() const { return m_mipBias; }
    // Bits 0-15: pixel samplers the current pixel shader reads; 16-19: vertex samplers.
    uint32_t GetUsedSamplerMask() const { return m_usedSamplers; }

    // Dirty words.
    void MarkTargetsDirty(uint32_t bits) { m_targetDirty |= bits; }
    void MarkStateDirty(uint32_t bits) { m_stateDirty |= bits; }
    uint32_t GetTargetDirty() const { return m_targetDirty; }
    uint32_t GetStateDirty() const { return m_stateDirty; }

    // Shader constants: the shadow copy of a register file (words as
    // f3dConstantRegisterWords gives them), written by callers and sent by
    // UploadConstants; SetConstants copies into the shadow and uploads.
    uint32_t* GetConstantShadow(uint32_t file) { return file < kf3dConstantFileCount ? m_constants[file] : nullptr; }
    void UploadConstants(uint32_t file, uint32_t first, uint32_t count);
    void SetConstants(uint32_t file, uint32_t first, const void* data, uint32_t count);
    // The first register of the last upload of the file.
    uint32_t GetLastUploadFirst(uint32_t file) const { return file < kf3dConstantFileCount ? m_uploadFirst[file] : 0; }

    // Directly cached states: sent at once when the value differs.
    void SetBlendFactor(f3dColour colour);
    void SetAlphaRef(uint8_t value);
    void SetStencilRef(uint8_t value);

    // State objects: a referenced object (the existing one for an equal
    // description), null only when memory runs out.
    f3dBlendState* CreateBlendState(const f3dBlendDesc& desc);
    f3dDepthStencilState* CreateDepthStencilState(const f3dDepthStencilDesc& desc);
    f3dRasterState* CreateRasterState(const f3dRasterDesc& desc);
    f3dSamplerState* CreateSamplerState(const f3dSamplerDesc& desc);
    uint32_t GetBlendStateCount() const { return m_blendStates.Count(); }
    uint32_t GetDepthStencilStateCount() const { return m_depthStencilStates.Count(); }
    uint32_t GetRasterStateCount() const { return m_rasterStates.Count(); }
    uint32_t GetSamplerStateCount() const { return m_samplerStates.Count(); }
    // The texture's binding with the sampler state (one more reference) or
    // a new one; null when the binding pool is exhausted or an argument is null.
    f3dTextureBinding* CreateTextureBinding(f3dTexture* texture, f3dSamplerState* sampler);
    // The last reference first leaves every sampler slot that holds it.
    void ReleaseTextureBinding(f3dTextureBinding* binding);

    // Change notifications of the device objects.
    void OnSurfaceChanged(f3dSurface* surface);
    void OnTextureChanged(f3dTexture* texture);

    // Send the difference between the slots and what was last sent.
    void FlushTargets();
    // False when no vertex declaration fits the vertex shader and streams.
    bool FlushState();

    // ----- Draw submission.
    // Binds a user buffer (null empties the slot); the format is the given
    // one, else the buffer's; vertex 0 is first vertex x stride bytes in.
    void SetStreamSource(uint32_t slot, f3dVertexBuffer* buffer, uint32_t firstVertex,
                         f3dVertexStreamFormat* format = nullptr);
    // The same with vertex 0 at a byte offset into the buffer, which need
    // not be a multiple of the stride (records of several formats that
    // share one buffer).
    void SetStreamSourceBytes(uint32_t slot, f3dVertexBuffer* buffer, uint32_t byteOffset,
                              f3dVertexStreamFormat* format = nullptr);
    f3dVertexBuffer* GetStreamBuffer(uint32_t slot) const {
        return slot < kf3dVertexStreamSlots ? m_streams[slot].buffer : nullptr;
    }
    // The Direct3D buffer holder bound in the slot (a user buffer's or a ring's).
    f3dBufferHolder* GetStreamHolder(uint32_t slot) const {
        return slot < kf3dVertexStreamSlots ? m_streams[slot].holder : nullptr;
    }
    uint32_t GetStreamOffset(uint32_t slot) const {
        return slot < kf3dVertexStreamSlots ? m_streams[slot].offset : 0;
    }
    // Reserves count vertices of the format in the vertex ring and binds
    // them to the slot; the write pointer, or null (skip the drawing).
    void* LockStreamVertices(uint32_t slot, f3dVertexStreamFormat* format, uint32_t count);
    void UnlockStream(uint32_t slot);
    // Binds a user index buffer (null: none).
    void SetIndices(f3dIndexBuffer* buffer);
    f3dIndexBuffer* GetIndices() const { return m_indexBuffer; }
    f3dBufferHolder* GetIndexHolder() const { return m_indexHolder; }
    uint32_t GetIndexBase() const { return m_indexBase; }
    // Reserves count indices (rounded up to 8) in the ring of the format
    // (R16u: 16-bit, else 32-bit) and binds it; null on failure.
    void* LockImmediateIndices(uint32_t format, uint32_t count);
    // Advances the ring by the used count rounded up to 8 and unlocks it.
    void UnlockImmediateIndices(uint32_t used);
    void Draw(uint32_t primitive, uint32_t primitiveCount, uint32_t firstVertex);
    void DrawIndexed(uint32_t primitive, uint32_t primitiveCount, uint32_t lowestVertex, uint32_t vertexEnd,
                     uint32_t firstIndex, int32_t baseVertex);
    void DrawIndexedInstanced(uint32_t primitive, uint32_t primitiveCount, uint32_t instanceCount,
                              uint32_t lowestVertex, uint32_t vertexEnd, uint32_t firstIndex, int32_t baseVertex);
    void Clear(uint32_t flags, f3dColour colour, float depth, uint8_t stencil);
    void ClearF(uint32_t flags, const f3dColourF& colour, float depth, uint8_t stencil);
    // Copies what the colour slot holds (the rectangle, null: all of it)
    // to the destination at the point (null: 0, 0). The trailing words
    // are accepted and ignored.
    void ResolveTarget(uint32_t slot, const f3dRect* source, f3dSurface* destination, const f3dPoint* point,
                       uint32_t = 0, uint32_t = 0, uint32_t = 0);
    void ResolveToTexture(uint32_t slot, const f3dRect* source, f3dTexture* destination, const f3dPoint* point,
                          uint32_t face, uint32_t level, uint32_t = 0, uint32_t = 0);
    void CopySurface(f3dSurface* source, const f3dRect* sourceRect, f3dSurface* destination,
                     const f3dRect* destinationRect);

    // Ring and quad-buffer figures (for tests and statistics).
    uint32_t GetVertexRingCapacity() const { return m_vertexRingCapacity; }
    uint32_t GetVertexRingPosition() const { return m_vertexRingPosition; }
    uint32_t GetIndexRingCapacity(bool wide) const { return m_indexRings[wide].capacity; }
    uint32_t GetIndexRingPosition(bool wide) const { return m_indexRings[wide].position; }
    uint32_t GetQuadCapacity() const { return m_quadCapacity; }
    bool IsDepthOnlyBound() const { return m_depthOnly; }
    bool HasClearStateBlock() const { return m_clearBlock != nullptr; }

    // The memory statistics.
    uint32_t GetAllocatedBytes() const override { return m_allocatedBytes; }
    uint32_t GetPeakAllocatedBytes() const override { return m_peakBytes; }
    void ResetPeak() override { m_peakBytes = m_allocatedBytes; }
    void BeginCounting() override {
        m_counting = true;
        m_countingValue = 0;
    }
    uint32_t EndCounting() override {
        m_counting = false;
        return m_countingValue;
    }
    uint32_t GetOutstandingLocks() const { return m_locks; }
    // Counts the releases of the default-pool objects before a reset: a
    // dynamic texture made again afterwards has lost its contents.
    uint32_t GetDefaultPoolGeneration() const { return m_defaultPoolGeneration; }

    const f3dCapabilities& GetCapabilities() const { return m_caps; }
    const f3dDisplayParameters& GetDisplayParameters() const { return m_parameters; }
    bool IsDebugRuntime() const { return m_debugRuntime; }
    bool HasDepthOnlyFormat() const { return m_depthOnlyFormat; }
    uint32_t GetQueryKinds() const { return m_queryKinds; }
    f3dVendor GetVendor() const { return m_vendor; }
    uint32_t GetAlphaToCoverageState() const { return m_atocState; }
    uint32_t GetAlphaToCoverageOff() const { return m_atocOff; }
    uint32_t GetAlphaToCoverageOn() const { return m_atocOn; }
    bool IsSceneOpen() const { return m_sceneOpen; }
    uint32_t GetAdapter() const { return m_adapter; }
    f3dDirect3D* GetDirect3D() const { return m_direct3D; }
    platform::gpu::Device* GetNative() const { return m_native; }
    f3dVertexBuffer* GetDefaultStreamBuffer() const { return m_defaultStream; }
    f3dPixelShader* GetWhitePixelShader11() const { return m_white11; }
    f3dPixelShader* GetWhitePixelShader30() const { return m_white30; }
    f3dVertexStreamFormatRegistry& GetStreamFormats() { return m_streamFormats; }
    // The handles that data blocks use for the device's objects.
    f3dObjectTable& GetObjectTable() { return m_objectTable; }
    const f3dShaderCache& GetVertexShaderCache() const { return m_vertexShaders; }
    const f3dShaderCache& GetPixelShaderCache() const { return m_pixelShaders; }
    uint32_t GetRecycledSurfaceCount() const { return static_cast<uint32_t>(m_recycledSurfaces.size()); }
    platform::gpu::Surface* GetRecycledSurface(uint32_t i) const { return m_recycledSurfaces[i]; }
    uint32_t GetRecycledTextureCount() const { return static_cast<uint32_t>(m_recycledTextures.size()); }

    // Called by the device objects.
    void CountAllocation(uint32_t bytes);
    void CountRelease(uint32_t bytes);
    void CountLock() { ++m_locks; }
    void CountUnlock() {
        if (m_locks) --m_locks;
    }
    // A default-pool surface or texture of the description, taken from the
    // recycled store (null when none).
    platform::gpu::Surface* TakeRecycledSurface(uint32_t format, uint32_t usage, uint32_t multisampleType,
                                                uint32_t multisampleQuality, uint32_t width, uint32_t height);
    void RecycleSurface(platform::gpu::Surface* surface);
    platform::gpu::Object* TakeRecycledTexture(uint32_t kind, uint32_t format, uint32_t usage, uint32_t width,
                                               uint32_t height, uint32_t levels);
    void RecycleTexture(platform::gpu::Object* texture, uint32_t kind);
    void OnSurfaceReleased(f3dSurface* surface);
    void OnObjectDestroyed(f3dDeviceObject* object);
    void OnShaderDestroyed(f3dShader* shader);
    void OnStateObjectDestroyed(f3dStateObject* object);
    // What effects need when they let go of device state (f3dObjectTable.h).
    f3dDeviceStateHooks* GetStateHooks() { return this; }

private:
    friend class f3dDirect3D;
    friend class f3dTexture;
    f3dDevice(f3dDirect3D* direct3D, platform::gpu::Device* native, uint32_t adapter,
              const f3dDisplayParameters& parameters, void* options);
    ~f3dDevice() override;

    void RestoreState(bool recreate);
    bool TryReset();
    void ReleaseDefaultPoolObjects();
    void CreateFrameQuery();
    void CreateDefaultStreamBuffer();
    void CreateWhitePixelShaders();
    f3dPixelShader* AssembleWhiteShader(const char* text);
    f3dDeviceObjectList* ListOf(const f3dDeviceObject* object);
    void ReleaseRecycled();
    void Detach(f3dDeviceObjectList& list);

    // The render-state cache, the draw rings and the clear state block.
    void CreateDefaultStateObjects();
    void CreateDepthOnlyBlendState();
    void BuildClearStateBlock();
    void SendCachedStates();
    void ForgetBoundState();
    void RecordStateObjects();
    void RecreateRings();
    void ReleaseStateBlocks();
    void ReleaseRings();
    void MarkAllStatesDirty();
    void ReleaseClearStateBlock();
    void ReleaseQuadIndexBuffer();
    void UnbindAll();
    void ReleaseStateObjectCaches();
    // The object table's operations for the state objects and texture
    // bindings, and the state hooks effects call (f3dDeviceHandles.cpp).
    void InstallObjectKinds();
    void RestoreDefaultState(f3dObjectKind kind) override;
    void UnbindShader(f3dShader* shader) override;
    uint32_t GetSlotReferences(const void* object) const override;

    // State objects.
    friend class f3dBlendState;
    friend class f3dDepthStencilState;
    friend class f3dRasterState;
    friend class f3dSamplerState;
    void RecordBlendBlock(f3dBlendState* state);
    void RecordDepthStencilBlock(f3dDepthStencilState* state);
    void RecordRasterBlock(f3dRasterState* state);
    platform::gpu::StateBlock* RecordSamplerBlock(f3dSamplerState* state, uint32_t slot);
    void ApplyBlock(platform::gpu::StateBlock* block);

    // Flush helpers.
    static uint32_t NativeSampler(uint32_t slot);
    // Records the state calls record() makes into a new block; null when
    // the block cannot be recorded.
    template <class F>
    platform::gpu::StateBlock* RecordBlock(F record) {
        if (!BeginBlock()) return nullptr;
        record();
        return EndBlock();
    }
    bool BeginBlock();
    platform::gpu::StateBlock* EndBlock();
    void SetTargetSize(f3dSurface* surface);
    bool EnsureTargetsCreated();
    void PrologueTargets();
    void SetNativeTarget(uint32_t slot, platform::gpu::Surface* surface);
    void SetNativeDepth(platform::gpu::Surface* surface);
    void ReplaceUsedSamplers(uint32_t mask, uint32_t part);
    void SetNativeIndices(f3dBufferHolder* holder);
    void SetFrequency(uint32_t stream, uint32_t value);
    bool FlushVertex();
    void FlushPixel();
    void ResetInstance();
    void BindInstance(uint32_t instance);
    bool BindIndices();
    // The slot's holder, taken from its user buffer when the slot has none.
    f3dBufferHolder* StreamHolder(uint32_t slot);
    void DrawQuads(uint32_t quads, uint32_t firstVertex);
    uint32_t OccupiedColourSlots() const;
    uint32_t DepthClearFlags(uint32_t flags) const;
    void ClearNative(uint32_t d3dFlags, uint32_t colour, float depth, uint8_t stencil);
    void CopyRect(platform::gpu::Surface* source, const f3dRect* sourceRect, platform::gpu::Surface* destination,
                  const f3dPoint* point);
    void DropStreamRing(uint32_t slot);
    void DropIndexRing();
    void ReleaseRingBuffers();
    bool GrowVertexRing(uint32_t capacity);
    bool CreateIndexRing(bool wide, uint32_t capacity);

    struct StreamSlot {
        f3dVertexBuffer*       buffer = nullptr;  // the user's buffer (one reference)
        f3dBufferHolder*       holder = nullptr;  // a ring's holder holds a reference
        f3dVertexStreamFormat* format = nullptr;
        uint32_t               offset = 0;      // byte offset of vertex 0
        uint32_t               lockOffset = 0;  // where an immediate lock started
    };
    struct IndexRing {
        f3dBufferHolder* holder = nullptr;
        uint32_t         capacity = 0;  // indices
        uint32_t         position = 0;
    };

    uint16_t               m_refs = 1;
    f3dDirect3D*           m_direct3D;
    platform::gpu::Device* m_native;
    uint32_t               m_adapter;
    f3dDisplayParameters   m_parameters;
    f3dCapabilities        m_caps = {};
    bool                   m_debugRuntime = false;
    bool                   m_depthOnlyFormat = false;
    bool                   m_sceneOpen = false;
    bool                   m_counting = false;
    uint32_t               m_countingValue = 0;
    f3dVendor              m_vendor = kf3dVendorOther;
    uint32_t               m_atocState = 0;
    uint32_t               m_atocOff = 0;
    uint32_t               m_atocOn = 0;
    uint32_t               m_queryKinds = 0;
    float                  m_mipBias = 0.0f;

    f3dSurface*       m_backBuffer = nullptr;
    f3dSurface*       m_targets[kf3dRenderTargetSlots] = {};
    f3dVertexBuffer*  m_defaultStream = nullptr;
    uint32_t          m_defaultPoolGeneration = 0;
    f3dPixelShader*   m_white11 = nullptr;
    f3dPixelShader*   m_white30 = nullptr;
    platform::gpu::Query* m_frameQuery = nullptr;

    f3dDeviceObjectList m_indexBuffers;
    f3dDeviceObjectList m_vertexBuffers;
    f3dDeviceObjectList m_surfaces;
    f3dDeviceObjectList m_textures;
    f3dDeviceObjectList m_shaders;
    f3dDeviceObjectList m_queries;
    f3dVertexStreamFormatRegistry m_streamFormats;
    f3dObjectTable m_objectTable;
    f3dShaderCache m_vertexShaders;
    f3dShaderCache m_pixelShaders;

    struct RecycledTexture {
        platform::gpu::Object* texture;
        uint32_t kind;
    };
    std::vector<platform::gpu::Surface*> m_recycledSurfaces;
    std::vector<RecycledTexture>        m_recycledTextures;
    struct DepthOnlyTarget {
        f3dSurface* depth;
        f3dSurface* target;
    };
    std::vector<DepthOnlyTarget> m_depthOnlyTargets;

    uint32_t m_allocatedBytes = 0;
    uint32_t m_peakBytes = 0;
    uint32_t m_locks = 0;

    // Binding slots.
    f3dSurface*       m_depth = nullptr;
    bool              m_srgbWrite = false;
    f3dViewport       m_viewport;
    uint32_t          m_targetWidth = 1;
    uint32_t          m_targetHeight = 1;
    f3dRect           m_scissor;
    bool              m_scissorEnable = false;
    uint32_t          m_clipPlaneCount = 0;
    float             m_clipPlanes[kf3dMaxClipPlanes][4] = {};
    f3dVertexShader*  m_vertexShader = nullptr;
    f3dPixelShader*   m_pixelShader = nullptr;
    f3dIndexBuffer*   m_indexBuffer = nullptr;  // one reference
    f3dBufferHolder*  m_indexHolder = nullptr;  // a ring's holder holds a reference
    uint32_t          m_indexFormat = 0;         // f3dFormat of the bound indices, 0 when none
    uint32_t          m_indexBase = 0;
    StreamSlot        m_streams[kf3dVertexStreamSlots];
    f3dTextureBinding* m_samplers[kf3dSamplerSlots] = {};
    f3dRasterState*       m_raster = nullptr;
    f3dBlendState*        m_blend = nullptr;
    f3dDepthStencilState* m_depthStencil = nullptr;
    f3dRasterState*       m_defaultRaster = nullptr;
    f3dBlendState*        m_defaultBlend = nullptr;
    f3dDepthStencilState* m_defaultDepthStencil = nullptr;
    f3dBlendState*        m_depthOnlyBlend = nullptr;
    uint32_t*         m_constants[kf3dConstantFileCount] = {};
    uint32_t          m_constantStore[(kf3dVertexFloatRegisters + kf3dPixelFloatRegisters + 2 * kf3dIntRegisters) * 4 +
                                      2 * kf3dBoolRegisters] = {};
    uint32_t          m_uploadFirst[kf3dConstantFileCount] = {};
    uint32_t          m_usedSamplers = 0;
    uint32_t          m_targetDirty = 0;
    uint32_t          m_stateDirty = 0;

    // What was last sent.
    platform::gpu::Surface*      m_sentTargets[kf3dRenderTargetSlots] = {};
    platform::gpu::Surface*      m_sentDepth = nullptr;
    platform::gpu::VertexShader* m_sentVertexShader = nullptr;
    platform::gpu::PixelShader*  m_sentPixelShader = nullptr;
    f3dBufferHolder*             m_sentIndices = nullptr;  // holds a reference
    platform::gpu::StateBlock*   m_sentSamplerBlocks[kf3dSamplerSlots] = {};
    uint8_t                      m_sentSRGBTexture[kf3dSamplerSlots] = {};
    uint32_t                     m_sentFrequency[kf3dVertexStreamSlots] = {};
    uint32_t                     m_sentStreamCount = 0;
    uint32_t                     m_sentClipMask = 0;
    uint32_t                     m_sentScissorEnable = 0;
    uint32_t                     m_sentAlphaToCoverage = 0;
    uint32_t                     m_sentSRGBWrite = 0;
    uint32_t                     m_blendFactor = 0xFFFFFFFFu;
    uint8_t                      m_alphaRef = 0;
    uint8_t                      m_stencilRef = 0;
    bool                         m_depthOnly = false;
    f3dVertexDeclaration*        m_declaration = nullptr;  // the declaration of the last vertex flush
    uint32_t                     m_instanceIndex = 0;      // 0: none set
    uint32_t                     m_instanceCount = 0;

    // State-object caches.
    fTreeMap<f3dBlendKey, f3dBlendState*>               m_blendStates;
    fTreeMap<f3dDepthStencilKey, f3dDepthStencilState*> m_depthStencilStates;
    fTreeMap<f3dRasterKey, f3dRasterState*>             m_rasterStates;
    fTreeMap<f3dSamplerKey, f3dSamplerState*>           m_samplerStates;

    // Immediate rings and the quad index buffer.
    f3dBufferHolder* m_vertexRings[2] = {};
    uint32_t         m_vertexRingCapacity = 0;  // bytes
    uint32_t         m_vertexRingPosition = 0;
    uint32_t         m_vertexRingCurrent = 0;
    IndexRing        m_indexRings[2];  // 16-bit, 32-bit
    bool             m_indexRingLocked = false;
    uint32_t         m_lockedIndexRing = 0;
    f3dIndexBuffer*  m_quadIndices = nullptr;
    uint32_t         m_quadCapacity = 0;

    // The clear state block and what it binds.
    platform::gpu::StateBlock*        m_clearBlock = nullptr;
    platform::gpu::VertexShader*      m_clearVertexShader = nullptr;
    platform::gpu::PixelShader*       m_clearPixelShader = nullptr;
    platform::gpu::VertexDeclaration* m_clearDeclaration = nullptr;
};
