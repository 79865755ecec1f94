// The recording graphics backend: what the adapter reports, configured and
// not; the failure switches; resources in memory with real locks; shaders,
// declarations and queries.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/record/RecordResources.h"
#include "platform/gpu/shader/ShaderAssembler.h"

using namespace platform::gpu;
namespace rec = platform::gpu::record;

namespace {

// Each test starts from ResetForTest and a new "record" driver. TearDown releases the device
// before the driver and expects no live devices, so a reference a test forgets to release shows up
// there.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch loop in EachSwitchFailsExactlyItsCall calls this for every row and depends on
        // it clearing the switches and the call log.
        rec::ResetForTest();
        m_driver = CreateDriver("record");
        ASSERT_NE(m_driver, nullptr);
    }
    void TearDown() override {
        if (m_device) m_device->Release();
        if (m_driver) m_driver->Release();
        rec::ResetForTest();
        EXPECT_EQ(rec::GetLiveDeviceCount(), 0u);
    }

    // The default 64 x 32 A8R8G8B8 back buffer has a 256-byte pitch, which SurfacesTargetsAndReset
    // checks.
    static PresentParameters Windowed(uint32_t w = 64, uint32_t h = 32) {
        PresentParameters p;
        p.backBufferWidth = w;
        p.backBufferHeight = h;
        p.backBufferFormat = kFmtA8R8G8B8;
        p.windowed = true;
        return p;
    }
    Device* MakeDevice() {
        PresentParameters p = Windowed();
        // The device is kept in m_device so TearDown releases it. Because this is EXPECT rather
        // than ASSERT, a failure returns null, and the tests follow it with ASSERT_NE.
        EXPECT_EQ(m_driver->CreateDevice(0, nullptr, kCreateHardwareVertexProcessing, &p, &m_device), kOk);
        return m_device;
    }
    static std::vector<uint32_t> Assemble(const char* text) {
        std::vector<uint32_t> tokens;
        // The tokens are returned even when assembly fails; the EXPECT marks the test as failed.
        EXPECT_TRUE(shader::AssembleShader(text, std::strlen(text), &tokens).ok) << text;
        return tokens;
    }

    Driver* m_driver = nullptr;
    Device* m_device = nullptr;
};

}  // namespace

TEST_F(RecordTest, UnconfiguredAdapterReportsTheDesktop) {
    // SDL video is started only to learn what the unconfigured adapter should report for display
    // 0. It is stopped once those values have been compared.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_DisplayMode desktop;
    SDL_Rect bounds;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);

    DisplayMode mode;
    ASSERT_EQ(m_driver->GetAdapterDisplayMode(0, &mode), kOk);
    EXPECT_EQ(mode.width, uint32_t(desktop.w));
    EXPECT_EQ(mode.height, uint32_t(desktop.h));
    // A refresh rate of zero or below from SDL is expected to be reported as 0.
    EXPECT_EQ(mode.refreshRate, uint32_t(desktop.refresh_rate > 0 ? desktop.refresh_rate : 0));
    EXPECT_EQ(mode.format, kFmtX8R8G8B8);
    Rect monitor;
    ASSERT_EQ(m_driver->GetAdapterMonitorRect(0, &monitor), kOk);
    EXPECT_EQ(monitor.left, bounds.x);
    EXPECT_EQ(monitor.top, bounds.y);
    EXPECT_EQ(monitor.right, bounds.x + bounds.w);
    EXPECT_EQ(monitor.bottom, bounds.y + bounds.h);
    // The desktop mode is the one mode listed, under its own format.
    EXPECT_EQ(m_driver->GetAdapterModeCount(0, kFmtX8R8G8B8), 1u);
    // A format other than the desktop's lists no modes.
    EXPECT_EQ(m_driver->GetAdapterModeCount(0, kFmtR5G6B5), 0u);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);

    EXPECT_EQ(m_driver->GetAdapterCount(), 1u);
    // Only adapter 0 exists without configuration, so index 1 is refused.
    EXPECT_EQ(m_driver->GetAdapterDisplayMode(1, &mode), kErrInvalidCall);
    Caps caps;
    ASSERT_EQ(m_driver->GetDeviceCaps(0, &caps), kOk);
    // These use the same encoding that ShadersKeepTheirBytecode lowers to 0xFFFF0200 in order to
    // refuse a ps_3_0 shader.
    EXPECT_EQ(caps.pixelShaderVersion, 0xFFFF0300u);
    EXPECT_EQ(caps.vertexShaderVersion, 0xFFFE0300u);
}

