// The render device over the recording backend: creation checks, modes,
// capabilities, the frame with lost-device recovery, and device objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/registry/Registry.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/support/RecordDirect3DFixture.h"

namespace gpu = platform::gpu;
namespace record = platform::gpu::record;

namespace {

// A shader chunk around assembled text.
std::vector<uint8_t> MakeChunk(const char* text, uint16_t kind, uint32_t hash = 0x1234) {
    // Assembles the text into shader tokens and wraps them in a chunk. The chunk is a fixed
    // header, then one 12-byte entry, then the tokens. A failed assembly is reported but the chunk
    // is still built. With 5 tokens, size is the header size plus 12 plus 20.
    std::vector<uint32_t> tokens;
    const gpu::shader::AssembleResult r = gpu::shader::AssembleShader(text, std::strlen(text), &tokens);
    EXPECT_TRUE(r.ok) << r.message;
    const uint32_t entries = 1;
    const uint32_t code = kf3dShaderChunkHeaderSize + entries * 12;
    const uint32_t size = code + static_cast<uint32_t>(tokens.size() * 4);
    std::vector<uint8_t> chunk(size, 0);
    auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(&chunk[at], &v, 4); };
    auto put16 = [&](uint32_t at, uint16_t v) { std::memcpy(&chunk[at], &v, 2); };
    // The first two words are the fixed signature that the chunk reader checks. Changing byte 0
    // makes the chunk unrecognised (see DamagedChunksAreRefused).
    put32(0, 0x68610008u);
    put32(4, 0x66336473u);
    put32(8, size);
    put32(12, hash);
    // Two 16-bit fields follow the hash: a constant 1, then the shader kind. CreateVertexShader
    // refuses a chunk whose kind is pixel.
    put16(16, 1);
    put16(18, kind);
    put32(20, entries);
    put32(28, 12);
    // The code offset is stored relative to this field's own position, 32. A reader therefore adds
    // 32 to find where the tokens start; Swapped relies on this.
    put32(32, code - 32);  // self-relative
    std::memcpy(&chunk[40], "position0", 9);
    std::memcpy(&chunk[code], tokens.data(), tokens.size() * 4);
    return chunk;
}

// The same chunk written in the other byte order.
std::vector<uint8_t> Swapped(std::vector<uint8_t> chunk) {
    // Every 32-bit header field except the hash is byte-reversed in place. Bytes 0 to 7 are then
    // reversed as one block, which also swaps the order of the two signature words.
    for (uint32_t at : {8u, 20u, 24u, 28u, 32u, 36u}) std::reverse(chunk.begin() + at, chunk.begin() + at + 4);
    std::reverse(chunk.begin(), chunk.begin() + 8);
    std::reverse(chunk.begin() + 16, chunk.begin() + 18);
    std::reverse(chunk.begin() + 18, chunk.begin() + 20);
    uint32_t code;
    std::memcpy(&code, &chunk[32], 4);
    // The offset field was already reversed above, so it is swapped back to native order and 32 is
    // added, giving the real start of the tokens. Every token word from there to the end is then
    // reversed.
    code = __builtin_bswap32(code) + 32;
    for (size_t at = code; at + 4 <= chunk.size(); at += 4) std::reverse(chunk.begin() + at, chunk.begin() + at + 4);
    return chunk;
}

// Creates devices on the recording backend, which the fixture supplies as m_direct3D. Each test
// tunes the backend config or its test switches before creating a device.
class DeviceTest : public RecordDirect3DFixture {
protected:
    // Asks adapter 0 for a 640x480 windowed device. On failure it returns null and leaves the
    // reason in the Direct3D error text, so failure cases can call it without asserting.
    f3dDevice* Create() {
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = 640;
        p.height = 480;
        p.windowed = 1;
        return m_direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
    }
    // Stores the new device in m_device. If creation fails, it stops the test and prints the error
    // text.
    void CreateDevice() {
        m_device = Create();
        ASSERT_NE(m_device, nullptr) << m_direct3D->GetErrorText().CStr();
    }
};

// ---- Creation -----------------------------------------------------------------

