// The platform's graphics device service, shaped as Direct3D 9 is: a driver
// object (adapters, modes, capabilities, format checks, device creation)
// and a device that creates reference-counted resources (buffers, textures,
// surfaces, shaders, vertex declarations, queries) and runs the frame. The
// codes, records and classes are our own. One backend is chosen at start-up
// by CreateDriver: record/ keeps every resource in memory in its format's
// layout and logs the calls it is given, so everything above it runs
// headless.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Result.h"
#include "platform/gpu/Format.h"
#include "platform/gpu/VertexElement.h"

namespace platform::gpu {

// Results: the platform's codes (platform/Result.h), under the names the
// graphics callers use.
using Result = ::platform::Result;
using ::platform::kOk;
using ::platform::kNotReady;
using ::platform::kErrInvalidCall;
using ::platform::kErrNotAvailable;
using ::platform::kErrOutOfMemory;
using ::platform::kErrDeviceLost;
using ::platform::kErrDeviceNotReset;
using ::platform::kErrDriverInternal;
using ::platform::Succeeded;
using ::platform::ResultText;

enum Pool : uint32_t {
    kPoolDefault = 0,  // lost with the device: released before a reset, made again after
    kPoolManaged = 1,  // survives resets
    kPoolSystemMem = 2,
};

// Usage flags of resources and format checks.
enum Usage : uint32_t {
    kUsageRenderTarget = 0x1,
    kUsageDepthStencil = 0x2,
    kUsageWriteOnly = 0x8,
    kUsageDynamic = 0x200,
};

// Lock flags.
enum LockFlags : uint32_t {
    kLockReadOnly = 0x10,
    kLockNoOverwrite = 0x1000,
    kLockDiscard = 0x2000,
};

enum ResourceType : uint32_t {
    kResourceSurface = 1,
    kResourceVolume = 2,
    kResourceTexture = 3,
    kResourceVolumeTexture = 4,
    kResourceCubeTexture = 5,
    kResourceVertexBuffer = 6,
    kResourceIndexBuffer = 7,
};

enum CubeFace : uint32_t { kCubeFaceCount = 6 };

// Multisampling: a sample count of 2 to 16, 0 for none, or the non-maskable
// kind, whose quality levels the adapter reports.
constexpr uint32_t kMultisampleNone = 0;
constexpr uint32_t kMultisampleNonMaskable = 1;

enum QueryType : uint32_t {
    kQueryEvent = 8,      // done once the GPU has reached it in the command stream
    kQueryOcclusion = 9,  // the samples that passed between begin and end
};
enum IssueFlags : uint32_t { kIssueEnd = 0x1, kIssueBegin = 0x2 };
constexpr uint32_t kGetDataFlush = 0x1;

enum SwapEffect : uint32_t { kSwapEffectDiscard = 1 };
enum PresentInterval : uint32_t { kPresentIntervalDefault = 0, kPresentIntervalOne = 1, kPresentIntervalImmediate = 0x80000000u };

// Device creation behaviour.
enum CreateFlags : uint32_t {
    kCreateFpuPreserve = 0x2,
    kCreatePureDevice = 0x10,
    kCreateHardwareVertexProcessing = 0x40,
};

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Point {
    int32_t x = 0, y = 0;
};

struct Viewport {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    float    minZ = 0.0f, maxZ = 1.0f;
};

// Render states (the index of each in the device's render-state array).
enum RenderState : uint32_t {
    kRsZEnable = 7,
    kRsFillMode = 8,
    kRsZWriteEnable = 14,
    kRsAlphaTestEnable = 15,
    kRsSrcBlend = 19,
    kRsDestBlend = 20,
    kRsCullMode = 22,
    kRsZFunc = 23,
    kRsAlphaRef = 24,
    kRsAlphaFunc = 25,
    kRsAlphaBlendEnable = 27,
    kRsStencilEnable = 52,
    kRsStencilFail = 53,
    kRsStencilZFail = 54,
    kRsStencilPass = 55,
    kRsStencilFunc = 56,
    kRsStencilRef = 57,
    kRsStencilMask = 58,
    kRsStencilWriteMask = 59,
    kRsClipPlaneEnable = 152,
    kRsPointSize = 154,
    kRsColorWriteEnable = 168,
    kRsBlendOp = 171,
    kRsScissorTestEnable = 174,
    kRsSlopeScaleDepthBias = 175,
    kRsAdaptiveTessY = 181,
    kRsTwoSidedStencilMode = 185,
    kRsCcwStencilFail = 186,
    kRsCcwStencilZFail = 187,
    kRsCcwStencilPass = 188,
    kRsCcwStencilFunc = 189,
    kRsColorWriteEnable1 = 190,
    kRsColorWriteEnable2 = 191,
    kRsColorWriteEnable3 = 192,
    kRsBlendFactor = 193,
    kRsSrgbWriteEnable = 194,
    kRsDepthBias = 195,
    kRsSeparateAlphaBlendEnable = 206,
    kRsSrcBlendAlpha = 207,
    kRsDestBlendAlpha = 208,
    kRsBlendOpAlpha = 209,
};
constexpr uint32_t kRenderStateCount = 210;

enum SamplerState : uint32_t {
    kSampAddressU = 1,
    kSampAddressV = 2,
    kSampAddressW = 3,
    kSampBorderColor = 4,
    kSampMagFilter = 5,
    kSampMinFilter = 6,
    kSampMipFilter = 7,
    kSampMipMapLodBias = 8,
    kSampMaxMipLevel = 9,
    kSampMaxAnisotropy = 10,
    kSampSrgbTexture = 11,
};
constexpr uint32_t kSamplerStateCount = 12;

// Values of the render and sampler states.
enum CompareFunc : uint32_t {
    kCmpNever = 1, kCmpLess, kCmpEqual, kCmpLessEqual, kCmpGreater, kCmpNotEqual, kCmpGreaterEqual, kCmpAlways
};
enum BlendValue : uint32_t {
    kBlendZero = 1, kBlendOne, kBlendSrcColor, kBlendInvSrcColor, kBlendSrcAlpha, kBlendInvSrcAlpha,
    kBlendDestAlpha, kBlendInvDestAlpha, kBlendDestColor, kBlendInvDestColor, kBlendSrcAlphaSat,
    kBlendBothSrcAlpha, kBlendBothInvSrcAlpha, kBlendBlendFactor, kBlendInvBlendFactor
};
enum BlendOpValue : uint32_t { kBlendOpAdd = 1, kBlendOpSubtract, kBlendOpRevSubtract, kBlendOpMin, kBlendOpMax };
enum StencilOpValue : uint32_t {
    kStencilOpKeep = 1, kStencilOpZero, kStencilOpReplace, kStencilOpIncrSat, kStencilOpDecrSat, kStencilOpInvert,
    kStencilOpIncr, kStencilOpDecr
};
enum FillValue : uint32_t { kFillPoint = 1, kFillWireframe = 2, kFillSolid = 3 };
enum CullValue : uint32_t { kCullNone = 1, kCullCw = 2, kCullCcw = 3 };
enum AddressValue : uint32_t { kAddressWrap = 1, kAddressMirror, kAddressClamp, kAddressBorder, kAddressMirrorOnce };
enum FilterValue : uint32_t { kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2, kFilterAnisotropic = 3 };

enum PrimitiveType : uint32_t {
    kPrimPointList = 1, kPrimLineList, kPrimLineStrip, kPrimTriangleList, kPrimTriangleStrip, kPrimTriangleFan
};

// Stream frequency: a divider, or one of these flags with a count.
constexpr uint32_t kStreamIndexedData = 1u << 30;
constexpr uint32_t kStreamInstanceData = 2u << 30;

enum ClearFlags : uint32_t { kClearTarget = 0x1, kClearZBuffer = 0x2, kClearStencil = 0x4 };

constexpr uint32_t kMaxSimultaneousTargets = 4;
constexpr uint32_t kMaxStreams = 16;
constexpr uint32_t kPixelSamplers = 16;
// Vertex samplers are addressed from this index.
constexpr uint32_t kVertexSamplerBase = 257;
constexpr uint32_t kVertexSamplers = 4;
constexpr uint32_t kMaxClipPlanes = 6;
constexpr uint32_t kVertexFloatConstants = 256;
constexpr uint32_t kPixelFloatConstants = 224;
constexpr uint32_t kIntConstants = 16;
constexpr uint32_t kBoolConstants = 16;

struct DisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshRate = 0;  // hertz, 0 when unknown
    uint32_t format = kFmtUnknown;
};