TEST_F(RecordTest, ConfiguredAdapter) {
    rec::RecordConfig& config = rec::GetConfig();
    // Configured values take the place of the desktop: two adapters, a fixed vendor, desktop mode,
    // monitor rectangle and mode list.
    config.adapterCount = 2;
    config.vendorId = 0x10DE;
    config.caps.pixelShaderVersion = 0xFFFF0200;
    config.desktopMode = DisplayMode{1600, 900, 75, kFmtX8R8G8B8};
    config.monitorRect = Rect{0, 0, 1920, 1080};
    // The mode list has two X8R8G8B8 entries and one A2R10G10B10 entry. Counts and enumeration are
    // per format, so X8R8G8B8 counts 2 and its index 1 is 1600 x 900 at 75 Hz.
    config.modes = std::vector<rec::ModeListEntry>{{kFmtA2R10G10B10, {800, 600, 60, kFmtA2R10G10B10}},
                                                   {kFmtX8R8G8B8, {640, 480, 60, kFmtX8R8G8B8}},
                                                   {kFmtX8R8G8B8, {1600, 900, 75, kFmtX8R8G8B8}}};
    config.acceptNullFormat = true;
    config.acceptAlphaToCoverage = true;

    EXPECT_EQ(m_driver->GetAdapterCount(), 2u);
    AdapterIdentifier id;
    ASSERT_EQ(m_driver->GetAdapterIdentifier(1, 0, &id), kOk);
    EXPECT_EQ(id.vendorId, 0x10DEu);
    Caps caps;
    ASSERT_EQ(m_driver->GetDeviceCaps(1, &caps), kOk);
    EXPECT_EQ(caps.pixelShaderVersion, 0xFFFF0200u);
    DisplayMode mode;
    ASSERT_EQ(m_driver->GetAdapterDisplayMode(0, &mode), kOk);
    EXPECT_EQ(mode.width, 1600u);
    Rect monitor;
    ASSERT_EQ(m_driver->GetAdapterMonitorRect(0, &monitor), kOk);
    EXPECT_EQ(monitor.right, 1920);

    EXPECT_EQ(m_driver->GetAdapterModeCount(0, kFmtX8R8G8B8), 2u);
    EXPECT_EQ(m_driver->GetAdapterModeCount(0, kFmtA1R5G5B5), 0u);
    ASSERT_EQ(m_driver->EnumAdapterModes(0, kFmtX8R8G8B8, 1, &mode), kOk);
    EXPECT_EQ(mode.refreshRate, 75u);
    // Index 2 is past the two X8R8G8B8 entries.
    EXPECT_EQ(m_driver->EnumAdapterModes(0, kFmtX8R8G8B8, 2, &mode), kErrInvalidCall);

    // Format checks: "NULL" and "ATOC" as configured, depth matches, multisampling.
    EXPECT_EQ(m_driver->CheckDeviceFormat(0, kFmtX8R8G8B8, kUsageRenderTarget, kResourceSurface, kFmtNull), kOk);
    EXPECT_EQ(m_driver->CheckDeviceFormat(0, kFmtX8R8G8B8, 0, kResourceSurface, kFmtAlphaToCoverage), kOk);
    // A depth format matches even the "NULL" target format. L8 is refused as a depth format.
    EXPECT_EQ(m_driver->CheckDepthStencilMatch(0, kFmtX8R8G8B8, kFmtNull, kFmtD24S8), kOk);
    EXPECT_EQ(m_driver->CheckDepthStencilMatch(0, kFmtX8R8G8B8, kFmtR5G6B5, kFmtL8), kErrNotAvailable);
    // DXT1 is refused as a render-target surface but accepted as a texture.
    EXPECT_EQ(m_driver->CheckDeviceFormat(0, kFmtX8R8G8B8, kUsageRenderTarget, kResourceSurface, kFmtDXT1),
              kErrNotAvailable);
    EXPECT_EQ(m_driver->CheckDeviceFormat(0, kFmtX8R8G8B8, 0, kResourceTexture, kFmtDXT1), kOk);
    uint32_t quality = 0;
    // X8R8G8B8 reports 4 quality levels for non-maskable multisampling; R32F is refused.
    EXPECT_EQ(m_driver->CheckDeviceMultiSampleType(0, kFmtX8R8G8B8, true, kMultisampleNonMaskable, &quality), kOk);
    EXPECT_EQ(quality, 4u);
    EXPECT_EQ(m_driver->CheckDeviceMultiSampleType(0, kFmtR32F, true, kMultisampleNonMaskable, &quality),
              kErrNotAvailable);

    // The configuration is read at each call, so turning these off refuses the same checks again.
    config.acceptNullFormat = config.acceptAlphaToCoverage = false;
    EXPECT_EQ(m_driver->CheckDeviceFormat(0, kFmtX8R8G8B8, kUsageRenderTarget, kResourceSurface, kFmtNull),
              kErrNotAvailable);
    EXPECT_EQ(m_driver->CheckDeviceFormat(0, kFmtX8R8G8B8, 0, kResourceSurface, kFmtAlphaToCoverage),
              kErrNotAvailable);
}

