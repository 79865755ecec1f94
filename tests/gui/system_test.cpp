// The GUI system over overlays written by the overlay writer: start with
// and without its resources (null texture, fonts, icons, the custom font
// named by "FontName", colours, sounds), a second start, shutdown, and the
// texture-region quads.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "audio/support/RecordingGameAudio.h"
#include "core/file/fFileSystem.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/str/fWString.h"
#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIIconTables.h"
#include "gui/render/GUIRenderer.h"
#include "gui/res/FontAuthored.h"
#include "gui/res/TextureRegion.h"
#include "gui/support/AuthoredFontFixture.h"
#include "gui/support/GuiOverlayFixture.h"
#include "gui/system/GUIFontSet.h"
#include "gui/system/GUISoundSet.h"
#include "gui/system/GUISystem.h"
#include "gui/text/GUIText.h"
#include "gui/text/Text.h"
#include "render/font/frFont.h"
#include "render/res/Texture.h"
#include "render/support/FontFixture.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

using guitest::BlockBytes;

constexpr uint32_t kPauseIcon = 39, kSettingsIcon = 41, kKeyQIcon = 57, kCrossIcon = 0, kL3Icon = 8;

std::vector<uint8_t> TextureHeaderBytes(uint16_t w, uint16_t h) {
    std::vector<uint8_t> b(16, 0);
    b[0] = f3dFormat_B8G8R8A8un_In8;
    b[1] = uint8_t(1 | (kTextureKind2D << 4));
    std::memcpy(&b[4], &w, 2);
    std::memcpy(&b[6], &h, 2);
    return b;
}

// What an overlay of the test holds.
struct Content {
    std::vector<std::pair<std::string, uint16_t>> textures;  // square textures by name and side
    bool font = false;                                       // "StandardFont" over texture "glyphs"
    std::vector<std::string> crossRegion;                    // "Controls_Button_Cross" over texture "glyphs"
    std::string fontName;                                    // the text "FontName" and that Font
};

ovw::OverlayDesc Describe(const Content& c) {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Texture", "tex", 2},        {"BV2M", "FontAuthored", "fontauthored", 2},
               {"BV2M", "TextureRegion", "textureregion", 2}, {"OMBR", "Text", "txt", 1},
               {"OMBR", "Font", "fct", 2}};
    ovw::PartDesc p;
    p.name = "main";
    ovw::GroupDesc plain{false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}};
    ovw::GroupDesc symbols{true, 16, {}};
    uint32_t stream = 0;
    for (const auto& [name, side] : c.textures) {
        std::string key = name;
        for (char& ch : key) ch = char(std::tolower((unsigned char)ch));
        d.symbols.push_back({key, "tex"});
        plain.blocks.push_back({"t_" + key, TextureHeaderBytes(side, side), "", 0});
        p.links.push_back({key + ":tex", "t_" + key, 0});
        p.streams.push_back({key + ":tex", 0, {{stream++, std::vector<uint8_t>(size_t(side) * side * 4, 0x80)}}});
    }
    const auto addSymbol = [&](const std::string& name, const std::string& ext, const BlockBytes& b) {
        const std::string id = "s_" + name;
        d.symbols.push_back({name, ext, true});
        symbols.blocks.push_back({id, b.data, name + ":" + ext, 0});
        p.links.push_back({name + ":" + ext, id, 0});
        for (const auto& r : b.refs) p.pointers.push_back({id, r.first, id, r.second, 0});
        return id;
    };
    if (c.font) {
        const guitest::FontBlock f = guitest::BuildFontBlock(guitest::PlainFont());
        BlockBytes b;
        b.data = f.bytes;
        b.Ref(16, f.accentsAt);
        b.Ref(28, f.mapAt);
        b.Ref(32, f.glyphsAt);
        const std::string id = addSymbol("standardfont", "fontauthored", b);
        p.imports.push_back({id, 0, "glyphs:tex"});
    }
    if (!c.crossRegion.empty()) {
        BlockBytes b;
        b.Add(16);
        b.Put<uint16_t>(0, 8), b.Put<uint16_t>(2, 4), b.Put<uint16_t>(4, 24), b.Put<uint16_t>(6, 12);
        const std::string id = addSymbol("controls_button_cross", "textureregion", b);
        p.imports.push_back({id, 8, "glyphs:tex"});
    }
    if (!c.fontName.empty()) {
        BlockBytes t;
        t.data = guitest::TextEntryBytes(std::u16string(c.fontName.begin(), c.fontName.end()), true);
        addSymbol("fontname", "txt", t);
        font_test::FontSpec spec = font_test::SimpleFont({font_test::PatternGlyph(4, 4, 1), font_test::PatternGlyph(4, 4, 2)});
        const std::vector<uint8_t> block = font_test::BuildFont(spec);
        std::vector<uint8_t> header(32, 0);
        font_test::PutF(header, 0, 1.0f);
        font_test::PutF(header, 4, 1.0f);
        font_test::Put32(header, 28, uint32_t(block.size()));
        d.symbols.push_back({c.fontName, "fct"});
        plain.blocks.push_back({"f_font", header, "", 0});
        p.links.push_back({c.fontName + ":fct", "f_font", 0});
        p.streams.push_back({c.fontName + ":fct", 0, {{0, block}}});
    }
    p.groups = {plain, symbols};
    d.parts = {p};
    d.mainPart = "main";
    return d;
}