TEST_F(DeviceTest, CreationFailuresGiveNullWithTheirReasons) {
    struct Case {
        const char* name;
        void (*setup)();
        const char* text;
        uint32_t attempts;
    } cases[] = {
        {"no blend factor", [] { record::GetConfig().caps.destBlendCaps &= ~gpu::kBlendCapBlendFactor; },
         "Adapter 0 does not support required blend caps.\n", 0},
        {"no two-sided stencil", [] { record::GetConfig().caps.stencilCaps &= ~gpu::kStencilCapTwoSided; },
         "Adapter 0 does not support required stencil caps.\n", 0},
        {"no pixel shaders", [] { record::GetConfig().caps.pixelShaderVersion = 0; },
         "Adapter 0 does not support pixel shaders.\n", 0},
        {"caps unreadable", [] { record::GetTestSwitches().failCaps = true; },
         "Unable to get Direct3D caps for adapter 0.\n", 0},
        {"creation fails", [] { record::GetTestSwitches().failDeviceCreation = true; },
         "Failed to create Direct3D device for adapter 0\n", 2},
    };
    // Each case resets the backend and then breaks one thing. The device must come back null, with
    // the exact error text and the expected number of backend CreateDevice calls. Failed
    // capability checks give 0 calls; a failing backend creation gives 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record::ResetForTest();
        c.setup();
        EXPECT_EQ(Create(), nullptr);
        EXPECT_STREQ(m_direct3D->GetErrorText().CStr(), c.text);
        EXPECT_EQ(record::CountCalls("CreateDevice"), c.attempts);
    }
    // After all the failures, a plain reset must let creation succeed again. It must also clear
    // the error text and make the new device current.
    record::ResetForTest();
    CreateDevice();
    EXPECT_TRUE(m_direct3D->GetErrorText().IsEmpty());
    EXPECT_EQ(f3dDevice::GetCurrent(), m_device);
}

TEST_F(DeviceTest, DebugRuntimeSettingDisablesTheDepthOnlyFormat) {
    // The backend accepts the null format, so the first device finds a depth-only format.
    record::GetConfig().acceptNullFormat = true;
    CreateDevice();
    EXPECT_FALSE(m_device->IsDebugRuntime());
    EXPECT_TRUE(m_device->HasDepthOnlyFormat());
    // The pointer is cleared after release so that the next CreateDevice replaces it cleanly.
    m_device->Release();
    m_device = nullptr;

    // Writing this registry value must make the next device see the debug runtime and give up the
    // depth-only format. It happens even though the backend still accepts the null format.
    ASSERT_EQ(platform::registry::WriteDword("SOFTWARE\\Microsoft\\Direct3D", "LoadDebugRuntime", 1), 0);
    CreateDevice();
    EXPECT_TRUE(m_device->IsDebugRuntime());
    EXPECT_FALSE(m_device->HasDepthOnlyFormat());
}

TEST_F(DeviceTest, CapabilityRecordFollowsTheAdapter) {
    // The high words of the shader versions are dropped in the record: 0xFFFE0200 becomes 0x200
    // and 0xFFFF0104 becomes 0x104.
    record::GetConfig().caps.vertexShaderVersion = 0xFFFE0200u;
    record::GetConfig().caps.pixelShaderVersion = 0xFFFF0104u;
    record::GetConfig().caps.maxTextureWidth = 8192;
    record::GetConfig().caps.maxPrimitiveCount = 0xFFFF;
    f3dCapabilities caps;
    ASSERT_TRUE(m_direct3D->GetCapabilities(0, &caps));
    // With vertex version 0x200, the record reports no vertex samplers and no hardware instancing.
    // Pixel version 0x104 gives 4 pixel samplers. A texture width of 8192 is capped at 4096, and
    // maxPrimitiveCount 0xFFFF becomes maxVertexIndex.
    EXPECT_EQ(caps.vertexShaderVersion, 0x200u);
    EXPECT_EQ(caps.vertexSamplers, 0u);
    EXPECT_EQ(caps.hardwareInstancing, 0u);
    EXPECT_EQ(caps.pixelShaderVersion, 0x104u);
    EXPECT_EQ(caps.pixelSamplers, 4u);
    EXPECT_EQ(caps.maxTextureWidth, 4096u);
    EXPECT_EQ(caps.maxVertexIndex, 0xFFFFu);
    EXPECT_EQ(caps.minusOne, -1);
    EXPECT_EQ(caps.constants[0], 0x7Eu);
    EXPECT_EQ(caps.alwaysOne, 1u);

    // Under the backend's default caps, the same fields take 4 vertex samplers, 16 pixel samplers
    // and instancing on.
    record::ResetForTest();
    ASSERT_TRUE(m_direct3D->GetCapabilities(0, &caps));
    EXPECT_EQ(caps.vertexSamplers, 4u);
    EXPECT_EQ(caps.pixelSamplers, 16u);
    EXPECT_EQ(caps.hardwareInstancing, 1u);
    // If the backend cannot supply caps, GetCapabilities returns false.
    record::GetTestSwitches().failCaps = true;
    EXPECT_FALSE(m_direct3D->GetCapabilities(0, &caps));
}