// One fixed run of calls; each switch must fail exactly its own calls.
TEST_F(RecordTest, EachSwitchFailsExactlyItsCall) {
    // A row is the switch to set and the names of the calls expected to fail, listed in the order
    // the call log records them.
    struct Row {
        const char* name;
        void (*set)(rec::TestSwitches&);
        std::vector<const char*> failing;
    } rows[] = {
        {"none", [](rec::TestSwitches&) {}, {}},
        {"caps", [](rec::TestSwitches& s) { s.failCaps = true; }, {"GetDeviceCaps"}},
        {"device", [](rec::TestSwitches& s) { s.failDeviceCreation = true; }, {"CreateDevice"}},
        {"lock", [](rec::TestSwitches& s) { s.failLock = true; },
         {"Texture::LockRect", "Texture::UnlockRect", "VertexBuffer::Lock", "VertexBuffer::Unlock"}},
        {"reset", [](rec::TestSwitches& s) { s.failReset = true; }, {"Reset"}},
        {"lost", [](rec::TestSwitches& s) { s.deviceLost = true; },
         {"TestCooperativeLevel", "Reset", "BeginScene", "EndScene", "Present"}},
    };
    // Every row resets, sets its switch, then runs the same calls with their results ignored. Only
    // the call log decides the outcome.
    for (const Row& row : rows) {
        rec::ResetForTest();
        row.set(rec::GetTestSwitches());
        Caps caps;
        m_driver->GetDeviceCaps(0, &caps);
        PresentParameters p = Windowed();
        Device* device = nullptr;
        // When device creation fails, the other calls are skipped, so the "device" row expects
        // CreateDevice alone.
        if (m_driver->CreateDevice(0, nullptr, 0, &p, &device) == kOk) {
            Texture* texture = nullptr;
            VertexBuffer* vb = nullptr;
            // Creation is asserted for every row, so no switch may make texture or buffer creation
            // fail.
            ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, kFmtA8R8G8B8, kPoolManaged, &texture), kOk);
            ASSERT_EQ(device->CreateVertexBuffer(64, 0, kPoolManaged, &vb), kOk);
            LockedRect locked;
            void* bytes;
            texture->LockRect(0, &locked, nullptr, 0);
            texture->UnlockRect(0);
            vb->Lock(0, 0, &bytes, 0);
            vb->Unlock();
            device->TestCooperativeLevel();
            device->Reset(&p);
            device->BeginScene();
            device->EndScene();
            device->Present();
            texture->Release();
            vb->Release();
            device->Release();
        }
        std::vector<std::string> failed;
        // Failures are gathered in log order by testing each recorded result with Succeeded.
        for (const rec::CallRecord& r : rec::GetCallLog())
            if (!Succeeded(r.result)) failed.push_back(r.call);
        std::vector<std::string> want(row.failing.begin(), row.failing.end());
        EXPECT_EQ(failed, want) << row.name;
    }
    rec::ResetForTest();
    // With this switch the driver is not created, and the log holds exactly one failed
    // CreateDriver.
    rec::GetTestSwitches().failDriverCreation = true;
    EXPECT_EQ(CreateDriver("record"), nullptr);
    EXPECT_EQ(rec::CountFailedCalls("CreateDriver"), 1u);
    // An unknown backend name also yields no driver.
    EXPECT_EQ(CreateDriver("no such backend"), nullptr);
}

TEST_F(RecordTest, LevelsAndBuffersReadBackWhatWasWritten) {
    Device* device = MakeDevice();
    ASSERT_NE(device, nullptr);

    struct Row {
        uint32_t format;
        int32_t pitch;  // of a 10 x 10 level
    } rows[] = {{kFmtA8R8G8B8, 40}, {kFmtDXT1, 24}, {kFmtDXT5, 48}, {kFmtR16F, 20}};
    for (const Row& row : rows) {
        Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(10, 10, 0, 0, row.format, kPoolManaged, &texture), kOk);
        // A level count of 0 asks for the full chain.
        EXPECT_EQ(texture->GetLevelCount(), 4u);  // 10, 5, 2, 1
        LockedRect locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), kOk);
        EXPECT_EQ(locked.pitch, row.pitch);
        // (10 + 3) / 4 = 3 rows of pitch bytes: the three block rows of a compressed level, or the
        // first three pixel rows of the others.
        std::memset(locked.bits, 0x5A, size_t(locked.pitch) * ((10 + 3) / 4));
        // Marks the last byte of the first row so the read-back through the surface also checks
        // that the pitch is the same.
        static_cast<uint8_t*>(locked.bits)[locked.pitch - 1] = 0xC3;
        ASSERT_EQ(texture->UnlockRect(0), kOk);
        // The level's surface shares its memory.
        Surface* level = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(0, &level), kOk);
        // GetSurfaceLevel adds a reference to the texture, giving 2.
        EXPECT_EQ(texture->GetRefCount(), 2u);
        ASSERT_EQ(level->LockRect(&locked, nullptr, kLockReadOnly), kOk);
        EXPECT_EQ(static_cast<uint8_t*>(locked.bits)[0], 0x5A);
        EXPECT_EQ(static_cast<uint8_t*>(locked.bits)[locked.pitch - 1], 0xC3);
        // Texture level and surface share a single lock, so the level cannot be locked twice.
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), kErrInvalidCall);  // already locked through the surface
        ASSERT_EQ(level->UnlockRect(), kOk);
        EXPECT_EQ(level->UnlockRect(), kErrInvalidCall);
        level->Release();
        // Release returns the remaining count; 0 means the level's own reference had already been
        // dropped.
        EXPECT_EQ(texture->Release(), 0u);
    }

    CubeTexture* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(8, 0, 0, kFmtA8R8G8B8, kPoolManaged, &cube), kOk);
    // An 8-wide cube gives levels 8, 4, 2 and 1.
    EXPECT_EQ(cube->GetLevelCount(), 4u);
    LockedRect locked;
    // Level 1 is 4 x 4, hence a pitch of 4 x 4 = 16. Byte 3 * 16 + 15 is the last byte of the last
    // row.
    ASSERT_EQ(cube->LockRect(3, 1, &locked, nullptr, 0), kOk);
    EXPECT_EQ(locked.pitch, 16);
    static_cast<uint8_t*>(locked.bits)[3 * 16 + 15] = 0x77;
    ASSERT_EQ(cube->UnlockRect(3, 1), kOk);
    ASSERT_EQ(cube->LockRect(2, 1, &locked, nullptr, 0), kOk);  // another face: its own memory
    // The other face reads zero, as new image memory always must.
    EXPECT_EQ(static_cast<uint8_t*>(locked.bits)[3 * 16 + 15], 0);
    ASSERT_EQ(cube->UnlockRect(2, 1), kOk);
    Surface* face = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(3, 1, &face), kOk);
    const Rect lastRow{0, 3, 4, 4};
    // The lock points bits at the rectangle's top-left corner, so byte 15 is the end of row 3.
    ASSERT_EQ(face->LockRect(&locked, &lastRow, 0), kOk);
    EXPECT_EQ(static_cast<uint8_t*>(locked.bits)[15], 0x77);
    face->UnlockRect();
    face->Release();
    cube->Release();

    VertexBuffer* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(256, kUsageWriteOnly, kPoolManaged, &vb), kOk);
    void* bytes = nullptr;
    ASSERT_EQ(vb->Lock(100, 8, &bytes, 0), kOk);
    std::memcpy(bytes, "recorded", 8);
    ASSERT_EQ(vb->Unlock(), kOk);
    // An offset of 0 with a size of 0 locks the whole buffer, so the bytes written at offset 100
    // are visible.
    ASSERT_EQ(vb->Lock(0, 0, &bytes, kLockReadOnly), kOk);  // 0: to the end
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(bytes) + 100, "recorded", 8), 0);
    vb->Unlock();
    vb->Release();

    IndexBuffer* ib = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(12, 0, kFmtIndex16, kPoolManaged, &ib), kOk);
    EXPECT_EQ(ib->GetDesc().format, kFmtIndex16);
    // Offset 10 plus 2 bytes ends exactly at the 12-byte size, which is allowed.
    ASSERT_EQ(ib->Lock(10, 2, &bytes, 0), kOk);
    ib->Unlock();
    ib->Release();
}

