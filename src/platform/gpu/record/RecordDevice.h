// The recording device (see RecordDriver.h). Its resources hold a reference
// on it; the back buffer lives inside it. Render-target bindings hold no
// reference: a surface that goes unbinds itself.
#pragma once
#include <cstdint>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/record/RecordResources.h"
#include "platform/gpu/record/RecordState.h"

namespace platform::gpu::record {

class RecordDevice : public Device {
public:
    explicit RecordDevice(const PresentParameters& parameters);
    ~RecordDevice() override;
    bool Initialise();  // the back buffer's memory; false when out of memory

    Result TestCooperativeLevel() override;
    Result Reset(PresentParameters* parameters) override;
    Result BeginScene() override;
    Result EndScene() override;
    Result Present() override;
    Result GetBackBuffer(Surface** out) override;
    Result SetRenderTarget(uint32_t slot, Surface* surface) override;
    Result GetRenderTarget(uint32_t slot, Surface** out) override;

    Result CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t pool, VertexBuffer** out) override;
    Result CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool, IndexBuffer** out) override;
    Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                         uint32_t pool, Texture** out) override;
    Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format, uint32_t pool,
                             CubeTexture** out) override;
    Result CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multisampleType,
                              uint32_t multisampleQuality, bool lockable, Surface** out) override;
    Result CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t multisampleType,
                                     uint32_t multisampleQuality, bool discard, Surface** out) override;
    Result CreateVertexShader(const void* code, size_t bytes, VertexShader** out) override;
    Result CreatePixelShader(const void* code, size_t bytes, PixelShader** out) override;
    Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) override;
    Result CreateQuery(uint32_t type, Query** out) override;

    const PresentParameters& GetParameters() const override { return m_parameters; }

    Result BeginStateBlock() override;
    Result EndStateBlock(StateBlock** out) override;
    Result SetRenderState(uint32_t state, uint32_t value) override;
    Result SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override;
    Result SetTexture(uint32_t sampler, BaseTexture* texture) override;
    Result SetDepthStencilSurface(Surface* surface) override;
    Result SetViewport(const Viewport& viewport) override;
    Result SetScissorRect(const Rect& rect) override;
    Result SetClipPlane(uint32_t index, const float* plane) override;
    Result SetVertexDeclaration(VertexDeclaration* declaration) override;
    Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) override;
    Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) override;
    Result SetIndices(IndexBuffer* buffer) override;
    Result SetVertexShader(VertexShader* shader) override;
    Result SetPixelShader(PixelShader* shader) override;
    Result SetVertexShaderConstantF(uint32_t first, const float* data, uint32_t count) override;
    Result SetVertexShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) override;
    Result SetVertexShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) override;
    Result SetPixelShaderConstantF(uint32_t first, const float* data, uint32_t count) override;
    Result SetPixelShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) override;
    Result SetPixelShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) override;
    Result DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount) override;
    Result DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minVertex, uint32_t vertexCount,
                                uint32_t startIndex, uint32_t primitiveCount) override;
    Result Clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t colour, float z,
                 uint32_t stencil) override;
    Result StretchRect(Surface* source, const Rect* sourceRect, Surface* destination, const Rect* destinationRect,
                       uint32_t filter) override;
    Result UpdateSurface(Surface* source, const Rect* sourceRect, Surface* destination, const Point* point) override;

    // The current state, as a draw would record it now.
    StateSnapshot GetSnapshot() const;
    uint32_t GetRenderState(uint32_t state) const {
        return state < kRenderStateCount ? m_renderStates->values[state] : 0;
    }
    // Sampler slots 0-19 (vertex samplers after the pixel ones).
    uint32_t GetSamplerState(uint32_t slot, uint32_t type) const {
        return slot < kSamplerSlots && type < kSamplerStateCount ? m_samplers->values[slot][type] : 0;
    }
    BaseTexture* GetTexture(uint32_t slot) const { return slot < kSamplerSlots ? m_samplers->textures[slot] : nullptr; }
    const StreamBinding& GetStream(uint32_t stream) const { return m_streams->streams[stream % kMaxStreams]; }
    const StreamPart& GetStreams() const { return *m_streams; }
    const TargetPart& GetTargets() const { return *m_targetPart; }
    const ShaderPart& GetShaders() const { return *m_shaders; }
    bool IsRecordingStateBlock() const { return m_block != nullptr; }

    // A state block's entry, applied without logging.
    enum BlockOp : uint32_t {
        kOpRenderState, kOpSamplerState, kOpTexture, kOpVertexShader, kOpPixelShader, kOpDeclaration, kOpStream,
        kOpFrequency, kOpIndices, kOpViewport, kOpScissor, kOpClipPlane, kOpDepthSurface
    };
    struct BlockEntry {
        BlockOp op;
        uint32_t a = 0, b = 0, c = 0, d = 0;
        Object* object = nullptr;
        float values[4] = {};
    };
    void ApplyEntry(const BlockEntry& entry);
    // Forgets an object that is going wherever it is bound.
    void Unbind(const Object* object);
    const DeviceStats& GetStats() const { return m_stats; }
    RecordSurface* GetBackBufferSurface() { return m_backBuffer; }
    RecordSurface* GetBoundTarget(uint32_t slot) const { return slot < kRenderTargetSlots ? m_targets[slot] : nullptr; }
    uint32_t GetDefaultPoolCount() const { return m_defaultPoolResources; }
    bool IsLost() const { return m_needsReset; }

    // Called by the resources.
    void OnResourceCreated(uint32_t pool) {
        if (pool == kPoolDefault) ++m_defaultPoolResources;
    }
    void OnResourceDestroyed(uint32_t pool) {
        if (pool == kPoolDefault) --m_defaultPoolResources;
    }
    void Unbind(const Surface* surface);
    void CountQueryIssued() { ++m_stats.queriesIssued; }
    // Called before resource memory is locked or freed and before query
    // results are read: a backend that draws in the background finishes
    // its queued draws here. The recording device draws nothing.
    virtual void FinishDraws() {}
    // Takes every draw the device accepts, its fields filled: the state is
    // snapshot into it and the record kept while a recording runs. A
    // backend that draws runs it here too.
    virtual void RecordDraw(DrawRecord&& record);
    // Fills rectangle r of image (inside it) with one pixel of bytes bytes,
    // for a clear. A backend with worker threads may share the rows out.
    virtual void FillClearRect(Image& image, const Rect& r, const uint8_t* pixel, uint32_t bytes);
    // Present's wait for the next refresh (vsync set): until deadlineNs on
    // the monotonic clock. A backend that draws in the background may use
    // the time to draw.
    virtual void WaitForRefresh(int64_t deadlineNs);