TEST_F(DeviceTest, VendorsSwitchAlphaToCoverageTheirOwnWay) {
    struct Case {
        uint32_t vendorId;
        f3dVendor vendor;
        uint32_t state, off, on;
    } cases[] = {
        {0x10DE, kf3dVendorNvidia, 181, 0, gpu::MakeFourCC('A', 'T', 'O', 'C')},
        {0x1002, kf3dVendorAti, 154, gpu::MakeFourCC('A', '2', 'M', '0'), gpu::MakeFourCC('A', '2', 'M', '1')},
        {0x8086, kf3dVendorOther, 0, 0, 0},
    };
    // Each case makes its own Direct3D object and device, so the vendor id is read fresh each
    // time. acceptAlphaToCoverage lets the backend accept the formats the device checks for it.
    for (const Case& c : cases) {
        record::ResetForTest();
        record::GetConfig().vendorId = c.vendorId;
        record::GetConfig().acceptAlphaToCoverage = true;
        f3dDirect3D* direct3D = f3dDirect3D::Create();
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = p.height = 64;
        p.windowed = 1;
        f3dDevice* device = direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetVendor(), c.vendor);
        EXPECT_EQ(device->GetAlphaToCoverageState(), c.state);
        EXPECT_EQ(device->GetAlphaToCoverageOff(), c.off);
        EXPECT_EQ(device->GetAlphaToCoverageOn(), c.on);
        // A vendor with no alpha-to-coverage switch gets a zero state and zero values, and the
        // capability is off.
        EXPECT_EQ(device->GetCapabilities().alphaToCoverage, c.vendor != kf3dVendorOther ? 1u : 0u);
        device->Release();
        direct3D->Release();
    }
}

TEST_F(DeviceTest, ModesAreCountedOverTheBackBufferFormats) {
    record::RecordConfig& config = record::GetConfig();
    config.desktopMode = gpu::DisplayMode{1920, 1080, 60, gpu::kFmtX8R8G8B8};
    config.monitorRect = gpu::Rect{0, 0, 1920, 1200};
    config.modes = std::vector<record::ModeListEntry>{
        {gpu::kFmtX8R8G8B8, {1280, 1024, 60, gpu::kFmtX8R8G8B8}},
        {gpu::kFmtA2R10G10B10, {800, 600, 75, gpu::kFmtA2R10G10B10}},
        {gpu::kFmtA2R10G10B10, {1024, 768, 75, gpu::kFmtA2R10G10B10}},
    };
    f3dDisplayMode mode;
    // Index -1 means the desktop mode. The aspect ratio follows the monitor rectangle: 1920/1200 =
    // 1.6, not 1920/1080.
    ASSERT_TRUE(m_direct3D->GetAdapterMode(0, -1, &mode));
    EXPECT_EQ(mode.width, 1920u);
    EXPECT_EQ(mode.height, 1080u);
    EXPECT_EQ(mode.format, 76u);
    EXPECT_FLOAT_EQ(mode.aspectRatio, 1.6f);

    // Modes are counted across the back-buffer formats in turn. Here both A2R10G10B10 modes take
    // indices 0 and 1, and the X8R8G8B8 mode is index 2.
    ASSERT_TRUE(m_direct3D->GetAdapterMode(0, 0, &mode));  // no A1R5G5B5 modes: the first A2R10G10B10 one
    EXPECT_EQ(mode.width, 800u);
    EXPECT_EQ(mode.format, f3dFormat_B10G10R10A2un_In32);
    ASSERT_TRUE(m_direct3D->GetAdapterMode(0, 2, &mode));
    EXPECT_EQ(mode.width, 1280u);
    EXPECT_EQ(mode.height, 1024u);
    // 1280/1024 = 1.25 is scaled by the monitor-to-desktop ratio, 1.6 / (1920/1080) = 0.9, giving
    // 1.125.
    EXPECT_FLOAT_EQ(mode.aspectRatio, 1.125f);

    record::ClearCallLog();
    // Index 3 passes every list, so the backend is still asked for the mode before the call fails.
    // Any index below -1 also fails.
    EXPECT_FALSE(m_direct3D->GetAdapterMode(0, 3, &mode));  // past every list
    ASSERT_FALSE(record::GetCallLog().empty());
    EXPECT_STREQ(record::GetCallLog().back().call, "EnumAdapterModes");
    EXPECT_FALSE(m_direct3D->GetAdapterMode(0, -2, &mode));
}

// ---- Fixed objects and the frame ---------------------------------------------