TEST_F(RecordTest, LocksOutsideTheObjectAreRefused) {
    Device* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    Texture* texture = nullptr;
    // Two levels: 10 x 10 and 5 x 5. Level 2 does not exist.
    ASSERT_EQ(device->CreateTexture(10, 10, 2, 0, kFmtDXT1, kPoolManaged, &texture), kOk);
    LockedRect locked;
    // Refused in turn: right past the width, negative left, zero width, left not on a 4-pixel
    // block edge, and right 6 neither on a block edge nor at the level's edge.
    const Rect outside[] = {{0, 0, 11, 4}, {-4, 0, 4, 4}, {4, 4, 4, 8}, {1, 0, 4, 4}, {0, 0, 6, 4}};
    for (const Rect& r : outside) EXPECT_EQ(texture->LockRect(0, &locked, &r, 0), kErrInvalidCall);
    // Right and bottom equal the level size of 10, so the partial last block is accepted.
    const Rect edge{8, 8, 10, 10};  // a partial block at the edge
    ASSERT_EQ(texture->LockRect(0, &locked, &edge, 0), kOk);
    texture->UnlockRect(0);
    EXPECT_EQ(texture->LockRect(2, &locked, nullptr, 0), kErrInvalidCall);  // no such level
    Surface* surface = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(2, &surface), kErrInvalidCall);
    texture->Release();

    VertexBuffer* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, 0, kPoolManaged, &vb), kOk);
    void* bytes;
    // Refused ranges: 60 + 8 past 64, an offset past the end, offset 64 with "to the end" (an
    // empty range), and 0xFFFFFFF0 + 0x20, which wraps in 32 bits to 0x10.
    EXPECT_EQ(vb->Lock(60, 8, &bytes, 0), kErrInvalidCall);
    EXPECT_EQ(vb->Lock(65, 0, &bytes, 0), kErrInvalidCall);
    EXPECT_EQ(vb->Lock(64, 0, &bytes, 0), kErrInvalidCall);
    EXPECT_EQ(vb->Lock(0xFFFFFFF0u, 0x20, &bytes, 0), kErrInvalidCall);
    // Unlocking a buffer that is not locked is refused.
    EXPECT_EQ(vb->Unlock(), kErrInvalidCall);
    vb->Release();

    // A "NULL" target has no memory to lock.
    rec::GetConfig().acceptNullFormat = true;
    Surface* null = nullptr;
    // A "NULL" render target can be created only while acceptNullFormat is set.
    ASSERT_EQ(device->CreateRenderTarget(16, 16, kFmtNull, kMultisampleNone, 0, false, &null), kOk);
    EXPECT_EQ(null->LockRect(&locked, nullptr, 0), kErrInvalidCall);
    null->Release();
}