fResScopeSet* g_scope = nullptr;
fResScopeSet* CurrentScope() { return g_scope; }

class GUISystemTest : public render_test::RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(dir.name.empty());
        Texture::RegisterType(m_device);
        frFont::RegisterModule(m_device, nullptr, 256, 512, 1);
        Text::RegisterType();
        FontAuthored::RegisterType();
        TextureRegion::RegisterType();
        fRes::GetLock()->SetRootDirectory(dir.Kit().c_str());
        g_scope = fResScopeSet::Create(1);
        ASSERT_NE(g_scope, nullptr);
        SetGameResourceScopeHook(&CurrentScope);
        std::memcpy(m_icons, GUIIconTable, sizeof m_icons);
        std::memcpy(m_sources, GUIIconSources, sizeof m_sources);
    }
    void TearDown() override {
        GUISystem::Shutdown(GUISystem::Get());
        Unload();
        if (g_scope) {
            fResEnterGuard guard;
            g_scope->Release();
            g_scope = nullptr;
        }
        SetGameResourceScopeHook(nullptr);
        TextureRegion::UnregisterType();
        FontAuthored::UnregisterType();
        Text::UnregisterType();
        frFont::UnregisterModule();
        frFont::ReleaseFontList();
        Texture::UnregisterType();
        std::memcpy(GUIIconTable, m_icons, sizeof m_icons);
        std::memcpy(GUIIconSources, m_sources, sizeof m_sources);
        RenderDeviceFixture::TearDown();
    }
    void Load(const Content& c) {
        Unload();
        const std::string name = "gui" + std::to_string(m_count++);
        ASSERT_TRUE(testsupport::WriteDesc(Describe(c), dir.Abs() + "/" + name));
        fResEnterGuard guard;
        m_overlay = fRes::FindOrCreateOverlay(fString(name.c_str()), nullptr);
        ASSERT_NE(m_overlay, nullptr);
        m_overlay->AddWant(-1.0f);
        g_scope->SetMember(0, m_overlay);
    }
    void Unload() {
        if (!m_overlay) return;
        fResEnterGuard guard;
        g_scope->SetMember(0, nullptr);
        m_overlay->ReleaseWant();
        m_overlay->Release();
        m_overlay = nullptr;
    }
    GUISystem* Start() {
        GUISystem::PrepareIconSources();
        GUISystem* s = GUISystem::Initialise(m_device, nullptr);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(GUISystem::Get(), s);
        return s;
    }
    const TextureHeader* TextureNamed(const char* name) {
        fResRef<Texture> ref(name, GetGameResourceScope(), true);
        return static_cast<const TextureHeader*>(ref.GetData());
    }
    // The glyph commands recorded on the system's renderer.
    std::vector<const GUICommand*> GlyphCommands() {
        std::vector<const GUICommand*> out;
        GUIDrawList& list = GUISystem::Get()->GetRenderer()->GetDrawList();
        for (uint32_t i = 0; i < list.commandCount; ++i)
            if (list.commands[i].kind == kGUICommandGlyphs) out.push_back(&list.commands[i]);
        return out;
    }
    int32_t DrawAb() {
        const Vector4 size(1.0f, 1.0f, 0.0f, 0.0f);
        return GUIText::DrawSymbol(nullptr, "`ab", true, 8, Vector4(0, 0, 0, 0), Vector4(20, 5, 0, 0), 0, 0, 0.0f, 1.0f,
                                   &size, nullptr, 0xFFFFFFFFu, nullptr);
    }

    testsupport::TempDir dir;
    fResOverlayScope* m_overlay = nullptr;
    uint32_t m_count = 0;
    GUIQuad m_icons[kGUIIconCount];
    GUIQuad m_sources[kGUIIconSourceCount];
};