TEST_F(DeviceTest, DefaultStreamBufferHoldsBlackAndTheCorners) {
    CreateDevice();
    f3dVertexBuffer* stream = m_device->GetDefaultStreamBuffer();
    ASSERT_NE(stream, nullptr);
    // The buffer holds 36 bytes: a 4-byte colour followed by four corners of two floats each (32
    // bytes).
    EXPECT_EQ(stream->GetElementCount() * stream->GetStride(), 36u);
    const auto* bytes = static_cast<const uint8_t*>(stream->Lock(0, 0, kf3dLockReadOnly));
    ASSERT_NE(bytes, nullptr);
    uint32_t colour;
    float corners[8];
    std::memcpy(&colour, bytes, 4);
    std::memcpy(corners, bytes + 4, sizeof(corners));
    stream->Unlock();
    // The colour is opaque black. The corners run (-1,-1), (-1,1), (1,-1), (1,1).
    EXPECT_EQ(colour, 0xFF000000u);
    const float expected[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(corners[i], expected[i]);
    // A lock followed by Unlock leaves no lock outstanding.
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
    EXPECT_EQ(m_device->GetQueryKinds(), kf3dQueryKindEvent | kf3dQueryKindOcclusion);
    EXPECT_NE(m_device->GetWhitePixelShader11(), nullptr);
    EXPECT_NE(m_device->GetWhitePixelShader30(), nullptr);
    // A reference count of 1 shows that GetBackBufferSurface does not add a reference. The back
    // buffer is also bound as render target 0.
    EXPECT_EQ(m_device->GetBackBufferSurface()->GetRefCount(), 1u);
    EXPECT_EQ(m_device->GetRenderTarget(0), m_device->GetBackBufferSurface());
}

TEST_F(DeviceTest, PresentWaitsForTheFrameQuery) {
    // The backend reports the event query as pending for two polls. Waiting for it should
    // therefore take three GetData calls: two pending and one done.
    record::GetConfig().eventPendingPolls = 2;
    CreateDevice();
    ASSERT_TRUE(m_device->BeginFrame());
    EXPECT_EQ(m_device->EndFrame(), gpu::kOk);
    m_device->Present();  // the first present issues the query
    record::ClearCallLog();
    // The second present waits on the query issued by the first, then issues exactly one new
    // query.
    EXPECT_EQ(m_device->Present(), gpu::kOk);
    EXPECT_EQ(record::CountCalls("Query::GetData"), 3u);
    EXPECT_EQ(record::CountCalls("Query::Issue"), 1u);
}

TEST_F(DeviceTest, LostDeviceWaitsForLocksThenResetsAndRecreates) {
    CreateDevice();
    // This sets up three object types that recovery treats differently: a dynamic buffer, a
    // texture that is made again (usage 0x2) and an occlusion query. The buffer is then left
    // locked.
    f3dVertexBuffer* buffer = m_device->CreateVertexBuffer(nullptr, 64, kf3dUsageDynamic);
    f3dTexture* target = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 32, 32, 1, 0x2);
    f3dQuery* query = m_device->CreateQuery(kf3dQueryOcclusion);
    ASSERT_TRUE(buffer && target && query);
    ASSERT_TRUE(target->EnsureCreated());
    ASSERT_NE(buffer->Lock(0, 0, kf3dLockDiscard), nullptr);

    record::GetTestSwitches().deviceLost = true;
    // The first BeginFrame after loss fails. Clearing the switch afterwards lets later frames find
    // the device resettable.
    EXPECT_FALSE(m_device->BeginFrame());
    record::GetTestSwitches().deviceLost = false;  // resettable from now on
    record::ClearCallLog();
    // While the buffer lock is outstanding, the device must not reset. Every frame fails and no
    // scene opens.
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(m_device->BeginFrame());
    EXPECT_EQ(record::CountCalls("Reset"), 0u);
    EXPECT_FALSE(m_device->IsSceneOpen());

    buffer->Unlock();
    record::ClearCallLog();
    // Once the lock is released, the next BeginFrame resets once and makes the default-pool
    // texture and the query again.
    EXPECT_TRUE(m_device->BeginFrame());
    EXPECT_EQ(record::CountCalls("Reset"), 1u);
    EXPECT_EQ(record::CountFailedCalls("Reset"), 0u);
    EXPECT_EQ(record::CountCalls("CreateTexture"), 1u);  // the default-pool texture made again
    EXPECT_TRUE(target->HasNative());
    EXPECT_TRUE(query->HasNative());
    // The dynamic buffer has lost its native object; a no-overwrite lock still succeeds by making
    // it again.
    EXPECT_FALSE(buffer->HasNative());  // a dynamic buffer comes back on its next lock
    EXPECT_NE(buffer->Lock(0, 1, kf3dLockNoOverwrite), nullptr);
    buffer->Unlock();
    m_device->EndFrame();
    buffer->Release();
    target->Release();
    query->Release();
}

// ---- Buffers, textures, surfaces ------------------------------------------------