struct PresentParameters {
    uint32_t backBufferWidth = 0;
    uint32_t backBufferHeight = 0;
    uint32_t backBufferFormat = kFmtUnknown;
    uint32_t backBufferCount = 1;
    uint32_t multisampleType = kMultisampleNone;
    uint32_t multisampleQuality = 0;
    uint32_t swapEffect = kSwapEffectDiscard;
    void*    window = nullptr;  // the platform window it presents into
    bool     windowed = false;
    bool     autoDepthStencil = false;
    uint32_t autoDepthStencilFormat = kFmtUnknown;
    uint32_t flags = 0;
    uint32_t fullScreenRefreshRate = 0;  // 0: the default
    uint32_t presentationInterval = kPresentIntervalImmediate;  // kPresentIntervalOne waits for the refresh
};

struct AdapterIdentifier {
    char     description[128] = {};
    uint32_t vendorId = 0;  // PCI vendor
    uint32_t deviceId = 0;
};

// Capability bits.
enum BlendCaps : uint32_t {
    kBlendCapZero = 0x1,
    kBlendCapOne = 0x2,
    kBlendCapSrcColor = 0x4,
    kBlendCapInvSrcColor = 0x8,
    kBlendCapSrcAlpha = 0x10,
    kBlendCapInvSrcAlpha = 0x20,
    kBlendCapDestAlpha = 0x40,
    kBlendCapInvDestAlpha = 0x80,
    kBlendCapDestColor = 0x100,
    kBlendCapInvDestColor = 0x200,
    kBlendCapBlendFactor = 0x2000,
};
enum StencilCaps : uint32_t {
    kStencilCapKeep = 0x1,
    kStencilCapZero = 0x2,
    kStencilCapReplace = 0x4,
    kStencilCapIncrSat = 0x8,
    kStencilCapDecrSat = 0x10,
    kStencilCapInvert = 0x20,
    kStencilCapIncr = 0x40,
    kStencilCapDecr = 0x80,
    kStencilCapTwoSided = 0x100,
};
enum MiscCaps : uint32_t {
    kMiscCapBlendOp = 0x800,
    kMiscCapSeparateAlphaBlend = 0x20000,
    kMiscCapIndependentRenderTargetDepths = 0x40000,
};
enum RasterCaps : uint32_t { kRasterCapScissorTest = 0x1000000 };
enum Caps2 : uint32_t { kCaps2FullScreenGamma = 0x20000 };