TEST_F(RecordTest, SurfacesTargetsAndReset) {
    Device* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    Surface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(&back), kOk);
    EXPECT_EQ(back->GetDesc().width, 64u);
    LockedRect locked;
    ASSERT_EQ(back->LockRect(&locked, nullptr, 0), kOk);
    EXPECT_EQ(locked.pitch, 256);
    back->UnlockRect();

    Surface* target = nullptr;
    Surface* depth = nullptr;
    // Pitches for width 32: A16B16G16R16F uses 8 bytes per pixel, giving 256; D24S8 uses 4, giving
    // 128.
    ASSERT_EQ(device->CreateRenderTarget(32, 16, kFmtA16B16G16R16F, kMultisampleNone, 0, false, &target), kOk);
    ASSERT_EQ(device->CreateDepthStencilSurface(32, 16, kFmtD24S8, kMultisampleNone, 0, false, &depth), kOk);
    // The refused call leaves depth holding the surface created above, which the next lines lock.
    EXPECT_EQ(device->CreateDepthStencilSurface(32, 16, kFmtA8R8G8B8, kMultisampleNone, 0, false, &depth),
              kErrNotAvailable);
    ASSERT_EQ(target->LockRect(&locked, nullptr, 0), kOk);
    EXPECT_EQ(locked.pitch, 256);
    target->UnlockRect();
    ASSERT_EQ(depth->LockRect(&locked, nullptr, 0), kOk);
    EXPECT_EQ(locked.pitch, 128);
    depth->UnlockRect();
    ASSERT_EQ(device->SetRenderTarget(1, target), kOk);
    // A depth surface cannot be a render target, and slot 0 cannot be left empty.
    EXPECT_EQ(device->SetRenderTarget(1, depth), kErrInvalidCall);
    EXPECT_EQ(device->SetRenderTarget(0, nullptr), kErrInvalidCall);

    // Default-pool objects must go before a reset.
    PresentParameters p = Windowed(128, 64);
    // The reset is refused while the default-pool target and depth surfaces still exist.
    EXPECT_EQ(device->Reset(&p), kErrInvalidCall);
    target->Release();  // unbinds itself
    depth->Release();
    Surface* bound = nullptr;
    // Slot 1 is empty after the release, so it reports not available.
    EXPECT_EQ(device->GetRenderTarget(1, &bound), kErrNotAvailable);
    ASSERT_EQ(device->Reset(&p), kOk);
    // The back buffer object held across the reset takes the new size: width 128 and pitch 128 x 4
    // = 512.
    EXPECT_EQ(back->GetDesc().width, 128u);
    ASSERT_EQ(back->LockRect(&locked, nullptr, 0), kOk);
    EXPECT_EQ(locked.pitch, 512);
    back->UnlockRect();
    back->Release();

    // A lost device is lost until the switch is off, then can be reset.
    rec::GetTestSwitches().deviceLost = true;
    EXPECT_EQ(device->TestCooperativeLevel(), kErrDeviceLost);
    EXPECT_EQ(device->BeginScene(), kErrInvalidCall);
    rec::GetTestSwitches().deviceLost = false;
    // Once the switch is off the device still needs a reset before TestCooperativeLevel reports
    // kOk.
    EXPECT_EQ(device->TestCooperativeLevel(), kErrDeviceNotReset);
    ASSERT_EQ(device->Reset(&p), kOk);
    EXPECT_EQ(device->TestCooperativeLevel(), kOk);
    // Two resets succeeded in this test; the refused one is not counted.
    EXPECT_EQ(static_cast<rec::RecordDevice*>(device)->GetStats().resets, 2u);
}

TEST_F(RecordTest, ShadersKeepTheirBytecode) {
    Device* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    // Versions 2.0, 1.1 and 3.0 are all within the default caps.
    const char* pixel[] = {"ps_2_0\nmov oC0, c0", "ps_1_1\ndef c0, 1.0, 1.0, 1.0, 1.0\nmov r0, c0",
                           "ps_3_0\ndef c0, 1.0, 1.0, 1.0, 1.0\nmov oC0, c0"};
    for (const char* text : pixel) {
        std::vector<uint32_t> code = Assemble(text);
        const size_t bytes = code.size() * 4;
        code.push_back(0xDEADBEEF);  // past the end token: not the shader's
        PixelShader* shader = nullptr;
        // The size passed includes the extra word. The shader keeps tokens only up to its end
        // token, so GetFunction reports bytes.
        ASSERT_EQ(device->CreatePixelShader(code.data(), bytes + 4, &shader), kOk) << text;
        code[0] = 0;  // the shader has its own copy
        uint32_t size = 0;
        // A null buffer asks only for the size.
        ASSERT_EQ(shader->GetFunction(nullptr, &size), kOk);
        EXPECT_EQ(size, bytes);
        std::vector<uint32_t> back(size / 4);
        ASSERT_EQ(shader->GetFunction(back.data(), &size), kOk);
        EXPECT_NE(back[0], 0u);
        // The last kept token is the end token.
        EXPECT_EQ(back.back(), 0x0000FFFFu);
        shader->Release();
    }
    const std::vector<uint32_t> vs = Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0");
    VertexShader* vertex = nullptr;
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size() * 4, &vertex), kOk);
    vertex->Release();

    PixelShader* wrong = nullptr;
    EXPECT_EQ(device->CreatePixelShader(vs.data(), vs.size() * 4, &wrong), kErrInvalidCall);  // a vertex shader
    // One word short drops the end token.
    EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size() * 4 - 4, &vertex), kErrInvalidCall);  // no end token
    // Caps changed after the device was created still apply to shaders created later.
    rec::GetConfig().caps.pixelShaderVersion = 0xFFFF0200;
    const std::vector<uint32_t> ps3 = Assemble("ps_3_0\nmov oC0, c0");
    EXPECT_EQ(device->CreatePixelShader(ps3.data(), ps3.size() * 4, &wrong), kErrInvalidCall);  // above the caps
}

