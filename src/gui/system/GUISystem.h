// GUISystem: the GUI singleton. It owns the null texture (the default
// texture of untextured quads) and its quad, the two text fonts, the
// renderer, the optional custom text font named by the localised text
// "FontName", and the GUI sounds; starting it fills the inline-icon table
// and sets four GUI colours. One global pointer reaches the running system.
#pragma once
#include <cstdint>

#include "core/res/fResHandle.h"
#include "gui/render/GUIQuad.h"

class f3dDevice;
class f3dxEffectPool;
class GUIFontSet;
class GUIRenderer;
class GUISoundSet;

class GUISystem {
public:
    // Loads the icon sources; called right before Initialise.
    static void PrepareIconSources();
    // Starts a GUI system over the device and effect pool (the steps of its
    // start, in order; missing resources never stop it) and makes it the
    // global one; null when out of memory.
    static GUISystem* Initialise(f3dDevice* device, f3dxEffectPool* pool);
    // Shuts the system down in order (renderer, sounds, fonts) and frees it;
    // the global pointer is cleared when it named this system.
    static void Shutdown(GUISystem* system);
    // The running system; null when none.
    static GUISystem* Get() { return s_system; }
    // Copies each icon's source into the icon table.
    static void FillIcons();

    // Flushes the renderer's draw list.
    void FlushRenderer();

    GUIRenderer* GetRenderer() const { return m_renderer; }
    GUIFontSet* GetFontSet() const { return m_fonts; }
    GUISoundSet* GetSoundSet() const { return m_sounds; }
    const TextureHeader* GetNullTexture() const { return m_nullTexture; }
    const GUIQuad& GetNullQuad() const { return m_nullQuad; }
    const TextureHeader* GetDefaultTexture() const { return m_defaultTexture; }

private:
    GUISystem() = default;
    ~GUISystem() = default;
    void Start(f3dDevice* device, f3dxEffectPool* pool);
    void Stop();

    const TextureHeader* m_nullTexture = nullptr;
    GUIQuad              m_nullQuad;
    const TextureHeader* m_defaultTexture = nullptr;
    GUIFontSet*          m_fonts = nullptr;
    GUIRenderer*         m_renderer = nullptr;
    void*                m_unused = nullptr;  // always null
    GUISoundSet*         m_sounds = nullptr;
    fResHandle           m_nullTextureRef;   // keeps the null texture's name bound
    fResHandle           m_fontRef;          // the custom font, while one is set
    // The renderer follows the custom font: it is dropped (text falls back
    // to the authored fonts) when the font unloads.
    struct FollowFont : fResHandleListener {
        GUISystem* system = nullptr;
        void OnHandleChanged() override;
    };
    FollowFont           m_followFont;

    static inline GUISystem* s_system = nullptr;
};