struct Caps {
    uint32_t caps2 = 0;
    uint32_t miscCaps = 0;
    uint32_t rasterCaps = 0;
    uint32_t srcBlendCaps = 0;
    uint32_t destBlendCaps = 0;
    uint32_t stencilCaps = 0;
    uint32_t maxTextureWidth = 0;
    uint32_t maxTextureHeight = 0;
    uint32_t maxVolumeExtent = 0;
    uint32_t maxAnisotropy = 0;
    uint32_t maxUserClipPlanes = 0;
    uint32_t maxStreams = 0;
    uint32_t maxVertexIndex = 0;
    uint32_t maxPrimitiveCount = 0;
    uint32_t numSimultaneousRenderTargets = 0;
    uint32_t vertexShaderVersion = 0;  // a version token (0xFFFE0300 for 3.0)
    uint32_t pixelShaderVersion = 0;   // a version token (0xFFFF0300 for 3.0)
};

struct LockedRect {
    int32_t pitch = 0;  // bytes from one row of blocks to the next
    void*   bits = nullptr;
};

struct SurfaceDesc {
    uint32_t format = kFmtUnknown;
    uint32_t type = kResourceSurface;
    uint32_t usage = 0;
    uint32_t pool = kPoolDefault;
    uint32_t multisampleType = kMultisampleNone;
    uint32_t multisampleQuality = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct BufferDesc {
    uint32_t format = kFmtUnknown;  // kFmtVertexData, kFmtIndex16 or kFmtIndex32
    uint32_t type = kResourceVertexBuffer;
    uint32_t usage = 0;
    uint32_t pool = kPoolManaged;
    uint32_t size = 0;
};

// Every device object: reference-counted from 1; the last Release deletes
// it. Objects that live inside another (a texture's level surfaces, the
// back buffer) count their references on that container instead.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual uint32_t AddRef() { return ++m_refs; }
    virtual uint32_t Release() {
        const uint32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    virtual uint32_t GetRefCount() const { return m_refs; }

protected:
    Object() = default;
    virtual ~Object() = default;

private:
    uint32_t m_refs = 1;
};

class Surface : public Object {
public:
    virtual SurfaceDesc GetDesc() const = 0;
    // Locks the rectangle (null: all of it; edges of block-compressed
    // formats on block boundaries) for the CPU. Refused for a surface that
    // holds no memory, a rectangle outside it, or a surface already locked.
    virtual Result LockRect(LockedRect* out, const Rect* rect, uint32_t flags) = 0;
    virtual Result UnlockRect() = 0;
};

// Two-dimensional and cube textures, as bound to samplers.
class BaseTexture : public Object {};

class Texture : public BaseTexture {
public:
    virtual uint32_t GetLevelCount() const = 0;
    virtual Result GetLevelDesc(uint32_t level, SurfaceDesc* out) const = 0;
    // The level as a surface that shares the level's memory (one more reference).
    virtual Result GetSurfaceLevel(uint32_t level, Surface** out) = 0;
    virtual Result LockRect(uint32_t level, LockedRect* out, const Rect* rect, uint32_t flags) = 0;
    virtual Result UnlockRect(uint32_t level) = 0;
};

class CubeTexture : public BaseTexture {
public:
    virtual uint32_t GetLevelCount() const = 0;
    virtual Result GetLevelDesc(uint32_t level, SurfaceDesc* out) const = 0;
    virtual Result GetCubeMapSurface(uint32_t face, uint32_t level, Surface** out) = 0;
    virtual Result LockRect(uint32_t face, uint32_t level, LockedRect* out, const Rect* rect, uint32_t flags) = 0;
    virtual Result UnlockRect(uint32_t face, uint32_t level) = 0;
};

class Buffer : public Object {
public:
    virtual BufferDesc GetDesc() const = 0;
    // Locks size bytes from offset (size 0: to the end). Refused for a range
    // outside the buffer or a buffer already locked.
    virtual Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) = 0;
    virtual Result Unlock() = 0;
};
class VertexBuffer : public Buffer {};
class IndexBuffer : public Buffer {};

