// Square textures in an overlay written by the overlay writer, loaded as
// the game's resource scope over a recording device with the "Texture"
// kind registered.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "core/support/OverlayDriver.h"
#include "render/res/Texture.h"
#include "render/support/RenderDeviceFixture.h"

namespace render_test {

// Kept in a global because the hook installed in SetUp is a plain function without arguments, and
// it can only return this variable.
inline fResScopeSet* g_textureOverlayScope = nullptr;
inline fResScopeSet* TextureOverlayScope() { return g_textureOverlayScope; }

class TextureOverlayFixture : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    // Order matters here. The device must exist before the Texture kind is registered on it, and
    // the scope set must exist before the hook that returns it is installed.
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        // Set-up stops at each step once an earlier assertion has failed fatally.
        if (HasFatalFailure()) return;
        CreateDevice();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(m_textureDir.name.empty());
        Texture::RegisterType(m_device);
        // Overlays are resolved against the test's temporary folder.
        fRes::GetLock()->SetRootDirectory(m_textureDir.Kit().c_str());
        g_textureOverlayScope = fResScopeSet::Create(1);
        ASSERT_NE(g_textureOverlayScope, nullptr);
        SetGameResourceScopeHook(&TextureOverlayScope);
    }
    // Derived fixtures let go of what holds textures first.
    void TearDown() override {
        // The overlay goes before its scope set, the hook and the Texture kind are torn down.
        UnloadTextures();
        if (g_textureOverlayScope) {
            fResEnterGuard guard;
            g_textureOverlayScope->Release();
            g_textureOverlayScope = nullptr;
        }
        SetGameResourceScopeHook(nullptr);
        Texture::UnregisterType();
        RenderDeviceFixture::TearDown();
    }

    // Square 32-bit textures by (name, side), in one overlay.
    void LoadTextures(const std::vector<std::pair<std::string, uint16_t>>& textures) {
        // Only one overlay is loaded at a time: the previous one is let go before member 0 is
        // replaced.
        UnloadTextures();
        ovw::OverlayDesc d;
        d.types = {{"OMBR", "Texture", "tex", 2}};
        ovw::PartDesc p;
        p.name = "main";
        ovw::GroupDesc plain{false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}};
        uint32_t stream = 0;
        for (const auto& [name, side] : textures) {
            std::string key = name;
            // Symbol, block and link names use the lower-cased texture name.
            for (char& ch : key) ch = char(std::tolower((unsigned char)ch));
            std::vector<uint8_t> header(16, 0);
            header[0] = f3dFormat_B8G8R8A8un_In8;
            // Byte 1 holds a level count of 1 in its low nibble and the kind in its high nibble;
            // width and height are 16-bit copies of side at bytes 4 and 6.
            header[1] = uint8_t(1 | (kTextureKind2D << 4));
            std::memcpy(&header[4], &side, 2);
            std::memcpy(&header[6], &side, 2);
            d.symbols.push_back({key, "tex"});
            plain.blocks.push_back({"t_" + key, header, "", 0});
            p.links.push_back({key + ":tex", "t_" + key, 0});
            // Each texture gets its own numbered chunk of side * side * 4 bytes of 0x80, for
            // example 256 bytes for side 8.
            p.streams.push_back({key + ":tex", 0, {{stream++, std::vector<uint8_t>(size_t(side) * side * 4, 0x80)}}});
        }
        p.groups = {plain};
        d.parts = {p};
        d.mainPart = "main";
        // Each load gets a new file name.
        const std::string name = "textures" + std::to_string(m_overlays++);
        ASSERT_TRUE(testsupport::WriteDesc(d, m_textureDir.Abs() + "/" + name));
        fResEnterGuard guard;
        m_overlay = fRes::FindOrCreateOverlay(fString(name.c_str()), nullptr);
        ASSERT_NE(m_overlay, nullptr);
        // Wanting the overlay loads it; it then becomes member 0 of the scope set the hook
        // returns.
        m_overlay->AddWant(-1.0f);
        g_textureOverlayScope->SetMember(0, m_overlay);
    }
    void UnloadTextures() {
        if (!m_overlay) return;
        fResEnterGuard guard;
        // The scope set's member is cleared before the want and the reference are released.
        g_textureOverlayScope->SetMember(0, nullptr);
        m_overlay->ReleaseWant();
        m_overlay->Release();
        m_overlay = nullptr;
    }
    // The device-object handle of a loaded texture; 0 when it is not loaded.
    uint32_t DeviceTexture(const char* name) {
        // The lookup goes by name through the game resource scope, which the hook makes the
        // fixture's scope set.
        fResRef<Texture> ref(name, GetGameResourceScope(), true);
        const auto* header = static_cast<const TextureHeader*>(ref.GetData());
        return header ? header->texture : 0;
    }
    uint32_t RefCount(uint32_t handle) { return m_device->GetObjectTable().GetRefCount(handle); }

    testsupport::TempDir m_textureDir;
    fResOverlayScope* m_overlay = nullptr;
    uint32_t m_overlays = 0;
};

}  // namespace render_test
