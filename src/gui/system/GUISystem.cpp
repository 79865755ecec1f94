/*
 * Creates, starts and tears down the GUI system. Initialise makes the system and starts it, then
 * publishes it as the current system and its renderer as the system renderer. Start loads the null
 * texture, fills the icon table, makes the font set, renderer and sound set, binds the custom font
 * named by the "FontName" text with a listener that rebinds it, and sets GUI colours. Stop removes
 * the listener and icon watches before freeing what they reach. Shutdown clears the current-system
 * pointer only when it still names this system.
 */
#include "gui/system/GUISystem.h"

#include <new>

#include "core/mem/fMemory.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "core/str/fWString.h"
#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIRenderer.h"
#include "gui/system/GUIFontSet.h"
#include "gui/system/GUIIcons.h"
#include "gui/system/GUISoundSet.h"
#include "gui/text/LocalisedText.h"
#include "render/font/frFont.h"
#include "render/font/frFontType.h"
#include "render/res/Texture.h"

namespace {

// The "Font" kind of the font module, as typed references name it.
struct FontKind {
    // Lets a typed reference name the font module's type.
    static fResTypeInfo* GetResType() { return frFont::GetResType(); }
};

// The colours the GUI system sets when it starts.
constexpr f3dColour kPanelColour{0xFFE3C9A1u};
constexpr f3dColour kEntry38{0xFFC89D82u};
constexpr f3dColour kHighlight{0xFFC7A071u};

// The "FontName" text narrowed to 8 bits (the low byte of each unit); empty
// when the text is not loaded.
fString ReadFontName() {
    fWString wide;
    GetTextByCName(wide, "FontName");
    const uint32_t n = wide.Length();
    // Empty when the text is missing or has no units.
    if (!n) return fString();
    char* narrow = static_cast<char*>(MemAlloc(n + 1));
    if (!narrow) return fString();
    // Each unit keeps only its low byte, so 0x0141 becomes 0x41.
    for (uint32_t k = 0; k < n; ++k) narrow[k] = char(uint8_t(wide[k]));
    narrow[n] = 0;
    fString name(narrow);
    MemFree(narrow);
    return name;
}

}  // namespace

void GUISystem::PrepareIconSources() { PrepareGUIIconSources(); }

void GUISystem::FillIcons() { FillGUIIcons(); }

GUISystem* GUISystem::Initialise(f3dDevice* device, f3dxEffectPool* pool) {
    GUISystem* system = new (std::nothrow) GUISystem();
    if (!system) return nullptr;
    system->Start(device, pool);
    s_system = system;
    // The renderer is published as it is, even when its allocation failed.
    GUIRenderer::SetSystemRenderer(system->m_renderer);
    return system;
}

void GUISystem::Start(f3dDevice* device, f3dxEffectPool* pool) {
    // 1. The null texture and its quad.
    if (Texture::GetResType()) m_nullTextureRef = fResRef<Texture>("NullTexture", GetGameResourceScope(), true);
    // May be null when "NullTexture" isn't loaded; the same pointer serves as the default texture
    // and is passed twice to the renderer.
    m_nullTexture = static_cast<const TextureHeader*>(m_nullTextureRef.GetData());
    m_nullQuad = GUIQuad::FromTexture(m_nullTexture);
    m_defaultTexture = m_nullTexture;
    // 2. The inline icons.
    FillIcons();
    // 3-5. Fonts, renderer, sounds.
    m_fonts = new (std::nothrow) GUIFontSet();
    m_renderer = new (std::nothrow) GUIRenderer(device, pool, m_fonts, m_nullTexture, m_nullTexture);
    m_sounds = new (std::nothrow) GUISoundSet();
    // 6. The custom font named by the text "FontName".
    const fString fontName = ReadFontName();
    // With an empty name or an unregistered font type, no custom font is bound and no listener is
    // added.
    if (!fontName.IsEmpty() && frFont::GetResType()) {
        m_fontRef = fResRef<FontKind>(fontName, GetGameResourceScope(), true);
        // The renderer's font is set only when the data is loaded now; the listener handles later
        // loads.
        if (m_renderer && m_fontRef.GetData()) m_renderer->SetFont(m_fontRef.GetData());
        m_followFont.system = this;
        m_fontRef.AddListener(&m_followFont);
    }
    // 7. The GUI colours.
    GUIColourTable[1] = kPanelColour;
    GUIColourTable[2] = kPanelColour;
    GUIColourTable[38] = kEntry38;
    GUIHighlightColour = kHighlight;
}

void GUISystem::FollowFont::OnHandleChanged() {
    // Passes the reference's current data, null included.
    if (system && system->m_renderer) system->m_renderer->SetFont(system->m_fontRef.GetData());
}

void GUISystem::Stop() {
    // The font listener and the icon watches come off before the renderer and the other objects
    // are deleted.
    m_fontRef.RemoveListener(&m_followFont);
    ReleaseGUIIconWatches();
    // The system renderer is cleared only if it is still this system's renderer.
    if (GUIRenderer::GetSystemRenderer() == m_renderer) GUIRenderer::SetSystemRenderer(nullptr);
    delete m_renderer;
    m_renderer = nullptr;
    if (m_sounds) m_sounds->StopVoices();
    delete m_sounds;
    m_sounds = nullptr;
    delete m_fonts;
    m_fonts = nullptr;
    MemFree(m_unused);
    m_unused = nullptr;
    m_nullQuad = GUIQuad();
}

// A null system is ignored. Any other is stopped and deleted, even when it is not the current one.
void GUISystem::Shutdown(GUISystem* system) {
    if (!system) return;
    system->Stop();
    if (s_system == system) s_system = nullptr;
    delete system;
}

void GUISystem::FlushRenderer() {
    // Safe to call when the renderer's allocation failed.
    if (m_renderer) m_renderer->Flush();
}