TEST_F(RecordTest, VertexDeclarations) {
    Device* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    const VertexElement good[] = {{0, 0, kDeclFloat3, kDeclMethodDefault, shader::kUsagePosition, 0},
                                  {16, 0, kDeclColor, kDeclMethodDefault, shader::kUsageColor, 0},
                                  kVertexElementEnd};
    VertexDeclaration* decl = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(good, &decl), kErrInvalidCall);  // stream 16 is past the device's 16

    VertexElement elements[] = {{0, 0, kDeclFloat3, kDeclMethodDefault, shader::kUsagePosition, 0},
                                {1, 0, kDeclColor, kDeclMethodDefault, shader::kUsageColor, 0},
                                kVertexElementEnd};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), kOk);
    VertexElement back[3];
    // count is passed in as the room available and comes back as the elements written, end marker
    // included.
    uint32_t count = 3;
    ASSERT_EQ(decl->GetDeclaration(back, &count), kOk);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(back[1].type, kDeclColor);
    EXPECT_TRUE(IsVertexElementEnd(back[2]));
    decl->Release();

    elements[1].type = kDeclUnused;  // an element of the unused type is refused
    EXPECT_EQ(device->CreateVertexDeclaration(elements, &decl), kErrInvalidCall);

    // kMaxVertexElements + 8 copies of one element with no end marker anywhere.
    std::vector<VertexElement> endless(kMaxVertexElements + 8, elements[0]);  // no end within the limit
    EXPECT_EQ(device->CreateVertexDeclaration(endless.data(), &decl), kErrInvalidCall);
}

TEST_F(RecordTest, Queries) {
    // The event query reports not ready for three polls before completing, and the occlusion query
    // returns 1234 samples.
    rec::GetConfig().eventPendingPolls = 3;
    rec::GetConfig().occlusionSamples = 1234;
    Device* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    Query* event = nullptr;
    ASSERT_EQ(device->CreateQuery(kQueryEvent, &event), kOk);
    // GetData before any Issue is refused.
    EXPECT_EQ(event->GetData(nullptr, 0, kGetDataFlush), kErrInvalidCall);  // not issued
    ASSERT_EQ(event->Issue(kIssueEnd), kOk);
    int polls = 0;
    while (event->GetData(nullptr, 0, kGetDataFlush) == kNotReady) ++polls;
    EXPECT_EQ(polls, 3);

    Query* occlusion = nullptr;
    ASSERT_EQ(device->CreateQuery(kQueryOcclusion, &occlusion), kOk);
    // An occlusion query must be issued with a begin before an end.
    EXPECT_EQ(occlusion->Issue(kIssueEnd), kErrInvalidCall);  // no begin
    ASSERT_EQ(occlusion->Issue(kIssueBegin), kOk);
    ASSERT_EQ(occlusion->Issue(kIssueEnd), kOk);
    uint32_t samples = 0;
    ASSERT_EQ(occlusion->GetData(&samples, sizeof(samples), kGetDataFlush), kOk);
    EXPECT_EQ(samples, 1234u);

    // Queries are default-pool objects: a reset waits for them.
    PresentParameters p = Windowed();
    EXPECT_EQ(device->Reset(&p), kErrInvalidCall);
    event->Release();
    occlusion->Release();
    EXPECT_EQ(device->Reset(&p), kOk);

    rec::GetConfig().supportsOcclusionQueries = false;
    // A null out pointer works as a support check: the unsupported type reports not available
    // while the event type still reports kOk.
    EXPECT_EQ(device->CreateQuery(kQueryOcclusion, nullptr), kErrNotAvailable);
    EXPECT_EQ(device->CreateQuery(kQueryEvent, nullptr), kOk);
}

TEST_F(RecordTest, ResourcesKeepTheDeviceAlive) {
    Device* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, kUsageRenderTarget, kFmtA8R8G8B8, kPoolDefault, &texture), kOk);
    Surface* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), kOk);
    ASSERT_EQ(device->SetRenderTarget(0, level), kOk);
    level->Release();
    // The texture's level is still bound as render target 0, so the device stays alive after its
    // last direct reference is released.
    device->Release();
    m_device = nullptr;
    EXPECT_EQ(rec::GetLiveDeviceCount(), 1u);
    texture->Release();  // unbinds its level, then lets the device go
    EXPECT_EQ(rec::GetLiveDeviceCount(), 0u);
}

// ---- State, state blocks, clears and copies ------------------------------------

namespace {

// Reads one pixel of bytes width (4 by default) through a read-only lock, copied into a uint32_t
// in host byte order. Locking also writes any pending clears first, as
// ClearsAreWrittenWhenTheImageIsNextRead shows.
uint32_t Pixel(Surface* s, int32_t x, int32_t y, int32_t bytes = 4) {
    LockedRect locked;
    EXPECT_EQ(s->LockRect(&locked, nullptr, kLockReadOnly), kOk);
    uint32_t v = 0;
    std::memcpy(&v, static_cast<uint8_t*>(locked.bits) + y * locked.pitch + x * bytes, static_cast<size_t>(bytes));
    s->UnlockRect();
    return v;
}

}  // namespace

TEST_F(RecordTest, StateBlocksRecordValuesAndApplyThemLater) {
    Device* device = MakeDevice();
    ASSERT_EQ(device->BeginStateBlock(), kOk);
    // Only one state block can be recording at a time.
    EXPECT_EQ(device->BeginStateBlock(), kErrInvalidCall);  // one at a time
    device->SetRenderState(kRsCullMode, kCullNone);
    // Vertex sampler 1 is read back below at the device's index kPixelSamplers + 1.
    device->SetSamplerState(kVertexSamplerBase + 1, kSampMagFilter, kFilterLinear);
    device->SetRenderState(kRsCullMode, kCullCw);  // the later value wins
    StateBlock* block = nullptr;
    ASSERT_EQ(device->EndStateBlock(&block), kOk);
    auto* rd = static_cast<rec::RecordDevice*>(device);
    // The cull mode is still its initial value, because recording stores values without applying
    // them.
    EXPECT_EQ(rd->GetRenderState(kRsCullMode), kCullCcw) << "recording applies nothing";
    EXPECT_EQ(block->Apply(), kOk);
    EXPECT_EQ(rd->GetRenderState(kRsCullMode), kCullCw);
    EXPECT_EQ(rd->GetSamplerState(kPixelSamplers + 1, kSampMagFilter), kFilterLinear);
    block->Release();

    EXPECT_EQ(device->SetSamplerState(kPixelSamplers, kSampMagFilter, 1), kErrInvalidCall);  // no sampler 16
    EXPECT_EQ(device->SetStreamSourceFreq(0, kStreamInstanceData | 1), kErrInvalidCall);
    // This switch makes BeginStateBlock fail even with no block recording.
    rec::GetTestSwitches().failBeginStateBlock = true;
    EXPECT_EQ(device->BeginStateBlock(), kErrInvalidCall);
}

