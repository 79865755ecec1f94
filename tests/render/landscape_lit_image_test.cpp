// The engine's lit landscape effect on the software backend: a terrain of
// the landscape writer (a hill in a flat field, a box prop) drawn by the
// landscape node through its materials' own technique, looked at from
// above under a sun from the west. The field shows its texture times the
// ambient colour plus the light, the hill's west side is brighter than its
// east side, and the prop shows its own material's texture.
#include <gtest/gtest.h>

#include <strings.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/name/fName.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/TempDir.h"
#include "effect/EffectWriter.h"
#include "landscape/LandscapeWriter.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderLightSources.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderView.h"
#include "render/landscape/frLandscape.h"
#include "render/landscape/frLandscapeInstance.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/res/FragmentMaterial.h"
#include "support/ArenaHeap.h"
#include "support/SoftRenderFixture.h"
#include "support/WrittenLandscape.h"

namespace {

namespace ew = effectwriter;

std::vector<uint8_t> AuthoredEffect(const char* file) {
    const std::string text = testsupport::ReadFileText(std::string(FE_EFFECTS_DIR) + "/" + file);
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(FE_EFFECTS_DIR);  // shader files are named from there
    ew::Description d;
    std::string error;
    const bool parsed = ew::ParseDescription(text, &d, &error);
    std::filesystem::current_path(back);
    EXPECT_TRUE(parsed) << file << ": " << error;
    ew::Result r = ew::BuildEffect(d);
    EXPECT_TRUE(r.ok) << file << ": " << r.error;
    return r.bytes;
}

struct Maps : fFragmentMaterialMaps {
    FragmentMaterial* FindMaterial(const char* name) override {
        if (strcasecmp(name, "landscape") == 0) return ground;
        return strcasecmp(name, "rock") == 0 ? rock : nullptr;
    }
    FragmentMaterial* ground = nullptr;
    FragmentMaterial* rock = nullptr;
};

class LandscapeLitImage : public SoftRenderFixture {
protected:
    static constexpr uint32_t kSize = 64;
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        // The current heap while the test runs (made first, gone last).
        arena = std::make_unique<render_test::ArenaHeap>(64u << 20);
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        fName::Init();
        CreateDevice(kSize, kSize);
        if (HasFatalFailure()) return;
        frLandscape::RegisterType(m_device);
        ew::Result archive = ew::BuildArchive({}, {{"GlobalInclude", AuthoredEffect("GlobalInclude.fxd")},
                                                   {"LitLandscape", AuthoredEffect("litlandscape.fxd")}});
        ASSERT_TRUE(archive.ok) << archive.error;
        const std::string path = m_home + "/effects.arc";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.bytes.data()), std::streamsize(archive.bytes.size()));
        layer = std::make_unique<fFragmentRenderLayer>(&client, m_device, m_pool, m_home.c_str(), path.c_str());
        ASSERT_NE(layer->globalEffect, nullptr);
        FragmentMaterial::RegisterType(layer.get());
        fFragmentMaterialMaps::Install(&maps);
        maps.ground = MakeMaterial(0xFFFF8040u);  // red 1, green 0.5, blue 0.25
        maps.rock = MakeMaterial(0xFF4080FFu);
    }
    void TearDown() override {
        for (FragmentMaterial* m : {maps.ground, maps.rock})
            if (m) m->Unload();
        if (scope) {
            scope->ReleaseWant();
            scope->Release();
        }
        fFragmentMaterialMaps::Install(nullptr);
        FragmentMaterial::UnregisterType();
        layer.reset();
        frLandscape::UnregisterType();
        fName::Shutdown();
        fJobSystem::Shutdown();
        SoftRenderFixture::TearDown();
        arena.reset();
    }
    template <class T>
    T* Alloc(uint32_t count) {
        // From the arena (freed with it), so Ptr32 fields can name it.
        void* p = MemAllocAligned(16, uint32_t(sizeof(T) * count), 0);
        std::memset(p, 0, sizeof(T) * count);
        return static_cast<T*>(p);
    }
    // A material on "LitLandscape" whose diffuse texture is one colour.
    FragmentMaterial* MakeMaterial(uint32_t colour) {
        auto* made = Alloc<FragmentMaterial>(1);
        auto* entry = Alloc<FragmentMaterialEntry>(1);
        entry->name = fName::Intern("t_diffuse").Handle();
        entry->type = 0;  // a colour
        entry->value = colour;
        made->effectName = fName::Intern("LitLandscape").Handle();
        made->textureEntryCount = 1;
        made->textureEntries = Ptr32<FragmentMaterialEntry>::Make(entry);
        return made;
    }
    frLandscapeHeader* Load(const char* text) {
        const render_test::WrittenLandscapes w = render_test::WriteLandscapeText(text, dir.Abs() + "/terrain");
        scope = w.scope;
        return scope ? w.headers[0] : nullptr;
    }
    // Draws the landscape seen from above: its x along the image's x (or,
    // mirrored, against it, which turns every face's back to the viewer),
    // its z up the image, its y towards the viewer; the scene's clip
    // matrix is the identity.
    std::vector<uint32_t> Draw(frLandscapeHeader* header, bool mirrored = false) {
        f3dSurface* back = m_device->GetBackBufferSurface();
        m_device->SetRenderTarget(0, back);
        f3dSurface* depth = m_device->CreateSurface(f3dFormat_D24unS8u_In32, 0, kSize, kSize, kf3dSurfaceDepthStencil);
        EXPECT_TRUE(depth && depth->EnsureCreated());
        m_device->SetDepthStencil(depth);
        m_device->Clear(kf3dClearColourTargets | kf3dClearDepth, f3dColour{0xFF000000u}, 1.0f, 0);
        fRenderPassGroup* group = layer->groups[0];
        fRenderMaterial* passObject = new fRenderMaterial(group);
        fRenderDirectionalLight sun;
        sun.direction = Vector4(0.70710678f, 0.0f, 0.70710678f, 0.0f);  // east and away from the viewer
        sun.colour = Vector4(0.6f, 0.6f, 0.6f, 1.0f);
        const float ambient[3] = {0.2f, 0.2f, 0.2f};
        passObject->context.ambientColour = ambient;
        passObject->context.directionalLights[0] = &sun;
        passObject->context.directionalCount = 1;
        fRenderView view(nullptr);
        layer->AddView(&view);
        fRenderLayerBase::SetViewGroup(&view, group);
        {
            frLandscapeNode node(layer.get());
            frLandscapeInstance instance(&node, header);
            const float across = mirrored ? -0.5f : 0.5f;
            instance.SetTransform(Vector4(across, 0, 0, 0), Vector4(0, 0, -0.5f, 0), Vector4(0, 0.5f, 0, 0),
                                  Vector4(0, 0, 0.5f, 1));
            instance.SetGroupMaterial(0, passObject);
            frLandscapeMaterialSet* set = frLandscapeMaterialSet::Create(header->materialCount);
            for (uint32_t m = 0; m < header->materialCount; ++m) {
                const char* name = header->strings.Get() + header->materials.Get()[m];
                fFragmentPassStateSet* states = layer->FindMaterialPassStates(name, nullptr, 0);
                EXPECT_NE(states, nullptr) << name;
                set->Set(m, states);
                if (states) states->Release();
            }
            instance.SetMaterialSet(set);
            set->Release();
            group->Renumber();
            passObject->sortIndex = 0;
            node.Prepare();
            EXPECT_TRUE(instance.Submit(&view, 0, ~0u));
            node.Finish();
            layer->BeginFrame();
            layer->BeginPass(&view, group);
            for (uint32_t p = 0; p < group->passCapacity; ++p)
                if (group->passes[p]) layer->ExecutePass(group->passes[p]);
            layer->EndPass();
            layer->EndFrame();
        }
        layer->RemoveView(&view);
        passObject->Release();
        m_device->SetDepthStencil(nullptr);
        if (depth) depth->Release();
        return ReadBackBuffer();
    }

    testsupport::TempDir dir;
    fFragmentLayerClient client;
    std::unique_ptr<fFragmentRenderLayer> layer;
    Maps maps;
    fResOverlayScope* scope = nullptr;
    std::unique_ptr<render_test::ArenaHeap> arena;
};