TEST_F(DeviceTest, LockModesAndBounds) {
    struct Case {
        uint32_t mode;
        uint16_t usage;
        uint32_t flags;
    } cases[] = {
        {kf3dLockReadOnly, 0, gpu::kLockReadOnly},   {kf3dLockDiscard, 0, 0},
        {kf3dLockNoOverwrite, 0, 0},                 {kf3dLockDiscard, kf3dUsageDynamic, gpu::kLockDiscard},
        {kf3dLockNoOverwrite, kf3dUsageDynamic, gpu::kLockNoOverwrite}, {1, kf3dUsageDynamic, 0},
    };
    // A read-only lock always maps to the backend's read-only flag. Discard and no-overwrite pass
    // through only for dynamic usage; otherwise they, and mode 1, map to no flags.
    for (const Case& c : cases) EXPECT_EQ(f3dBufferLockFlags(c.mode, c.usage), c.flags) << c.mode << " " << c.usage;

    CreateDevice();
    const uint32_t before = m_device->GetAllocatedBytes();
    // 100 elements of 2 bytes means the buffer needs 200 bytes, which is what the allocation count
    // checks below.
    f3dIndexBuffer* indices = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, 100, 0);
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->GetElementSize(), 2u);
    // A lock takes a first element and a count, where 0 means up to the end. 100 is past the last
    // element, and 90 + 11 = 101 runs over.
    EXPECT_EQ(indices->Lock(100, 0, 2), nullptr);  // first element outside
    EXPECT_EQ(indices->Lock(90, 11, 2), nullptr);  // runs past the end
    auto* first = static_cast<uint8_t*>(indices->Lock(0, 0, 2));
    ASSERT_NE(first, nullptr);
    // A second lock on an already locked buffer is refused.
    EXPECT_EQ(indices->Lock(0, 1, 2), nullptr);  // locked already
    indices->Unlock();
    auto* tail = static_cast<uint8_t*>(indices->Lock(90, 10, kf3dLockDiscard));
    // Element 90 sits 90 * 2 = 180 bytes into the same memory that the first lock returned.
    EXPECT_EQ(tail, first + 180);
    EXPECT_EQ(m_device->GetOutstandingLocks(), 1u);
    indices->Unlock();
    EXPECT_EQ(m_device->GetAllocatedBytes(), before + 200);
    indices->Release();
    EXPECT_EQ(m_device->GetAllocatedBytes(), before);
    // The peak keeps the high mark after the release, and ResetPeak brings it down to the current
    // total.
    EXPECT_EQ(m_device->GetPeakAllocatedBytes(), before + 200);
    m_device->ResetPeak();
    EXPECT_EQ(m_device->GetPeakAllocatedBytes(), before);
}

TEST_F(DeviceTest, TextureLevelsAndSurfaces) {
    CreateDevice();
    f3dTexture* texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 256, 64, 0, 0);
    ASSERT_NE(texture, nullptr);
    // A level count of 0 asks for the full chain, which follows the larger side: 256 down to 1 is
    // 9 levels. A 16-sided cube gives 5.
    EXPECT_EQ(texture->GetLevelCount(), 9u);
    f3dTexture* cube = m_device->CreateCubeTexture(f3dFormat_B8G8R8A8un_In32, 16, 0, 0);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetLevelCount(), 5u);
    // A 4x4 texture has only 3 levels, so asking for 4 fails.
    EXPECT_EQ(m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 4, 0), nullptr);  // more levels than the chain

    // GetSurface takes a face and a level. Level 9 does not exist, a 2D texture has only face 0,
    // and a cube has only faces 0 to 5.
    EXPECT_EQ(texture->GetSurface(0, 9), nullptr);
    EXPECT_EQ(texture->GetSurface(1, 0), nullptr);
    EXPECT_EQ(cube->GetSurface(6, 0), nullptr);
    f3dSurface* level = texture->GetSurface(0, 3);
    ASSERT_NE(level, nullptr);
    // Level 3 halves each side three times: 256 becomes 32 and 64 becomes 8. The texture has not
    // been made yet, so the surface has no native.
    EXPECT_EQ(level->GetWidth(), 32u);
    EXPECT_EQ(level->GetHeight(), 8u);
    EXPECT_FALSE(level->HasNative());
    // A repeated request returns the same surface and adds a reference, giving a count of 2. One
    // reference is dropped straight away.
    EXPECT_EQ(texture->GetSurface(0, 3), level);
    EXPECT_EQ(level->GetRefCount(), 2u);
    level->Release();

    int32_t pitch = 0;
    // Locking level 9 fails. Locking level 8 makes the texture, and the level surface gets its
    // native from it.
    EXPECT_EQ(texture->Lock(0, 9, &pitch, false), nullptr);
    void* bits = texture->Lock(0, 8, &pitch, false);
    ASSERT_NE(bits, nullptr);
    texture->Unlock(0, 8);
    EXPECT_TRUE(level->HasNative());  // took its level when the texture was made
    f3dSurface* face = cube->GetSurface(5, 4);
    ASSERT_NE(face, nullptr);
    // Level 4 of a 16-sided face is 16 >> 4 = 1.
    EXPECT_EQ(face->GetWidth(), 1u);
    ASSERT_TRUE(face->EnsureCreated());
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);

    // The texture is released first; the level surface still holds it until the surface itself is
    // released.
    texture->Release();  // the level surface keeps it
    level->Release();
    face->Release();
    cube->Release();
}