TEST_F(RecordTest, ClearsFillTheTargetsWithinViewportAndRectangles) {
    Device* device = MakeDevice();
    Surface* target = nullptr;
    Surface* depth = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, kFmtR5G6B5, 0, 0, true, &target), kOk);
    ASSERT_EQ(device->CreateDepthStencilSurface(8, 8, kFmtD24S8, 0, 0, false, &depth), kOk);
    Surface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(&back), kOk);
    // A depth clear with no depth surface set is refused.
    EXPECT_EQ(device->Clear(0, nullptr, kClearZBuffer, 0, 1.0f, 0), kErrInvalidCall) << "no depth surface";

    device->SetDepthStencilSurface(depth);
    const Rect rect{2, 1, 4, 3};
    // The rectangle covers x 2 to 3 and y 1 to 2 of the back buffer, so (4, 2) stays 0.
    ASSERT_EQ(device->Clear(1, &rect, kClearTarget | kClearStencil, 0xFF00FF00u, 0.0f, 0xAB), kOk);
    EXPECT_EQ(Pixel(back, 2, 1), 0xFF00FF00u);
    EXPECT_EQ(Pixel(back, 3, 2), 0xFF00FF00u);
    EXPECT_EQ(Pixel(back, 4, 2), 0u);
    // As read here, D24S8 keeps stencil in the low byte and depth in the upper 24 bits. A
    // stencil-only clear writes 0xAB and leaves depth at 0.
    EXPECT_EQ(Pixel(depth, 2, 1), 0xABu) << "stencil alone, depth kept";
    ASSERT_EQ(device->Clear(0, nullptr, kClearZBuffer, 0, 1.0f, 0), kOk);
    // Depth 1.0 fills the upper 24 bits. Where stencil was cleared to 0xAB, that byte stays.
    EXPECT_EQ(Pixel(depth, 7, 7), 0xFFFFFF00u);
    EXPECT_EQ(Pixel(depth, 2, 1), 0xFFFFFFABu);

    // Another format: the colour is converted; the viewport limits the clear.
    device->SetRenderTarget(0, target);
    device->SetViewport(Viewport{0, 0, 4, 8, 0.0f, 1.0f});
    // Opaque red in R5G6B5 is five red bits set, 0xF800. The viewport is 4 wide, so x = 4 is not
    // cleared.
    ASSERT_EQ(device->Clear(0, nullptr, kClearTarget, 0xFFFF0000u, 1.0f, 0), kOk);
    EXPECT_EQ(Pixel(target, 3, 7, 2), 0xF800u);
    EXPECT_EQ(Pixel(target, 4, 0, 2), 0u);
    device->SetRenderTarget(0, back);
    device->SetDepthStencilSurface(nullptr);
    back->Release();
    target->Release();
    depth->Release();
}

// The recording device writes a clear when the image is next read: clears
// covered by a later one are dropped unwritten (a target cleared tile by
// tile frame after frame holds no more than a frame's clears), partial
// ones are written in their order, and a lock sees every one.
TEST_F(RecordTest, ClearsAreWrittenWhenTheImageIsNextRead) {
    Device* device = MakeDevice();
    Surface* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, kFmtA8R8G8B8, 0, 0, true, &target), kOk);
    Surface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(&back), kOk);
    device->SetRenderTarget(0, target);
    const rec::Image& image = static_cast<rec::RecordSurface*>(target)->GetImage();
    // Each clear's colour holds the frame in bits 8 to 15 and the tile in the low byte. The last
    // frame, 49, is 0x31, so tile 0 reads 0xFF003100 and tile 3 (bottom right) reads 0xFF003103.
    for (uint32_t frame = 0; frame < 50; ++frame)
        for (uint32_t tile = 0; tile < 4; ++tile) {
            device->SetViewport(Viewport{(tile % 2) * 4, (tile / 2) * 4, 4, 4, 0.0f, 1.0f});
            ASSERT_EQ(device->Clear(0, nullptr, kClearTarget, 0xFF000000u | (frame << 8) | tile, 1.0f, 0), kOk);
        }
    // Each frame's tiles cover the previous frame's, so only the last frame's four clears remain
    // pending.
    EXPECT_EQ(image.GetPendingFillCount(), 4u);
    EXPECT_EQ(Pixel(target, 0, 0), 0xFF003100u);
    EXPECT_EQ(Pixel(target, 7, 0), 0xFF003101u);
    EXPECT_EQ(Pixel(target, 7, 7), 0xFF003103u);
    // Reading the pixels wrote every pending clear.
    EXPECT_EQ(image.GetPendingFillCount(), 0u);

    device->SetViewport(Viewport{0, 0, 8, 8, 0.0f, 1.0f});
    ASSERT_EQ(device->Clear(0, nullptr, kClearTarget, 0xFF0000FFu, 1.0f, 0), kOk);
    const Rect inner{2, 2, 4, 4};
    ASSERT_EQ(device->Clear(1, &inner, kClearTarget, 0xFFFF0000u, 1.0f, 0), kOk);
    // The inner clear does not cover the full one, so both stay pending and are written in order,
    // inner on top.
    EXPECT_EQ(image.GetPendingFillCount(), 2u);
    EXPECT_EQ(Pixel(target, 3, 3), 0xFFFF0000u);
    EXPECT_EQ(Pixel(target, 5, 5), 0xFF0000FFu);
    device->SetRenderTarget(0, back);
    back->Release();
    target->Release();
}