int Red(uint32_t pixel) { return int((pixel >> 16) & 0xFF); }

TEST_F(LandscapeLitImage, TheGroundIsTexturedAndLitByTheTurnOfItsSlopes) {
    frLandscapeHeader* header = Load(
        "material landscape\nmaterial rock\n"
        "terrain 3.2 3.2 32 32\ntilesize 8\nhill 0 0 0.4 1\n"
        "propbox 0.4 0.1 0.4\nplace 1.1 1.1\n");
    ASSERT_NE(header, nullptr);
    const std::vector<uint32_t> image = Draw(header);
    ASSERT_EQ(image.size(), size_t(kSize) * kSize);
    auto at = [&](float x, float z) {
        // Landscape (x, z) to the pixel: x 0.5 a unit of clip space, z up.
        const int px = int((0.5f * x + 1.0f) * 0.5f * kSize), py = int((1.0f - 0.5f * z) * 0.5f * kSize);
        return image[size_t(py) * kSize + size_t(px)];
    };
    // Flat ground faces the viewer; the sun comes in at 45 degrees:
    // the texel times (0.2 + 0.6 x 0.707).
    const float flat = 0.2f + 0.6f * 0.70710678f;
    const uint32_t field = at(-1.2f, -1.2f);
    EXPECT_NEAR(Red(field), int(flat * 255.0f + 0.5f), 3) << std::hex << field;
    EXPECT_NEAR(int((field >> 8) & 0xFF), int(flat * 127.5f + 0.5f), 3) << std::hex << field;
    EXPECT_NEAR(int(field & 0xFF), int(flat * 63.75f + 0.5f), 3) << std::hex << field;
    // The hill's side turned to the sun is brighter than the flat ground,
    // the side turned away darker.
    EXPECT_GT(Red(at(-0.5f, 0.0f)), Red(field) + 15);
    EXPECT_LT(Red(at(0.5f, 0.0f)), Red(field) - 15);
    // The prop's top is its own material's texture (blue), lit as the field.
    const uint32_t prop = at(1.1f, 1.1f);
    EXPECT_NEAR(int(prop & 0xFF), int(flat * 255.0f + 0.5f), 3) << std::hex << prop;
    EXPECT_NEAR(Red(prop), int(flat * 63.75f + 0.5f), 3) << std::hex << prop;
    // Mirrored, ground and prop turn their backs to the viewer: culled.
    const std::vector<uint32_t> back = Draw(header, true);
    ASSERT_EQ(back.size(), size_t(kSize) * kSize);
    for (size_t i = 0; i < back.size(); i += 97) ASSERT_EQ(back[i] & 0xFFFFFFu, 0u) << i;
}

}  // namespace
