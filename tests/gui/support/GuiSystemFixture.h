// GUI resources in an overlay written by the overlay writer, loaded as the
// game's resource scope over a recording device with the texture, font,
// text, authored-font and texture-region kinds registered: square
// textures, the authored "StandardFont", the region "Controls_Button_Cross",
// texts and, on request, the text "FontName" with the Font it names. The icon
// tables are kept and put back.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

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
#include "AuthoredFontFixture.h"
#include "GuiOverlayFixture.h"
#include "gui/system/GUIFontSet.h"
#include "gui/system/GUISystem.h"
#include "gui/text/GUIText.h"
#include "gui/text/Text.h"
#include "render/font/frFont.h"
#include "render/res/Texture.h"
#include "sample/TextureWriter.h"
#include "render/support/FontFixture.h"
#include "render/support/RenderDeviceFixture.h"

namespace guitest {

using smp::TextureHeaderBytes;

// What an overlay of the test holds.
struct Content {
    // Each entry becomes a "tex" symbol with a header block and its own pixel stream of side ×
    // side × 4 bytes.
    std::vector<std::pair<std::string, uint16_t>> textures;  // square textures by name and side
    bool font = false;                                       // "StandardFont" over texture "glyphs"
    bool crossRegion = false;                                // "Controls_Button_Cross" over texture "glyphs"
    std::string fontName;                                    // the text "FontName" and that Font
    std::vector<std::pair<std::string, std::u16string>> texts;  // Text resources by symbol
};

// Builds one part, "main", with two groups. The plain group holds the own block, the texture
// headers and the Font header; the symbol group holds the symbol blocks. Each symbol key
// "name:ext" is linked to the block that backs it.
inline ovw::OverlayDesc Describe(const Content& c) {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Texture", "tex", 2},        {"BV2M", "FontAuthored", "fontauthored", 2},
               {"BV2M", "TextureRegion", "textureregion", 2}, {"OMBR", "Text", "txt", 1},
               {"OMBR", "Font", "fct", 2}};
    ovw::PartDesc p;
    p.name = "main";
    ovw::GroupDesc plain{false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}};
    ovw::GroupDesc symbols{true, 16, {}};
    // Each texture's stream index counts up in the order of c.textures, so three textures take
    // indices 0, 1 and 2.
    uint32_t stream = 0;
    for (const auto& [name, side] : c.textures) {
        std::string key = name;
        // Lower-cased before use, so "GUI_Pause" is stored as "gui_pause:tex".
        for (char& ch : key) ch = char(std::tolower((unsigned char)ch));
        d.symbols.push_back({key, "tex"});
        plain.blocks.push_back({"t_" + key, TextureHeaderBytes(side, side), "", 0});
        p.links.push_back({key + ":tex", "t_" + key, 0});
        // Pixel data is filled with 0x80. A side of 32 gives 4096 bytes.
        p.streams.push_back({key + ":tex", 0, {{stream++, std::vector<uint8_t>(size_t(side) * side * 4, 0x80)}}});
    }
    // Adds the symbol, puts its block in the symbol group and links the key to it. Each of the
    // block's refs becomes a pointer fixup from one offset of that block to another offset of the
    // same block. The returned id lets callers attach imports.
    const auto addSymbol = [&](const std::string& name, const std::string& ext, const BlockBytes& b) {
        const std::string id = "s_" + name;
        d.symbols.push_back({name, ext, true});
        symbols.blocks.push_back({id, b.data, name + ":" + ext, 0});
        p.links.push_back({name + ":" + ext, id, 0});
        for (const auto& r : b.refs) p.pointers.push_back({id, r.first, id, r.second, 0});
        return id;
    };
    if (c.font) {
        const FontBlock f = BuildFontBlock(PlainFont());
        BlockBytes b;
        b.data = f.bytes;
        // The header fields at offsets 16, 28 and 32 refer to the accent, map and glyph tables
        // inside the block, so they are fixed up as pointers.
        b.Ref(16, f.accentsAt);
        b.Ref(28, f.mapAt);
        b.Ref(32, f.glyphsAt);
        const std::string id = addSymbol("standardfont", "fontauthored", b);
        // Offset 0 of the font block is resolved to the symbol "glyphs:tex" through an import.
        p.imports.push_back({id, 0, "glyphs:tex"});
    }
    if (c.crossRegion) {
        BlockBytes b;
        b.Add(16);
        // Four 16-bit values: 8 and 4, then 24 and 12. Over the 32-texel "glyphs" texture, the
        // tests read a width of 24 - 8 = 16, a height of 12 - 4 = 8, and uv0 of (8/32, 28/32).
        b.Put<uint16_t>(0, 8), b.Put<uint16_t>(2, 4), b.Put<uint16_t>(4, 24), b.Put<uint16_t>(6, 12);
        const std::string id = addSymbol("controls_button_cross", "textureregion", b);
        // Offset 8 of the region block is resolved to the "glyphs" texture through an import.
        p.imports.push_back({id, 8, "glyphs:tex"});
    }
    for (const auto& [name, text] : c.texts) {
        std::string key = name;
        for (char& ch : key) ch = char(std::tolower((unsigned char)ch));
        BlockBytes t;
        t.data = TextEntryBytes(text, true);
        addSymbol(key, "txt", t);
    }
    if (!c.fontName.empty()) {
        BlockBytes t;
        // Widens each byte of the name to one UTF-16 unit, so only ASCII names carry over
        // unchanged.
        t.data = TextEntryBytes(std::u16string(c.fontName.begin(), c.fontName.end()), true);
        addSymbol("fontname", "txt", t);
        font_test::FontSpec spec = font_test::SimpleFont({font_test::PatternGlyph(4, 4, 1), font_test::PatternGlyph(4, 4, 2)});
        const std::vector<uint8_t> block = font_test::BuildFont(spec);
        // A 32-byte header for the Font: 1.0f at offsets 0 and 4, and the byte size of the built
        // font at offset 28. The built font itself goes in the stream.
        std::vector<uint8_t> header(32, 0);
        font_test::PutF(header, 0, 1.0f);
        font_test::PutF(header, 4, 1.0f);
        font_test::Put32(header, 28, uint32_t(block.size()));
        // The symbol name is used as given, without the lower-casing applied to texture and text
        // names.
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

// Returned through SystemScope as the game's resource scope. Set in SetUp and cleared in TearDown.
inline fResScopeSet* g_systemScope = nullptr;
inline fResScopeSet* SystemScope() { return g_systemScope; }

class GUISystemFixture : public render_test::RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    // The device must exist before Texture and frFont are registered, because both take m_device.
    // Registration comes before the scope is created and hooked.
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
        g_systemScope = fResScopeSet::Create(1);
        ASSERT_NE(g_systemScope, nullptr);
        SetGameResourceScopeHook(&SystemScope);
        // The icon tables are copied because Start rewrites them; TearDown copies them back so
        // each test begins from the same tables.
        std::memcpy(m_icons, GUIIconTable, sizeof m_icons);
        std::memcpy(m_sources, GUIIconSources, sizeof m_sources);
    }
    // Shuts the system down before the overlay is unloaded. It then releases the scope under the
    // resource guard and unregisters the kinds in the reverse of their registration order.
    void TearDown() override {
        GUISystem::Shutdown(GUISystem::Get());
        Unload();
        if (g_systemScope) {
            fResEnterGuard guard;
            g_systemScope->Release();
            g_systemScope = nullptr;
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
    // Each load is written under a new name, gui0 then gui1 and so on. Loading the same Content
    // twice therefore opens a second overlay rather than finding the first one by name.
    void Load(const Content& c) {
        Unload();
        const std::string name = "gui" + std::to_string(m_count++);
        ASSERT_TRUE(testsupport::WriteDesc(Describe(c), dir.Abs() + "/" + name));
        fResEnterGuard guard;
        m_overlay = fRes::FindOrCreateOverlay(fString(name.c_str()), nullptr);
        ASSERT_NE(m_overlay, nullptr);
        // The want is added before the overlay becomes member 0 of the single-member scope set.
        m_overlay->AddWant(-1.0f);
        g_systemScope->SetMember(0, m_overlay);
    }
    // Undoes Load in reverse order: it detaches the overlay from the scope, drops the want, then
    // drops the reference. It does nothing when no overlay is loaded.
    void Unload() {
        if (!m_overlay) return;
        fResEnterGuard guard;
        g_systemScope->SetMember(0, nullptr);
        m_overlay->ReleaseWant();
        m_overlay->Release();
        m_overlay = nullptr;
    }
    // Icon sources are prepared before Initialise. The EXPECT checks that the returned system is
    // also the one GUISystem::Get reports.
    GUISystem* Start() {
        GUISystem::PrepareIconSources();
        GUISystem* s = GUISystem::Initialise(m_device, nullptr);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(GUISystem::Get(), s);
        return s;
    }
    const TextureHeader* TextureNamed(const char* name) {
        // Looks the name up through the game scope, which is the loaded overlay, and returns the
        // texture's header data for comparison with what the system holds.
        fResRef<Texture> ref(name, GetGameResourceScope(), true);
        return static_cast<const TextureHeader*>(ref.GetData());
    }
    // The glyph commands recorded on the system's renderer.
    std::vector<const GUICommand*> GlyphCommands() {
        // Scans every recorded command on the system renderer's draw list and keeps only the glyph
        // commands, in recorded order.
        std::vector<const GUICommand*> out;
        GUIDrawList& list = GUISystem::Get()->GetRenderer()->GetDrawList();
        for (uint32_t i = 0; i < list.commandCount; ++i)
            if (list.commands[i].kind == kGUICommandGlyphs) out.push_back(&list.commands[i]);
        return out;
    }
    // Draws the literal "ab", marked by the leading backtick, through the system renderer at a 1×1
    // size override into a box 20 wide and 5 high. It returns the number of lines drawn, which the
    // tests expect to be 1.
    int32_t DrawAb() {
        const Vector4 size(1.0f, 1.0f, 0.0f, 0.0f);
        return GUIText::DrawSymbol(nullptr, "`ab", true, 8, Vector4(0, 0, 0, 0), Vector4(20, 5, 0, 0), 0, 0, 0.0f, 1.0f,
                                   &size, nullptr, 0xFFFFFFFFu, nullptr);
    }

    testsupport::TempDir dir;
    fResOverlayScope* m_overlay = nullptr;
    // Numbers the overlay directories written by Load.
    uint32_t m_count = 0;
    GUIQuad m_icons[kGUIIconCount];
    GUIQuad m_sources[kGUIIconSourceCount];
};

}  // namespace guitest