public:
    // The recording device itself draws nothing into its images, so its
    // clears are written when an image's memory is next asked for (a lock,
    // a copy, a read-back) rather than at once (Image::DeferFill). A
    // backend that draws into the memory leaves this off.
    void SetDeferredClears(bool on) { m_deferredClears = on; }

private:
    bool m_deferredClears = false;

private:
    bool Record(const BlockEntry& entry);  // true while a block is being recorded
    void ApplyRenderState(uint32_t state, uint32_t value);
    void ApplySamplerState(uint32_t slot, uint32_t type, uint32_t value);
    Result SetConstants(uint32_t file, const char* call, uint32_t first, const void* data, uint32_t count);
    bool CheckDrawState(const char* call) const;
    void ResetState();

    std::shared_ptr<TargetPart>      m_targetPart;
    std::shared_ptr<RenderStatePart> m_renderStates;
    std::shared_ptr<SamplerPart>     m_samplers;
    std::shared_ptr<StreamPart>      m_streams;
    std::shared_ptr<ShaderPart>      m_shaders;
    std::shared_ptr<ConstantPart>    m_constants[kConstFileCount];
    std::vector<BlockEntry>*         m_block = nullptr;  // the block being recorded

    Result CheckTexture(const char* call, uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                        uint32_t pool);

    PresentParameters m_parameters;
    Image m_backBufferImage;
    RecordSurface* m_backBuffer = nullptr;
    RecordSurface* m_targets[kRenderTargetSlots] = {};
    DeviceStats m_stats;
    uint32_t m_defaultPoolResources = 0;
    bool m_inScene = false;
    bool m_needsReset = false;
    int64_t m_lastPresentNs = 0;
};

}  // namespace platform::gpu::record
