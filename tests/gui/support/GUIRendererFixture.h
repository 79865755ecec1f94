// A GUI renderer over a render device with an effect pool: the GUI effect
// is built from data/effects/gui.fxd by the effect writer and written where
// the renderer opens it, below a scratch working folder; textures are
// solid-coloured device textures behind texture headers.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/support/TempDir.h"
#include "effect/EffectWriter.h"
#include "gui/render/GUIRenderer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dTexture.h"
#include "render/res/Texture.h"

namespace guitest {

inline std::vector<uint8_t> BuildGuiEffect() {
    namespace ew = effectwriter;
    const std::string text = testsupport::ReadFileText(std::string(FE_EFFECTS_DIR) + "/gui.fxd");
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(FE_EFFECTS_DIR);  // shader files are named from there
    ew::Description d;
    std::string error;
    const bool parsed = ew::ParseDescription(text, &d, &error);
    std::filesystem::current_path(back);
    EXPECT_TRUE(parsed) << error;
    ew::Result r = ew::BuildEffect(d);
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// A texture of one colour and the header the renderer reads.
struct SolidTexture {
    f3dTexture*   texture = nullptr;
    TextureHeader header{};
};

// Mixed into a device fixture: Enter before the renderer is made, Leave
// after it is gone.
class GUIRendererSupport {
public:
    void Enter(bool withEffect) {
        m_back = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Abs());
        if (withEffect) {
            const std::vector<uint8_t> bytes = BuildGuiEffect();
            std::filesystem::create_directories("effects/binaries/win32");
            testsupport::WriteFileBytes("effects/binaries/win32/bv2_gui.fxb", bytes.data(), bytes.size());
        }
        ASSERT_TRUE(fFileSystem::Init());
        m_fileSystem = true;
    }
    void Leave() {
        for (auto& t : m_textures)
            if (t->texture) t->texture->Release();
        m_textures.clear();
        if (m_fileSystem) fFileSystem::Release();
        m_fileSystem = false;
        if (!m_back.empty()) std::filesystem::current_path(m_back);
    }

    SolidTexture* MakeTexture(f3dDevice* device, uint16_t width, uint16_t height, uint32_t argb) {
        auto t = std::make_unique<SolidTexture>();
        t->texture = device->CreateTexture(f3dFormat_B8G8R8A8un_In8, width, height, 1, 0);
        EXPECT_NE(t->texture, nullptr);
        if (!t->texture) return nullptr;
        int32_t pitch = 0;
        auto* bits = static_cast<uint8_t*>(t->texture->Lock(0, 0, &pitch, false));
        EXPECT_NE(bits, nullptr);
        for (uint32_t y = 0; bits && y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(bits + y * pitch)[x] = argb;
        if (bits) t->texture->Unlock(0, 0);
        t->header.format = f3dFormat_B8G8R8A8un_In8;
        t->header.levelsKind = 1 | kTextureKind2D << 4;
        t->header.width = width;
        t->header.height = height;
        t->header.texture = device->GetObjectTable().GetHandle(t->texture, kf3dObjectTexture);
        m_textures.push_back(std::move(t));
        return m_textures.back().get();
    }

private:
    testsupport::TempDir m_dir;
    std::filesystem::path m_back;
    bool m_fileSystem = false;
    std::vector<std::unique_ptr<SolidTexture>> m_textures;
};

}  // namespace guitest