TEST_F(RecordTest, CopiesMoveAndConvertPixels) {
    Device* device = MakeDevice();
    Surface* a = nullptr;
    Surface* b = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(4, 4, kFmtA8R8G8B8, 0, 0, true, &a), kOk);
    ASSERT_EQ(device->CreateRenderTarget(4, 4, kFmtA8R8G8B8, 0, 0, true, &b), kOk);
    LockedRect locked;
    ASSERT_EQ(a->LockRect(&locked, nullptr, 0), kOk);
    // Pixel (x, y) holds y * 4 + x.
    for (uint32_t i = 0; i < 16; ++i) std::memcpy(static_cast<uint8_t*>(locked.bits) + (i / 4) * locked.pitch + (i % 4) * 4, &i, 4);
    a->UnlockRect();

    const Rect source{1, 1, 3, 3};
    const Point at{0, 2};
    // The 2 x 2 source holds 5, 6, 9 and 10 and lands with its corner at (0, 2). Pixels outside it
    // stay 0.
    ASSERT_EQ(device->UpdateSurface(a, &source, b, &at), kOk);
    EXPECT_EQ(Pixel(b, 0, 2), 5u);
    EXPECT_EQ(Pixel(b, 1, 3), 10u);
    EXPECT_EQ(Pixel(b, 0, 0), 0u);
    const Rect outside{3, 3, 5, 5};
    // A source rectangle reaching 5 is past the 4 x 4 surface.
    EXPECT_EQ(device->StretchRect(a, &outside, b, nullptr, kFilterNone), kErrInvalidCall);
    // With no filter, the stretched corners keep the source corners, 5 and 10.
    ASSERT_EQ(device->StretchRect(a, &source, b, nullptr, kFilterNone), kOk);  // 2 x 2 stretched to 4 x 4
    EXPECT_EQ(Pixel(b, 0, 0), 5u);
    EXPECT_EQ(Pixel(b, 3, 3), 10u);

    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, kFmtA32B32G32R32F, kPoolManaged, &texture), kOk);
    Surface* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), kOk);
    // Alpha 0x80 and red 0xFF; the float level should read red 1.0, green 0 and alpha 128 / 255.
    const uint32_t red = 0x80FF0000u;
    ASSERT_EQ(a->LockRect(&locked, nullptr, 0), kOk);
    std::memcpy(locked.bits, &red, 4);
    a->UnlockRect();
    ASSERT_EQ(LoadSurfaceFromSurface(level, nullptr, a, nullptr, kFilterDefault, 0), kOk);
    ASSERT_EQ(level->LockRect(&locked, nullptr, kLockReadOnly), kOk);
    float rgba[4];
    std::memcpy(rgba, locked.bits, sizeof(rgba));
    level->UnlockRect();
    EXPECT_EQ(rgba[0], 1.0f);
    EXPECT_EQ(rgba[1], 0.0f);
    EXPECT_NEAR(rgba[3], 128.0f / 255.0f, 1e-6f);
    // A nonzero last argument is refused.
    EXPECT_EQ(LoadSurfaceFromSurface(level, nullptr, a, nullptr, kFilterDefault, 0xFF000000u), kErrInvalidCall);
    level->Release();
    texture->Release();
    a->Release();
    b->Release();
}

// Image memory reads as zero whatever its size, below and above the size
// that takes whole huge pages, also when a block of the same size was just
// written and given back.
TEST(RecordImageMemory, BlocksReadAsZeroAndHoldWhatIsWritten) {
    // kHuge is 2 MiB. The sizes lie below, at and above it, plus 1280 x 720 x 8 = 7,372,800 bytes.
    constexpr size_t kHuge = size_t{2} << 20;
    for (const size_t bytes : {size_t{1}, size_t{4095}, kHuge - 1, kHuge, kHuge + 1, size_t{1280} * 720 * 8}) {
        // The second round may get back the block just filled with 0xA5 and freed, and it must
        // still read zero.
        for (int round = 0; round < 2; ++round) {
            uint8_t* bits = rec::AllocateImageMemory(bytes);
            ASSERT_NE(bits, nullptr) << bytes;
            size_t nonZero = 0;
            for (size_t i = 0; i < bytes; ++i) nonZero += bits[i] != 0;
            EXPECT_EQ(nonZero, 0u) << bytes << " bytes, round " << round;
            std::memset(bits, 0xA5, bytes);
            EXPECT_EQ(bits[0], 0xA5);
            EXPECT_EQ(bits[bytes - 1], 0xA5);
            rec::FreeImageMemory(bits, bytes);
        }
    }
    // Freeing a null pointer must be accepted.
    rec::FreeImageMemory(nullptr, kHuge);  // nothing to give back
}