TEST_F(DeviceTest, SwapExchangesTheTexturesLevels) {
    CreateDevice();
    f3dTexture* a = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 16, 16, 1, 0x2);
    f3dTexture* b = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 16, 16, 1, 0x2);
    ASSERT_TRUE(a->EnsureCreated() && b->EnsureCreated());
    f3dSurface* surfaceA = a->GetSurface(0, 0);
    gpu::Object* nativeA = a->GetNative();
    gpu::Surface* levelA = surfaceA->GetNative();
    // Swap exchanges the native objects. b takes a's, and a's level surface moves to the other
    // texture's level.
    a->Swap(b);
    EXPECT_EQ(b->GetNative(), nativeA);
    EXPECT_NE(surfaceA->GetNative(), levelA);
    surfaceA->Release();
    a->Release();
    b->Release();
}

TEST_F(DeviceTest, RecycledTargetsKeepOneSparePerDescription) {
    CreateDevice();
    // Two render targets share one description and are marked recyclable.
    f3dSurface* first = m_device->CreateSurface(f3dFormat_B8G8R8A8un_In32, 0, 128, 64,
                                                kf3dSurfaceRenderTarget | kf3dSurfaceRecyclable);
    f3dSurface* second = m_device->CreateSurface(f3dFormat_B8G8R8A8un_In32, 0, 128, 64,
                                                 kf3dSurfaceRenderTarget | kf3dSurfaceRecyclable);
    ASSERT_TRUE(first->EnsureCreated() && second->EnsureCreated());
    gpu::Surface* kept = second->GetNative();
    first->Release();
    second->Release();
    // Releasing both keeps only one spare, and it is the native of the one released last.
    ASSERT_EQ(m_device->GetRecycledSurfaceCount(), 1u);
    EXPECT_EQ(m_device->GetRecycledSurface(0), kept);

    // A target with the same description takes the spare when it is made, even without the
    // recyclable flag. No backend call is made and the pool is left empty.
    f3dSurface* again = m_device->CreateSurface(f3dFormat_B8G8R8A8un_In32, 0, 128, 64, kf3dSurfaceRenderTarget);
    record::ClearCallLog();
    ASSERT_TRUE(again->EnsureCreated());
    EXPECT_EQ(again->GetNative(), kept);
    EXPECT_EQ(record::GetCallLog().size(), 0u);  // nothing made
    EXPECT_EQ(m_device->GetRecycledSurfaceCount(), 0u);
    again->Release();

    f3dSurface* depth = m_device->CreateSurface(f3dFormat_D24unS8u_In32, 0, 128, 64, kf3dSurfaceDepthStencil);
    // A depth surface gets a colour target of its own size. Asking again returns the same one.
    f3dSurface* colour = m_device->GetDepthOnlyTarget(depth);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->GetWidth(), 128u);
    EXPECT_EQ(m_device->GetDepthOnlyTarget(depth), colour);
    depth->Release();  // takes its colour target along
}

// ---- Shaders and queries ---------------------------------------------------------

TEST_F(DeviceTest, ShadersAreSharedByChunk) {
    CreateDevice();
    const std::vector<uint8_t> chunk = MakeChunk("vs_2_0\ndcl_position v0\nmov oPos, v0\n", kf3dShaderVertex);
    f3dVertexShader* a = m_device->CreateVertexShader(chunk.data());
    ASSERT_NE(a, nullptr);
    // The copy has the same bytes at another address and still hits the cache. The cache is
    // therefore keyed by content, not by pointer.
    const std::vector<uint8_t> copy = chunk;
    f3dVertexShader* b = m_device->CreateVertexShader(copy.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(m_device->GetVertexShaderCache().GetHits(), 1u);
    EXPECT_EQ(m_device->GetVertexShaderCache().GetMisses(), 1u);
    // A 2.0 vertex shader is paired with the device's 1.1 white pixel shader; the 3.0 shader below
    // gets the 3.0 one.
    EXPECT_EQ(a->GetWhitePixelShader(), m_device->GetWhitePixelShader11());

    // Same hash, other bytes: a miss that makes a second shader.
    const std::vector<uint8_t> other = MakeChunk("vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n",
                                                 kf3dShaderVertex);
    // Both chunks use the default hash 0x1234. The bytes differ, so this is a miss and a second
    // cache entry.
    f3dVertexShader* c = m_device->CreateVertexShader(other.data());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->GetWhitePixelShader(), m_device->GetWhitePixelShader30());
    EXPECT_TRUE(c->EnsureCreated());
    EXPECT_EQ(m_device->GetVertexShaderCache().GetEntryCount(), 2u);
    a->Release();
    b->Release();
    c->Release();
    // Each entry leaves the cache when its last reference is released.
    EXPECT_EQ(m_device->GetVertexShaderCache().GetEntryCount(), 0u);
}