TEST_F(GUISystemTest, AStartWithoutResources) {
    const GUIQuad crossBefore = GUIIconTable[kCrossIcon];
    GUISystem* s = Start();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetNullTexture(), nullptr);
    EXPECT_EQ(s->GetNullQuad().texture, nullptr);
    EXPECT_EQ(s->GetFontSet()->entries[0].font, nullptr);
    EXPECT_EQ(s->GetFontSet()->entries[1].font, nullptr);
    EXPECT_EQ(s->GetRenderer()->GetFont(), nullptr);
    EXPECT_EQ(GUIRenderer::GetSystemRenderer(), s->GetRenderer());
    // Font sizes in GUI units; only entry 0 takes an override.
    EXPECT_FLOAT_EQ(s->GetFontSet()->GetSize(0).y, 32.0f / 512.0f);
    EXPECT_FLOAT_EQ(s->GetFontSet()->GetSize(1).x, 23.0f / 512.0f);
    EXPECT_EQ(s->GetFontSet()->entries[0].overridable, 1);
    EXPECT_EQ(s->GetFontSet()->entries[1].overridable, 0);
    // Regions stay as they were; textures are textureless at their sizes.
    EXPECT_EQ(std::memcmp(&GUIIconTable[kCrossIcon], &crossBefore, sizeof crossBefore), 0);
    const struct {
        uint32_t icon;
        uint16_t side;
    } sized[] = {{kPauseIcon, 64}, {kSettingsIcon, 128}, {kKeyQIcon, 256}, {kL3Icon, 64}};
    for (const auto& r : sized) {
        EXPECT_EQ(GUIIconTable[r.icon].texture, nullptr) << r.icon;
        EXPECT_EQ(GUIIconTable[r.icon].width, r.side) << r.icon;
        EXPECT_EQ(GUIIconTable[r.icon].height, r.side) << r.icon;
    }
    EXPECT_FLOAT_EQ(GUIIconTable[kL3Icon].uv1.x, 0.25f);  // 64 of the sheet's 256 texels
    // The start's colours.
    EXPECT_EQ(GUIColourTable[1].value, 0xFFE3C9A1u);
    EXPECT_EQ(GUIColourTable[2].value, 0xFFE3C9A1u);
    EXPECT_EQ(GUIColourTable[38].value, 0xFFC89D82u);
    EXPECT_EQ(GUIHighlightColour.value, 0xFFC7A071u);
    // Nothing to draw with: no glyphs, no failure.
    EXPECT_EQ(DrawAb(), 1);
    EXPECT_TRUE(GlyphCommands().empty());
    GUISystem::Shutdown(s);
    EXPECT_EQ(GUISystem::Get(), nullptr);
    EXPECT_EQ(GUIRenderer::GetSystemRenderer(), nullptr);
}