class Shader : public Object {
public:
    // Copies the shader's bytecode into data (null: only the size) and
    // stores its size in *size; kErrInvalidCall when data is too small.
    virtual Result GetFunction(void* data, uint32_t* size) const = 0;
};
class VertexShader : public Shader {};
class PixelShader : public Shader {};

class VertexDeclaration : public Object {
public:
    // The elements with their end marker: *count holds the room in out on
    // entry (ignored when out is null) and the count on return.
    virtual Result GetDeclaration(VertexElement* out, uint32_t* count) const = 0;
};

// A recorded set of state values; Apply sets them all on the device.
class StateBlock : public Object {
public:
    virtual Result Apply() = 0;
};

class Query : public Object {
public:
    virtual uint32_t GetType() const = 0;
    virtual Result Issue(uint32_t flags) = 0;
    // kOk with the answer (a 32-bit sample count for occlusion, a bool byte
    // for events; data may be null), kNotReady while pending.
    virtual Result GetData(void* data, uint32_t size, uint32_t flags) = 0;
};

class Device : public Object {
public:
    virtual Result TestCooperativeLevel() = 0;
    // Refused while default-pool resources other than the back buffer are alive.
    virtual Result Reset(PresentParameters* parameters) = 0;
    virtual Result BeginScene() = 0;
    virtual Result EndScene() = 0;
    // Presents the whole back buffer; with presentation interval one,
    // returns at the next refresh.
    virtual Result Present() = 0;
    virtual Result GetBackBuffer(Surface** out) = 0;
    virtual Result SetRenderTarget(uint32_t slot, Surface* surface) = 0;
    virtual Result GetRenderTarget(uint32_t slot, Surface** out) = 0;