TEST_F(DeviceTest, ShaderCacheGrows) {
    CreateDevice();
    std::vector<f3dPixelShader*> shaders;
    // Forty chunks with hashes 0 to 39 and different constants make forty separate entries.
    for (uint32_t i = 0; i < 40; ++i) {
        const std::string text = "ps_2_0\ndef c0, " + std::to_string(i) + ", 0, 0, 1\nmov oC0, c0\n";
        const std::vector<uint8_t> chunk = MakeChunk(text.c_str(), kf3dShaderPixel, i);
        shaders.push_back(m_device->CreatePixelShader(chunk.data()));
        ASSERT_NE(shaders.back(), nullptr);
    }
    EXPECT_EQ(m_device->GetPixelShaderCache().GetEntryCount(), 40u);
    // With at least as many buckets as entries, the table must have grown past its starting size.
    EXPECT_GE(m_device->GetPixelShaderCache().GetBucketCount(), 40u);
    for (f3dPixelShader* s : shaders) s->Release();
}

TEST_F(DeviceTest, PixelShaderSamplersComeFromItsDeclarations) {
    CreateDevice();
    const std::vector<uint8_t> chunk = MakeChunk(
        "ps_2_0\ndcl t0\ndcl_2d s0\ndcl_2d s5\ntexld r0, t0, s0\ntexld r1, t0, s5\nmov oC0, r0\n", kf3dShaderPixel);
    f3dPixelShader* shader = m_device->CreatePixelShader(chunk.data());
    ASSERT_NE(shader, nullptr);
    // Samplers s0 and s5 set bits 0 and 5, giving 0x21.
    EXPECT_EQ(shader->GetSamplerMask(), 0x21u);
    EXPECT_EQ(shader->GetValue(), 1u);
    shader->Release();

    // Written in the other byte order: read all the same.
    const std::vector<uint8_t> swapped = Swapped(chunk);
    // The chunk size is read in either byte order, and a swapped chunk gives the same shader
    // result.
    EXPECT_EQ(f3dShaderChunkSize(swapped.data()), chunk.size());
    shader = m_device->CreatePixelShader(swapped.data());
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetSamplerMask(), 0x21u);
    shader->Release();
}

TEST_F(DeviceTest, DamagedChunksAreRefused) {
    CreateDevice();
    std::vector<uint8_t> chunk = MakeChunk("ps_2_0\nmov oC0, c0\n", kf3dShaderPixel);
    // A null pointer or an unrecognised signature gives a chunk size of 0, and no shader is made.
    EXPECT_EQ(f3dShaderChunkSize(nullptr), 0u);
    std::vector<uint8_t> foreign = chunk;
    foreign[0] = 9;
    EXPECT_EQ(f3dShaderChunkSize(foreign.data()), 0u);
    EXPECT_EQ(m_device->CreatePixelShader(foreign.data()), nullptr);
    std::vector<uint8_t> offset = chunk;
    // A code offset this large points far outside the chunk.
    const uint32_t far = 0x7FFFFFF0u;
    std::memcpy(&offset[32], &far, 4);
    EXPECT_EQ(m_device->CreatePixelShader(offset.data()), nullptr);
    std::vector<uint8_t> truncated = chunk;
    // The declared size shrinks by one token, so the end token falls outside the chunk.
    const uint32_t shorter = static_cast<uint32_t>(chunk.size()) - 4;  // cuts the end token off
    std::memcpy(&truncated[8], &shorter, 4);
    EXPECT_EQ(m_device->CreatePixelShader(truncated.data()), nullptr);
    EXPECT_EQ(m_device->CreateVertexShader(chunk.data()), nullptr);  // a pixel shader's bytecode
}