TEST_F(GUISystemTest, AStartWithResourcesThenASecondWithout) {
    Content c;
    c.textures = {{"NullTexture", 4}, {"glyphs", 32}, {"GUI_Pause", 32}};
    c.font = true;
    c.crossRegion = {"glyphs"};
    Load(c);
    audiotest::RecordingGameAudio audio;
    const SoundEffectDesc* tick = audio.AddDescription("GUISound_Tick", 1.0f);
    GUISystem* s = Start();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->GetNullTexture(), nullptr);
    EXPECT_EQ(s->GetNullTexture(), TextureNamed("NullTexture"));
    EXPECT_EQ(s->GetNullQuad().width, 4);
    EXPECT_NE(s->GetFontSet()->entries[0].font, nullptr);
    // The sounds found by name; the missing ones are null.
    for (uint32_t k = 0; k < GUISoundSet::kSoundCount; ++k)
        EXPECT_EQ(s->GetSoundSet()->sounds[k], k == 6 ? tick : nullptr) << GUISoundSet::GetSoundName(k);
    // Icons from the region and the textures.
    const TextureHeader* glyphs = TextureNamed("glyphs");
    const GUIQuad& cross = GUIIconTable[kCrossIcon];
    EXPECT_EQ(cross.texture, glyphs);
    EXPECT_EQ(cross.width, 16);
    EXPECT_EQ(cross.height, 8);
    EXPECT_FLOAT_EQ(cross.uv0.x, 8.0f / 32.0f);
    EXPECT_FLOAT_EQ(cross.uv0.y, 28.0f / 32.0f);
    EXPECT_EQ(std::memcmp(&GUIIconTable[20], &cross, sizeof cross), 0) << "confirm shows the cross";
    EXPECT_EQ(GUIIconTable[kPauseIcon].texture, TextureNamed("GUI_Pause"));
    EXPECT_EQ(GUIIconTable[kPauseIcon].width, 64);
    // Text takes the authored font: glyph quads of the glyph texture.
    EXPECT_EQ(DrawAb(), 1);
    std::vector<const GUICommand*> g = GlyphCommands();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]->glyphs.quadCount, 2u);
    EXPECT_EQ(g[0]->glyphs.vertices, nullptr);
    EXPECT_EQ(g[0]->glyphs.textureData, glyphs);
    EXPECT_EQ(g[0]->glyphs.texture, glyphs->texture);
    // Shutdown stops each voice that plays.
    s->GetSoundSet()->voices[0] = 5;
    s->GetSoundSet()->voices[2] = 9;
    GUISystem::Shutdown(s);
    ASSERT_EQ(audio.stops.size(), 2u);
    EXPECT_EQ(audio.stops[0].handle, 5);
    EXPECT_EQ(audio.stops[1].handle, 9);
    EXPECT_EQ(audio.stops[0].mode, kSoundStopAtOnce);
    EXPECT_EQ(audio.stops[0].fadeTime, 0.0f);

    // A second start without the overlay: the pad-button icon keeps its
    // region; the textures are gone.
    Unload();
    s = Start();
    EXPECT_EQ(GUIIconTable[kCrossIcon].width, 16);
    EXPECT_EQ(GUIIconTable[kCrossIcon].uv0.x, 8.0f / 32.0f);
    EXPECT_EQ(GUIIconTable[kPauseIcon].texture, nullptr);
    EXPECT_EQ(GUIIconTable[kPauseIcon].width, 64);
    EXPECT_EQ(s->GetNullTexture(), nullptr);
}

TEST_F(GUISystemTest, FontNameSelectsTheCustomFont) {
    Content c;
    c.textures = {{"glyphs", 8}};
    c.font = true;
    c.fontName = "fancy";
    Load(c);
    GUISystem* s = Start();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->GetRenderer()->GetFont(), nullptr);
    // Every text takes the custom font: prebuilt vertices of the glyph cache.
    EXPECT_EQ(DrawAb(), 1);
    std::vector<const GUICommand*> g = GlyphCommands();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]->glyphs.quads, nullptr);
    EXPECT_EQ(g[0]->glyphs.vertexCount, 12u);
    EXPECT_NE(g[0]->glyphs.texture, 0u);
    EXPECT_EQ(g[0]->glyphs.textureData, nullptr);
    // Breaking anywhere; a run of more than 99 characters goes in runs.
    const std::u16string longText(150, u'a');
    GUIText::DrawArgs args;
    args.p1 = Vector4(1000, 5, 0, 0);
    GUISystem::Get()->GetRenderer()->GetDrawList().commandCount = 0;
    GUISystem::Get()->GetRenderer()->GetDrawList().glyphVertexCount = 0;
    GUIText::Draw(s->GetRenderer(), longText.c_str(), args);
    g = GlyphCommands();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0]->glyphs.vertexCount, 6u * GUIText::kMaxRun);
    EXPECT_EQ(g[1]->glyphs.vertexCount, 6u * (150 - GUIText::kMaxRun));
    EXPECT_FLOAT_EQ(g[1]->minX, g[0]->maxX);
}

}  // namespace