    virtual Result CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t pool, VertexBuffer** out) = 0;
    virtual Result CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool,
                                     IndexBuffer** out) = 0;
    // levels 0: the full chain down to 1 x 1.
    virtual Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                                 uint32_t pool, Texture** out) = 0;
    virtual Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format, uint32_t pool,
                                     CubeTexture** out) = 0;
    virtual Result CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multisampleType,
                                      uint32_t multisampleQuality, bool lockable, Surface** out) = 0;
    virtual Result CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                             uint32_t multisampleType, uint32_t multisampleQuality, bool discard,
                                             Surface** out) = 0;
    // Shaders take bytecode with its length; a stream that is not a good
    // shader of the stage is refused.
    virtual Result CreateVertexShader(const void* code, size_t bytes, VertexShader** out) = 0;
    virtual Result CreatePixelShader(const void* code, size_t bytes, PixelShader** out) = 0;
    // Elements up to kVertexElementEnd (at most kMaxVertexElements before it).
    virtual Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) = 0;
    // out null: only whether the kind is supported.
    virtual Result CreateQuery(uint32_t type, Query** out) = 0;

    virtual const PresentParameters& GetParameters() const = 0;

    // State. Between BeginStateBlock and EndStateBlock the state calls
    // below are recorded into the block instead of being applied.
    virtual Result BeginStateBlock() = 0;
    virtual Result EndStateBlock(StateBlock** out) = 0;
    virtual Result SetRenderState(uint32_t state, uint32_t value) = 0;
    // Samplers 0-15, and kVertexSamplerBase + 0-3.
    virtual Result SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) = 0;
    virtual Result SetTexture(uint32_t sampler, BaseTexture* texture) = 0;
    virtual Result SetDepthStencilSurface(Surface* surface) = 0;
    virtual Result SetViewport(const Viewport& viewport) = 0;
    virtual Result SetScissorRect(const Rect& rect) = 0;
    virtual Result SetClipPlane(uint32_t index, const float* plane) = 0;
    virtual Result SetVertexDeclaration(VertexDeclaration* declaration) = 0;
    virtual Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride) = 0;
    virtual Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) = 0;
    virtual Result SetIndices(IndexBuffer* buffer) = 0;
    virtual Result SetVertexShader(VertexShader* shader) = 0;
    virtual Result SetPixelShader(PixelShader* shader) = 0;
    virtual Result SetVertexShaderConstantF(uint32_t first, const float* data, uint32_t count) = 0;
    virtual Result SetVertexShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) = 0;
    virtual Result SetVertexShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) = 0;
    virtual Result SetPixelShaderConstantF(uint32_t first, const float* data, uint32_t count) = 0;
    virtual Result SetPixelShaderConstantI(uint32_t first, const int32_t* data, uint32_t count) = 0;
    virtual Result SetPixelShaderConstantB(uint32_t first, const int32_t* data, uint32_t count) = 0;

    // Drawing.
    virtual Result DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount) = 0;
    virtual Result DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minVertex, uint32_t vertexCount,
                                        uint32_t startIndex, uint32_t primitiveCount) = 0;
    // Clears the bound targets, depth and stencil (flags), within the
    // rectangles (none: the whole viewport).
    virtual Result Clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t colour, float z,
                         uint32_t stencil) = 0;
    // Rectangle copy between default-pool surfaces of one format (null rectangles: the whole surface).
    virtual Result StretchRect(Surface* source, const Rect* sourceRect, Surface* destination, const Rect* destinationRect,
                               uint32_t filter) = 0;
    // Copies a rectangle of a surface to a point of another of the same format.
    virtual Result UpdateSurface(Surface* source, const Rect* sourceRect, Surface* destination, const Point* point) = 0;
};
constexpr uint32_t kRenderTargetSlots = 4;
constexpr uint32_t kMaxVertexElements = 64;