TEST_F(DeviceTest, ShaderListTakesEachChunkByKind) {
    CreateDevice();
    // The vertex chunk has hash 1 and the pixel chunk hash 2. They are joined into one buffer.
    std::vector<uint8_t> data = MakeChunk("vs_2_0\ndcl_position v0\nmov oPos, v0\n", kf3dShaderVertex, 1);
    const std::vector<uint8_t> pixel = MakeChunk("ps_2_0\nmov oC0, c0\n", kf3dShaderPixel, 2);
    data.insert(data.end(), pixel.begin(), pixel.end());
    f3dShaderList* list = m_device->CreateShaderList(data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_NE(list, nullptr);
    // Each shader lands in the slot matching its hash, and slot 0 stays empty.
    ASSERT_EQ(list->GetCount(), 3u);
    EXPECT_EQ(list->Get(0), nullptr);
    EXPECT_EQ(list->Get(1)->GetKind(), kf3dShaderVertex);
    EXPECT_EQ(list->Get(2)->GetKind(), kf3dShaderPixel);
    list->Release();
    // A buffer one byte short of the last chunk's size makes the whole list fail.
    EXPECT_EQ(m_device->CreateShaderList(data.data(), static_cast<uint32_t>(data.size()) - 1), nullptr);
}

TEST_F(DeviceTest, VertexShaderReadsMissingColourFromTheDefaultStream) {
    CreateDevice();
    const std::vector<uint8_t> chunk =
        MakeChunk("vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n", kf3dShaderVertex);
    f3dVertexShader* shader = m_device->CreateVertexShader(chunk.data());
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(shader->GetInputCount(), 2u);
    // The stream format supplies only position. The shader's colour input must come from
    // elsewhere.
    const f3dVertexElementDesc element = {f3dFormat_R32G32B32f_In32, "position", 0};
    f3dVertexStreamFormat* format = m_device->GetStreamFormats().Create(&element, 1, 0, -1);
    ASSERT_NE(format, nullptr);
    f3dVertexStreamFormat* formats[] = {format, nullptr};
    f3dVertexDeclaration* declaration = shader->GetDeclaration(formats);
    ASSERT_NE(declaration, nullptr);
    // The declaration adds a second stream on the default stream slot, which holds the black
    // colour. The same formats later return the cached declaration.
    ASSERT_EQ(declaration->GetStreamCount(), 2u);
    EXPECT_EQ(declaration->GetStreamSlot(1), kf3dDefaultStreamSlot);
    EXPECT_NE(declaration->GetNative(), nullptr);
    EXPECT_EQ(shader->GetDeclaration(formats), declaration);
    format->Release();
    shader->Release();
}

TEST_F(DeviceTest, QueriesAnswerOnceIssued) {
    record::GetConfig().occlusionSamples = 77;
    CreateDevice();
    f3dQuery* query = m_device->CreateQuery(kf3dQueryOcclusion);
    ASSERT_NE(query, nullptr);
    uint64_t samples = 0;
    // GetResult fails on a query that has never been issued. After Begin and End it returns the
    // configured count.
    EXPECT_EQ(query->GetResult(&samples, true), kf3dQueryFailed);  // not issued
    query->Begin();
    query->End();
    EXPECT_EQ(query->GetResult(&samples, true), kf3dQueryDone);
    EXPECT_EQ(samples, 77u);
    query->Release();
    // A query kind outside the known ones is not created.
    EXPECT_EQ(m_device->CreateQuery(2), nullptr);

    record::GetConfig().supportsOcclusionQueries = false;
    f3dDevice* other = Create();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetQueryKinds(), kf3dQueryKindEvent);
    // Without backend occlusion support, the device offers only events. An occlusion query is
    // still created but its result always fails.
    f3dQuery* unsupported = other->CreateQuery(kf3dQueryOcclusion);
    unsupported->End();
    EXPECT_EQ(unsupported->GetResult(&samples, true), kf3dQueryFailed);
    unsupported->Release();
    // Creating a second device does not change which device is current.
    EXPECT_EQ(f3dDevice::GetCurrent(), m_device);  // the first device stays current
    other->Release();
}

TEST_F(DeviceTest, ObjectsOutliveTheirDevice) {
    CreateDevice();
    f3dTexture* texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 8, 8, 1, 0);
    ASSERT_TRUE(texture->EnsureCreated());
    f3dSurface* level = texture->GetSurface(0, 0);
    // Releasing the device detaches its objects. The texture loses both its device and its native,
    // and it cannot be made again.
    m_device->Release();
    m_device = nullptr;
    EXPECT_EQ(texture->GetDevice(), nullptr);
    EXPECT_FALSE(texture->HasNative());
    EXPECT_FALSE(texture->EnsureCreated());
    // The level surface is released first, while the texture it refers to is still alive.
    level->Release();
    texture->Release();
}

}  // namespace