// The Direct3D object: adapters, modes, capabilities, format checks and
// device creation.
class Driver : public Object {
public:
    virtual uint32_t GetAdapterCount() = 0;
    virtual Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* out) = 0;
    virtual Result GetDeviceCaps(uint32_t adapter, Caps* out) = 0;
    // The adapter's current display mode (the desktop's).
    virtual Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) = 0;
    virtual uint32_t GetAdapterModeCount(uint32_t adapter, uint32_t format) = 0;
    virtual Result EnumAdapterModes(uint32_t adapter, uint32_t format, uint32_t mode, DisplayMode* out) = 0;
    // The rectangle of the adapter's monitor in desktop pixels.
    virtual Result GetAdapterMonitorRect(uint32_t adapter, Rect* out) = 0;
    // kOk when a resource of the type, usage and format can be made on an
    // adapter showing adapterFormat (also asked of "NULL" and "ATOC").
    virtual Result CheckDeviceFormat(uint32_t adapter, uint32_t adapterFormat, uint32_t usage,
                                     uint32_t resourceType, uint32_t format) = 0;
    virtual Result CheckDepthStencilMatch(uint32_t adapter, uint32_t adapterFormat, uint32_t renderTargetFormat,
                                          uint32_t depthFormat) = 0;
    // qualityLevels (may be null) receives the quality levels of the type.
    virtual Result CheckDeviceMultiSampleType(uint32_t adapter, uint32_t surfaceFormat, bool windowed,
                                              uint32_t multisampleType, uint32_t* qualityLevels) = 0;
    virtual Result CreateDevice(uint32_t adapter, void* window, uint32_t createFlags, PresentParameters* parameters,
                                Device** out) = 0;
};

// The surface loader: copies the source rectangle to the destination
// rectangle (null: whole surfaces), converting between the uncompressed
// formats; rectangles of different sizes are scaled by point sampling.
// The colour key is not supported (must be 0).
Result LoadSurfaceFromSurface(Surface* destination, const Rect* destinationRect, Surface* source,
                              const Rect* sourceRect, uint32_t filter, uint32_t colourKey);
constexpr uint32_t kFilterDefault = 0xFFFFFFFFu;

// The backend named (null or empty: the FE_GPU_DRIVER environment setting,
// else the default, "soft"); null when there is no backend of that name or
// it cannot be made. Each backend is a folder beside this header.
Driver* CreateDriver(const char* name = nullptr);

// The desktop's current mode on a display (format X8R8G8B8, size, refresh
// rate) and its bounds; false when the window service is not running or has
// no such display.
bool GetDesktopMode(uint32_t display, DisplayMode* out);
bool GetDisplayBounds(uint32_t display, Rect* out);

}  // namespace platform::gpu
